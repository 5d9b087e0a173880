// The stored-time reader and the RFC 3339 reader.
//
// Checks: whatever either reader accepts survives the trip the data store gives it (written
// in the stored form, read back: the same instant and offset), and the RFC 3339 form reads
// back through both readers unchanged.
#include <cstdint>
#include <string>

#include "models/time.h"
#include "support.h"

namespace {

using tarnwell::fuzz::Printable;
using tarnwell::models::Time;

std::string Describe(const Time& t) {
  return std::to_string(t.unix_seconds) + "s " + std::to_string(t.nanos) + "ns " +
         std::to_string(t.offset_seconds) + "off";
}

void CheckStoredTrip(const Time& t, std::string_view source) {
  const std::string stored = t.ToStored();
  const Time back = Time::FromStored(stored);
  FUZZ_CHECK(back == t, Printable(source) + " -> " + Describe(t) + " stored as " + stored +
                            " reads back as " + Describe(back));
  const std::string rfc = t.ToRFC3339();
  const Time back2 = Time::FromStored(rfc);
  FUZZ_CHECK(back2 == t, Printable(source) + ": the RFC 3339 form " + rfc +
                             " reads from a column as " + Describe(back2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const Time stored = Time::FromStored(text);
  FUZZ_CHECK(stored.nanos >= 0 && stored.nanos <= 999999999, "nanos out of range");
  if (!stored.IsZero()) CheckStoredTrip(stored, text);

  if (auto t = Time::ParseRFC3339(text)) {
    FUZZ_CHECK(t->nanos >= 0 && t->nanos <= 999999999, "nanos out of range");
    const std::string rfc = t->ToRFC3339();
    auto again = Time::ParseRFC3339(rfc);
    FUZZ_CHECK(again && *again == *t, Printable(text) + " -> " + rfc + " does not read back");
    if (!t->IsZero()) CheckStoredTrip(*t, text);
  }
  return 0;
}

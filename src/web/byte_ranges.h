// Byte ranges: reading a Range header against a file's size (single, suffix and open
// ranges; overlapping or abusive sets ignored), and the Content-Range values and
// multipart/byteranges body of the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.h"

namespace tarnwell::web {

// More ranges than this in one request are treated as an abuse and the Range header ignored.
inline constexpr size_t kMaxRanges = 100;

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

// kIgnore: serve the whole file (not a bytes range, malformed, too many, or adding up to
// more than the file); kUnsatisfiable: 416; kRanges: 206 with `ranges`.
enum class RangeOutcome { kIgnore, kUnsatisfiable, kRanges };

struct RangeRequest {
  RangeOutcome outcome = RangeOutcome::kIgnore;
  std::vector<ByteRange> ranges;  // in the order asked, only those inside the file
};

// Reads a Range header value for a file of `size` bytes.
RangeRequest ParseRanges(std::string_view header, uint64_t size);

// "bytes <first>-<last>/<size>".
std::string ContentRange(const ByteRange& range, uint64_t size);

// A boundary that no file's bytes can be expected to hold: 32 random hex digits.
std::string RandomBoundary();

// A multipart/byteranges body: each range's head and bytes from the file, then the closing
// delimiter; `length` is what they add up to.
struct RangedBody {
  std::vector<BodyPart> parts;
  uint64_t length = 0;
};
RangedBody MultipartByteranges(const std::vector<ByteRange>& ranges, uint64_t size,
                               std::string_view content_type, std::string_view boundary);

}  // namespace tarnwell::web

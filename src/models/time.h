// Instants as the data store and the JSON form know them: seconds and nanoseconds since the
// Unix epoch plus the zone offset they were taken or stored in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::models {

// 0001-01-01T00:00:00Z, the time of an empty record.
inline constexpr int64_t kZeroUnix = -62135596800;

struct Time {                        // an instant with its zone offset
  int64_t unix_seconds = kZeroUnix;  // seconds since 1970 UTC
  int32_t nanos = 0;                 // 0..999999999
  int32_t offset_seconds = 0;        // zone offset east of UTC

  // True for the instant 0001-01-01T00:00:00Z, whatever the offset.
  bool IsZero() const;
  // The server clock, with the local zone offset of that instant.
  static Time Now();
  // "2025-03-01T14:05:09.5+01:00"; "Z" for offset 0; fraction up to 9 digits, trailing
  // zeros (and the point) dropped.
  std::string ToRFC3339() const;
  // The same, appended to `out` (the JSON writer reuses one buffer).
  void AppendRFC3339(std::string& out) const;
  // The database form: "2025-03-01 14:05:09.5+01:00".
  std::string ToStored() const;
  // Reads a datetime column: a trailing "Z" is dropped, then date [sep time[:sec[.frac]
  // [offset]]] with sep " " or "T"; no offset means UTC. Unreadable text gives the zero time.
  static Time FromStored(std::string_view text);
  // Strict RFC 3339 date-time ("2025-03-01T14:05:09Z", "...09.25-07:00").
  static std::optional<Time> ParseRFC3339(std::string_view text);

  // Instant order (the offset plays no part).
  bool Before(const Time& other) const;
  // Same instant and same offset.
  friend bool operator==(const Time&, const Time&) = default;
};

}  // namespace tarnwell::models

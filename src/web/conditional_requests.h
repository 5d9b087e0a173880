// Conditional requests: whether an answer goes ahead, is not modified (304) or fails its
// precondition (412), from If-Match, If-Unmodified-Since, If-None-Match and
// If-Modified-Since; and whether If-Range lets a Range request have its ranges.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace tarnwell::web {

// Whether a list of entity tags, as If-None-Match or If-Match carry it, matches `etag`
// (weak comparison, as RFC 9110 asks of If-None-Match; "*" matches any). An answer without
// a tag passes "" and is matched by "*" alone.
bool IfNoneMatchMatches(std::string_view if_none_match, std::string_view etag);

// The conditional headers of a request, each as sent; nothing when absent.
struct RequestConditions {
  std::optional<std::string_view> if_match;
  std::optional<std::string_view> if_unmodified_since;
  std::optional<std::string_view> if_none_match;
  std::optional<std::string_view> if_modified_since;
};

enum class Precondition { kProceed, kNotModified, kFailed };

// The preconditions of a request on a resource without an entity tag, last modified at
// `mtime` (0 or less: unknown, so the date conditions are skipped), in the order HTTP
// evaluates them. Only GET and HEAD can be answered "not modified"; any other method fails
// where they would be.
Precondition EvaluatePreconditions(std::string_view method, const RequestConditions& conditions,
                                   std::time_t mtime);

// Whether the ranges of a request may be served under its If-Range value (none: yes). No
// entity tag ever matches; a date must equal `mtime` exactly, and an unknown `mtime`
// matches nothing.
bool IfRangeHolds(std::optional<std::string_view> if_range, std::time_t mtime);

}  // namespace tarnwell::web

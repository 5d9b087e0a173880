/*
 * Settles conditional requests by comparing header values with a modification time.
 * EvaluatePreconditions looks at If-Match, or If-Unmodified-Since in its absence, before it turns
 * to If-None-Match or If-Modified-Since, and returns at the first that decides. A date that does
 * not parse is passed over there, while in IfRangeHolds it refuses the ranges.
 */
#include "web/conditional_requests.h"

#include "base/text.h"
#include "web/http_date.h"

namespace tarnwell::web {

namespace {

// kAbsent and kNoMatch must stay apart: only an absent tag list lets the matching date header be
// consulted.
enum class TagMatch { kAbsent, kMatch, kNoMatch };

// A header that is missing or blank asks nothing.
TagMatch MatchTagList(std::optional<std::string_view> header) {
  if (!header || TrimOws(*header).empty()) return TagMatch::kAbsent;
  return IfNoneMatchMatches(*header, "") ? TagMatch::kMatch : TagMatch::kNoMatch;
}

}  // namespace

bool IfNoneMatchMatches(std::string_view value, std::string_view etag) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view tag = TrimOws(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (tag == "*") return true;
    // Only the listed tag loses its weak prefix, so `etag` has to be passed without "W/" to match.
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    if (!etag.empty() && tag == etag) return true;
  }
  return false;
}

Precondition EvaluatePreconditions(std::string_view method, const RequestConditions& conditions,
                                   std::time_t mtime) {
  const bool has_mtime = mtime > 0;
  const bool get_or_head = method == "GET" || method == "HEAD";
  TagMatch if_match = MatchTagList(conditions.if_match);
  if (if_match == TagMatch::kNoMatch) return Precondition::kFailed;
  if (if_match == TagMatch::kAbsent && has_mtime && conditions.if_unmodified_since) {
    auto since = ParseHttpDate(TrimOws(*conditions.if_unmodified_since));
    if (since && mtime > *since) return Precondition::kFailed;
  }
  TagMatch if_none_match = MatchTagList(conditions.if_none_match);
  if (if_none_match == TagMatch::kMatch) {
    return get_or_head ? Precondition::kNotModified : Precondition::kFailed;
  }
  if (if_none_match == TagMatch::kAbsent && get_or_head && has_mtime &&
      conditions.if_modified_since) {
    auto since = ParseHttpDate(TrimOws(*conditions.if_modified_since));
    if (since && mtime <= *since) return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

bool IfRangeHolds(std::optional<std::string_view> if_range, std::time_t mtime) {
  if (!if_range) return true;
  std::string_view v = TrimOws(*if_range);
  // A leading quote or "W/" marks an entity tag, which leaves no date and so makes the result
  // false.
  auto date = (v.substr(0, 1) == "\"" || v.substr(0, 2) == "W/") ? std::nullopt : ParseHttpDate(v);
  return mtime > 0 && date && *date == mtime;
}

}  // namespace tarnwell::web

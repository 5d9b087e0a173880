// The opt-in list controls of the list routes: paging (page, per_page with X-Total-Count and
// a Link header), sorting (sort=key or sort=-key) and the readers of filter values. A list
// request without any of its route's parameters is answered exactly as before they existed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/time.h"
#include "web/context.h"

namespace tarnwell::api {

inline constexpr uint64_t kDefaultPerPage = 30;
inline constexpr uint64_t kMaxPerPage = 100;

struct PageRequest {
  bool paged = false;  // page or per_page was given
  uint64_t page = 1;
  uint64_t per_page = kDefaultPerPage;
  uint64_t offset() const { return (page - 1) * per_page; }
};

// A sort key a route offers: its name in the query and the ORDER BY terms for ascending
// and descending order.
struct SortKey {
  std::string_view name;
  std::string ascending;
  std::string descending;
};

// The value of a query parameter; an empty value counts as absent.
std::optional<std::string> QueryValue(const web::Context& c, std::string_view name);

// Each of the readers below answers 400 with a fixed message itself and returns false when
// the value is not one the parameter takes.

bool ReadPage(web::Context& c, PageRequest& page);
// `order` becomes the chosen key's terms followed by `ties`; untouched when sort is absent.
bool ReadSort(web::Context& c, const std::vector<SortKey>& keys, std::string_view ties,
              std::string& order);
// A whole number (an id); `none_allowed` also takes "none", read as nullopt in `*out`.
bool ReadId(web::Context& c, std::string_view name, bool none_allowed,
            std::optional<std::optional<uint64_t>>& out);
// An RFC 3339 date-time or a date (YYYY-MM-DD, read as its midnight UTC).
bool ReadInstant(web::Context& c, std::string_view name, std::optional<models::Time>& out);

// A comma-separated list; empty items are dropped.
std::vector<std::string> SplitList(std::string_view text);

// X-Total-Count and the Link header (first, prev, next, last) of a paged answer. The links
// are relative to the list's own path, so they hold behind a proxy that adds a prefix.
void WritePageHeaders(web::Context& c, const PageRequest& page, uint64_t total);

}  // namespace tarnwell::api

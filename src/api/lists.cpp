/*
 * Reads the query parameters that list handlers share (paging, sort order, ids, instants) and
 * writes the paging headers of their answers. The Read functions keep one contract: an absent or
 * empty parameter returns true and leaves the caller's default, a bad value writes a 400 and
 * returns false, after which the caller must only return. The page that ReadPage has checked is
 * what WritePageHeaders later computes its links from.
 */
#include "api/lists.h"

#include <algorithm>

#include "api/response.h"
#include "base/text.h"

namespace tarnwell::api {

namespace {

// The query as sent without the paging parameters, then the given page.
std::string PageLink(std::string_view base, std::string_view query, uint64_t page,
                     uint64_t per_page) {
  // With base "files", query "page=2&sort=file_size", page 3 and 20 per page, the result is
  // "files?sort=file_size&page=3&per_page=20".
  std::string out(base);
  out += '?';
  std::string_view rest = query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const std::string_view key = pair.substr(0, pair.find('='));
    // Old paging parameters are dropped so that each appears once, and so are the empty pairs that
    // "a=1&&b=2" produces.
    if (pair.empty() || key == "page" || key == "per_page") continue;
    out.append(pair).append("&");
  }
  out += "page=" + std::to_string(page) + "&per_page=" + std::to_string(per_page);
  return out;
}

}  // namespace

// Treats "?sort=" like no sort at all, so a value returned here has at least one character;
// ReadSort relies on that when it calls front().
std::optional<std::string> QueryValue(const web::Context& c, std::string_view name) {
  std::optional<std::string> value = c.Query(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool ReadPage(web::Context& c, PageRequest& page) {
  const std::optional<std::string> page_text = QueryValue(c, "page");
  const std::optional<std::string> per_page_text = QueryValue(c, "per_page");
  // Either parameter alone turns paging on; the other keeps the value already in page.
  page.paged = page_text || per_page_text;
  if (page_text) {
    // The largest page, 2^53, times 100 per page is about 9.0e17, below the signed limit of about
    // 9.2e18.
    const std::optional<uint64_t> n = ParseDigits<uint64_t>(*page_text);
    // The offset must stay within the store's 64-bit signed range at any page size.
    if (!n || *n < 1 || *n > (uint64_t{1} << 53)) {
      ErrorResponse(c, 400, "Invalid page: must be a whole number from 1");
      return false;
    }
    page.page = *n;
  }
  if (per_page_text) {
    const std::optional<uint64_t> n = ParseDigits<uint64_t>(*per_page_text);
    // Zero has to be refused, since WritePageHeaders divides by this number.
    if (!n || *n < 1 || *n > kMaxPerPage) {
      ErrorResponse(c, 400, "Invalid per_page: must be a whole number from 1 to 100");
      return false;
    }
    page.per_page = *n;
  }
  return true;
}

bool ReadSort(web::Context& c, const std::vector<SortKey>& keys, std::string_view ties,
              std::string& order) {
  const std::optional<std::string> text = QueryValue(c, "sort");
  if (!text) return true;
  const bool descending = text->front() == '-';
  const std::string_view name = std::string_view(*text).substr(descending ? 1 : 0);
  for (const SortKey& key : keys) {
    if (key.name != name) continue;
    // The order text comes from the key table and never from the query, so request text cannot end
    // up in the SQL.
    order = descending ? key.descending : key.ascending;
    // For "-file_size" with ties "created_at DESC, id DESC" this gives "file_size DESC, created_at
    // DESC, id DESC".
    if (!ties.empty()) order.append(", ").append(ties);
    return true;
  }
  std::string message = "Invalid sort: must be one of ";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) message += ", ";
    message += keys[i].name;
  }
  message += ", with a leading - for descending order";
  ErrorResponse(c, 400, message);
  return false;
}

bool ReadId(web::Context& c, std::string_view name, bool none_allowed,
            std::optional<std::optional<uint64_t>>& out) {
  const std::optional<std::string> text = QueryValue(c, name);
  if (!text) return true;
  if (none_allowed && *text == "none") {
    // An engaged outer value around an empty inner one means "records without this id". Assigning
    // std::nullopt would empty the outer one, which callers read as no filter.
    out = std::optional<uint64_t>();
    return true;
  }
  if (const std::optional<uint64_t> id = ParseDigits<uint64_t>(*text)) {
    out = *id;
    return true;
  }
  ErrorResponse(c, 400,
                "Invalid " + std::string(name) +
                    (none_allowed ? ": must be an id or none" : ": must be an id"));
  return false;
}

bool ReadInstant(web::Context& c, std::string_view name, std::optional<models::Time>& out) {
  const std::optional<std::string> text = QueryValue(c, name);
  if (!text) return true;
  std::optional<models::Time> t;
  // Ten characters is the length of YYYY-MM-DD, so "2024-05-01" is read as midnight UTC of that
  // day.
  if (text->size() == 10) {
    t = models::Time::ParseRFC3339(*text + "T00:00:00Z");
  } else {
    t = models::Time::ParseRFC3339(*text);
  }
  if (!t) {
    ErrorResponse(
        c, 400,
        "Invalid " + std::string(name) + ": must be an RFC 3339 date-time or a date (YYYY-MM-DD)");
    return false;
  }
  out = t;
  return true;
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    // Tested after the append, so the last item, which has no comma behind it, is kept. "a,,b,"
    // gives "a" and "b", and empty text gives an empty list.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

void WritePageHeaders(web::Context& c, const PageRequest& page, uint64_t total) {
  // Rounds up: 41 records at 20 per page give (41 + 19) / 20 = 3. An empty list still has page 1,
  // so the first and last links stay valid.
  const uint64_t last = std::max<uint64_t>(1, (total + page.per_page - 1) / page.per_page);
  const std::string_view raw_path = c.request().raw_path;
  const size_t slash = raw_path.find_last_of('/');
  // Only the last path segment is kept, which makes the links relative: "/api/files" gives
  // "files", resolved by the client against the URL it requested.
  const std::string_view base =
      slash == std::string_view::npos ? raw_path : raw_path.substr(slash + 1);
  const std::string_view query = c.request().query;
  auto link = [&](uint64_t n, std::string_view rel) {
    return "<" + PageLink(base, query, n, page.per_page) + ">; rel=\"" + std::string(rel) + "\"";
  };
  std::string header = link(1, "first");
  // A page past the end still leads back: its prev is the last page.
  if (page.page > 1) header += ", " + link(std::min(page.page - 1, last), "prev");
  // The last page and any page beyond it get no next link, which is how a client following the
  // links knows to stop.
  if (page.page < last) header += ", " + link(page.page + 1, "next");
  header += ", " + link(last, "last");
  c.SetHeader("Link", header);
  c.SetHeader("X-Total-Count", std::to_string(total));
  // A cross-origin script can read them only when they are exposed.
  if (c.HasHeader("Access-Control-Allow-Origin")) {
    c.SetHeader("Access-Control-Expose-Headers", "Link, X-Total-Count");
  }
}

}  // namespace tarnwell::api

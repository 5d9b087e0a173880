/*
 * Builds the status line and headers of an HTTP/1.1 answer as one string, and works out the body's
 * length and whether it is to be sent. Names are made canonical first, so the search for headers
 * already set and the sorting don't depend on how a handler spelled them. What is missing is then
 * added, and the sorted list written out. Answers to unparsable requests are made whole from the
 * status alone, without a Response.
 */
#include "web/answer_head.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "web/http_date.h"

namespace tarnwell::web {

namespace {

std::string HttpDateNow() { return FormatHttpDate(std::time(nullptr)); }

// HTTP gives 1xx, 204 and 304 no body; a client would take bytes sent after such a head for the
// start of the next answer.
bool BodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

}  // namespace

// A letter is raised at the start and after each '-', and lowered elsewhere: "x-AMZ-date" becomes
// "X-Amz-Date", and "ETag" becomes "Etag".
std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// A code not listed gives "", and the status line then ends in a space after the number.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

std::string PlainErrorAnswer(int status) {
  // The same text serves as status line and body, so for 400 it is "400 Bad Request" with
  // Content-Length 15.
  std::string text = std::to_string(status) + " " + std::string(StatusText(status));
  return "HTTP/1.1 " + text +
         "\r\nConnection: close\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nDate: " + HttpDateNow() + "\r\n\r\n" +
         text;
}

AnswerHead FormatAnswerHead(Response& res, bool head_request, bool keep_alive) {
  std::vector<HeaderField> headers;
  // Room for the three headers that may be added: Date, Content-Length and Connection.
  headers.reserve(res.headers.size() + 3);
  bool has_length = false;
  bool has_date = false;
  for (auto& h : res.headers) {
    HeaderField f{CanonicalHeaderName(h.name), std::move(h.value)};
    if (f.name == "Content-Length") has_length = true;
    if (f.name == "Date") has_date = true;
    headers.push_back(std::move(f));
  }
  if (!has_date) headers.push_back({"Date", HttpDateNow()});
  AnswerHead out;
  out.body_length = res.body.size();
  if (res.file) {
    out.body_length = 0;
    for (const auto& p : res.file->parts) {
      // Parts from memory and from the file are added up: 60 bytes of text, 100 of the file and 20
      // of text make 180.
      out.body_length += p.from_file ? p.file_length : p.bytes.size();
    }
  }
  // The request method isn't asked, so a HEAD is told the length of the body it doesn't get.
  if (!has_length && BodyAllowed(res.status)) {
    headers.push_back({"Content-Length", std::to_string(out.body_length)});
  }
  if (!keep_alive) headers.push_back({"Connection", "close"});
  // Stable, so that headers of the same name, such as several Set-Cookie, keep their order.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const HeaderField& a, const HeaderField& b) { return a.name < b.name; });

  std::string& head = out.bytes;
  head += "HTTP/1.1 ";
  head += std::to_string(res.status);
  head += ' ';
  head += StatusText(res.status);
  head += "\r\n";
  for (const auto& h : headers) {
    head += h.name;
    head += ": ";
    // A line break in a value would end the header and let the rest pass as another one, so each
    // CR or LF becomes a space.
    for (char c : h.value) head += (c == '\r' || c == '\n') ? ' ' : c;
    head += "\r\n";
  }
  head += "\r\n";
  out.send_body = !head_request && !res.head_only && BodyAllowed(res.status);
  return out;
}

}  // namespace tarnwell::web

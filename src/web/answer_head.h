// The head of an answer as it goes on the wire, and the texts it is made of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web/context.h"

namespace tarnwell::web {

// The reason phrase of a status code ("Not Found").
std::string_view StatusText(int status);

// The canonical form of a header name ("content-type" -> "Content-Type").
std::string CanonicalHeaderName(std::string_view name);

// A whole raw answer for a request that cannot be parsed (the connection is closed after it):
// the status and its reason as plain text.
std::string PlainErrorAnswer(int status);

// The head of an answer and what follows it.
struct AnswerHead {
  std::string bytes;
  uint64_t body_length = 0;  // of the body or of the file's parts, sent or not
  bool send_body = false;    // false for HEAD, head-only answers and statuses without a body
};

// The head of `res`: header names in canonical case; Date and Content-Length added unless
// set (no Content-Length for statuses without a body); "Connection: close" unless
// `keep_alive`; sorted by name, so that an answer's head is the same bytes whatever order the
// layers set its headers in. Header values are moved out of `res`.
AnswerHead FormatAnswerHead(Response& res, bool head_request, bool keep_alive);

}  // namespace tarnwell::web

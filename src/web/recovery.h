// The recovery layer: a fault escaping a later layer or a handler is reported on standard
// error and answered 500 with an empty body; the server keeps serving.
#pragma once

#include <stdexcept>
#include <string>

#include "web/context.h"

namespace tarnwell::web {

// Thrown when the client went away mid-answer (broken pipe, connection reset): reported
// with the request head instead of a stack, and no status is written.
class ConnectionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Handler Recovery();

// The request head as the broken-connection report shows it: request line and headers,
// with the value of Authorization replaced by "*".
std::string RequestHeadForReport(const Context& c);

}  // namespace tarnwell::web

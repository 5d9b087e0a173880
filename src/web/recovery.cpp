/*
 * Runs the rest of the handler chain inside a try block and turns an escaping exception into a
 * logged report and a 500 answer. Describe names the exception, StackTrace lists the calls, and
 * Report writes both to standard error as JSON or coloured text. The handler covers just what its
 * Next() call runs, so it has to come ahead of the layers it should guard.
 */
#include "web/recovery.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <ctime>
#include <typeinfo>

#include "base/logger.h"
#include "json/log_line.h"

namespace tarnwell::web {

namespace {

std::string StackTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  // Frame 0 is this function itself, so the list starts at 1.
  for (int i = 1; i < n; ++i) {
    out += symbols ? symbols[i] : "?";
    out += '\n';
  }
  // The strings share one block with the array, so a single free() covers them.
  free(symbols);
  return out;
}

std::string Describe(const std::exception* e) {
  if (e == nullptr) return "unknown fault";
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(*e).name(), nullptr, nullptr, &status);
  // A failed demangling falls back to the mangled name.
  std::string out = (status == 0 && name) ? name : typeid(*e).name();
  free(name);
  out += ": ";
  out += e->what();
  return out;
}

void Report(std::string_view body) {
  if (JsonLogs())
    return WriteStderr(json::LogObject("error", "recovery").Str("report", body).Line());
  // The report is a red block on standard error, after a blank line.
  std::string text = "\n\n\x1b[31m";
  text += FormatLogTime(std::time(nullptr));
  text += ' ';
  text += body;
  text += "\x1b[0m\n";
  WriteStderr(text);
}

}  // namespace

Handler Recovery() {
  return [](Context& c) {
    try {
      c.Next();
    } catch (const std::exception& e) {
      Report("[Recovery] " + FormatLogTimeDashed(std::time(nullptr)) + " panic recovered:\n" +
             Describe(&e) + "\n" + StackTrace());
      // Headers set before the fault (the cross-origin ones) stay; the body goes.
      Response& res = c.response();
      res.body.clear();
      res.file.reset();
      c.AbortWithStatus(500);
    } catch (...) {
      Report("[Recovery] " + FormatLogTimeDashed(std::time(nullptr)) + " panic recovered:\n" +
             Describe(nullptr) + "\n" + StackTrace());
      Response& res = c.response();
      res.body.clear();
      res.file.reset();
      c.AbortWithStatus(500);
    }
  };
}

}  // namespace tarnwell::web

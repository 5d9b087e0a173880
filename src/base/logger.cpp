/*
 * Builds each log line whole in memory and passes it straight to write, with no stdio buffer
 * between. LogLine and LogFatal share WriteLine, which uses the renderer when one is set and the
 * local time prefix otherwise; WriteStdout and WriteStderr send their text unchanged.
 */
#include "base/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tarnwell {

namespace {

std::string Format(std::time_t t, const char* fmt) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // The longer of the two formats takes 21 characters for a four-digit year; strftime returns 0 if
  // the result does not fit, which gives an empty string.
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // An interrupted write is retried; any other error drops the rest of the text.
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

LogLineRenderer g_json_renderer = nullptr;

void WriteLine(std::string_view level, std::string_view message) {
  std::string line;
  if (g_json_renderer != nullptr) {
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    line = g_json_renderer(level, message);
  } else {
    line = FormatLogTime(std::time(nullptr));
    line += ' ';
    line += message;
  }
  // A message that already ends in a newline gets no second one.
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteAll(STDERR_FILENO, line);
}

}  // namespace

void UseJsonLogs(LogLineRenderer render) { g_json_renderer = render; }

bool JsonLogs() { return g_json_renderer != nullptr; }

std::string FormatLogTime(std::time_t t) { return Format(t, "%Y/%m/%d %H:%M:%S"); }

std::string FormatLogTimeDashed(std::time_t t) { return Format(t, "%Y/%m/%d - %H:%M:%S"); }

void LogLine(std::string_view message) { WriteLine("info", message); }

void LogFatal(std::string_view message) {
  WriteLine("fatal", message);
  std::exit(1);
}

void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

}  // namespace tarnwell

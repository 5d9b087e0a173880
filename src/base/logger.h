// The process's standard logger: one line per call on standard error, prefixed with the
// local date and time as "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tarnwell {

// "YYYY/MM/DD HH:MM:SS" of the given instant in the local zone.
std::string FormatLogTime(std::time_t t);
// "YYYY/MM/DD - HH:MM:SS" (the access log's and recovery report's form).
std::string FormatLogTimeDashed(std::time_t t);

// TARNWELL_LOG_FORMAT. In JSON form every line is one object rendered by `render` (the JSON
// library's, which this layer cannot use itself). Set once at start-up, before any thread
// but the first logs.
using LogLineRenderer = std::string (*)(std::string_view level, std::string_view message);
void UseJsonLogs(LogLineRenderer render);
bool JsonLogs();

// Writes prefix + message + "\n" to standard error in one write (in JSON form: an object
// with level "info").
void LogLine(std::string_view message);

// LogLine (level "fatal"), then exit status 1.
[[noreturn]] void LogFatal(std::string_view message);

// Writes `text` to standard output in one write (the access and store logs use it so that
// lines of concurrent requests never interleave).
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

}  // namespace tarnwell

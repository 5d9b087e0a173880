// Helpers of the fault tests: the real server binary run as a child process in a scratch
// directory, a small HTTP client, the sqlite3 command-line tool, and tmpfs mounts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::testing::faults {

// A loopback port that nothing listens on now (the kernel's pick for port 0).
uint16_t FreePort();

// A blocking TCP connection to 127.0.0.1:port, or -1.
int ConnectLoopback(uint16_t port);

// A fresh directory under /tmp, removed (with everything in it) by the destructor.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The server binary `binary` run in `dir` with the given TARNWELL_* settings (and the rest of this
// process's environment); its standard output and error go to dir/stdout.log and
// dir/stderr.log (appended, so restarts keep the earlier runs). Unless `env` names
// TARNWELL_LISTEN, the server listens on 127.0.0.1 at a free port, the same across restarts.
class ServerProcess {
 public:
  ServerProcess(std::string binary, std::filesystem::path dir,
                std::map<std::string, std::string> env);
  ~ServerProcess();  // kills a child that is still running
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the child and waits until GET /health answers 200. On failure returns the reason
  // (and leaves no child behind).
  std::optional<std::string> Start(std::chrono::seconds timeout = std::chrono::seconds(60));
  // SIGKILL, then reaps the child.
  void Kill9();
  // The child's limit on open descriptors (setrlimit before exec), from the next Start().
  void set_descriptor_limit(uint64_t soft, uint64_t hard) {
    nofile_soft_ = soft;
    nofile_hard_ = hard;
  }
  // The wait status once the child has ended by itself (it is reaped then); nothing while it
  // runs.
  std::optional<int> Ended();
  // Sends `sig` to the child.
  void Signal(int sig);
  // Reaps the child once it exits within `timeout`: its exit status, or 128 + the signal
  // that ended it; nothing when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  std::string binary_;
  std::filesystem::path dir_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  uint64_t nofile_soft_ = 0;  // 0: as this process has it
  uint64_t nofile_hard_ = 0;
};

struct Reply {
  long status = 0;  // 0: no answer (connection refused, reset, timed out)
  std::string body;
  std::string head;   // the status line and header lines, as received
  std::string error;  // the client's error text when there was no answer
};

// One request to http://127.0.0.1:<port><path>. `headers` are "Name: value" lines.
Reply Call(uint16_t port, const std::string& method, const std::string& path,
           const std::string& body = "", const std::vector<std::string>& headers = {},
           long timeout_ms = 10000);

// A multipart/form-data body with one file part named "file".
struct Upload {
  std::string content_type;
  std::string body;
};
Upload FilePart(const std::string& file_name, const std::string& content);

// Runs the sqlite3 tool on `db` with `sql`; returns its standard output (rows as
// "a|b|c" lines), or nothing when the tool fails.
std::optional<std::string> Sqlite(const std::filesystem::path& db, const std::string& sql);

// The sqlite3 tool holding a lock on `db` from another process: `begin` is "BEGIN EXCLUSIVE"
// or "BEGIN IMMEDIATE". The constructor returns once the lock is held (ok()); Release()
// (or the destructor) rolls back and ends the tool.
class SqliteLock {
 public:
  SqliteLock(const std::filesystem::path& db, const std::string& begin);
  ~SqliteLock();
  SqliteLock(const SqliteLock&) = delete;
  SqliteLock& operator=(const SqliteLock&) = delete;
  bool ok() const { return held_; }
  const std::string& output() const { return output_; }
  void Release();

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool held_ = false;
  std::string output_;
};

// The binary run once to its end with `args`, in `dir`, with the given TARNWELL_* settings
// (and the rest of this process's environment) and `input` on its standard input.
struct ToolRun {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};
ToolRun RunTool(const std::string& binary, const std::filesystem::path& dir,
                const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::string& input = "");

// The lines of `text`, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

// A tmpfs of `size` ("4m") mounted on `dir` (created when missing) for the object's life.
// When mounting is not permitted, ok() is false and error() says why.
class TmpfsMount {
 public:
  TmpfsMount(std::filesystem::path dir, const std::string& size);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string error_;
};

// Fills the file system that holds `dir` until fewer than `leave` bytes are free, with one
// file `dir`/filler; returns false when it could not.
bool FillFileSystem(const std::filesystem::path& dir, uint64_t leave);
uint64_t FreeBytes(const std::filesystem::path& dir);

// The "id" of the envelope's "data" object, or 0 when there is none.
uint64_t DataID(const std::string& envelope);
// A text member of the envelope's "data" object ("" when absent).
std::string DataText(const std::string& envelope, const std::string& key);
// The envelope's "error" text ("" when absent or not JSON).
std::string ErrorText(const std::string& envelope);

}  // namespace tarnwell::testing::faults

/*
 * Runs the server binary as a child process, talks to it over loopback HTTP, and creates the
 * conditions the fault tests need: a SIGKILL, a locked database, a full file system. A
 * ServerProcess fixes its port when built; Start forks and polls /health, and the other calls act
 * on the child while `pid_` is positive. Whichever call reaps the child resets `pid_` to -1, which
 * is what allows another Start. Output goes to files in the working directory, so it can be read
 * after the child is gone. The JSON helpers pick single values out of the replies that Call
 * returns.
 */
#include "support/fault_support.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "json/json.h"
#include "support/files.h"

extern char** environ;

namespace tarnwell::testing::faults {

namespace {

// libcurl treats a return value other than the byte count it passed as an error and aborts the
// transfer. Serves both the body and the header callback.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Null for a value that is not an object, so lookups can be chained. The loop runs to the end, so
// the last of several equal keys wins.
const json::JsonValue* Member(const json::JsonValue& v, std::string_view key) {
  if (v.kind != json::JsonValue::Kind::kObject) return nullptr;
  const json::JsonValue* found = nullptr;
  for (const auto& [k, m] : v.members) {
    if (k == key) found = &m;
  }
  return found;
}

// This process's environment without its TARNWELL_* settings, plus `env`.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv = *e;
    const std::string name(kv.substr(0, kv.find('=')));
    // Names that `env` sets are skipped here and appended below, so the child does not get two
    // entries for one name.
    if (name.rfind("TARNWELL_", 0) == 0 || env.count(name)) continue;
    out.emplace_back(kv);
  }
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

// Returns a connected socket that the caller must close, or -1.
int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads the choice back.
// Returns 0 on failure.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

ScratchDir::ScratchDir(const std::string& tag) {
  std::string tmpl = "/tmp/tarnwell-" + tag + "-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer. If it
  // fails, `path_` stays empty.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ServerProcess::ServerProcess(std::string binary, std::filesystem::path dir,
                             std::map<std::string, std::string> env)
    : binary_(std::move(binary)), dir_(std::move(dir)), env_(std::move(env)) {
  // The port is settled once, here, so restarts of the same object keep the same address.
  auto listen = env_.find("TARNWELL_LISTEN");
  if (listen == env_.end()) {
    port_ = FreePort();
    env_["TARNWELL_LISTEN"] = "127.0.0.1:" + std::to_string(port_);
  } else {
    const std::string& v = listen->second;
    port_ = static_cast<uint16_t>(std::stoi(v.substr(v.rfind(':') + 1)));
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) Kill9();
}

// Returns nothing once /health answers 200, otherwise a text saying what went wrong. On a failed
// start no child is left behind.
std::optional<std::string> ServerProcess::Start(std::chrono::seconds timeout) {
  if (pid_ > 0) return "already running";
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> env_strings = ChildEnvironment(env_);
  // These pointers refer into `env_strings`, which must stay unchanged until execve.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string binary = binary_;
  std::vector<char*> argv{binary.data(), nullptr};
  const std::string dir = dir_.string();
  const std::string out = (dir_ / "stdout.log").string();
  const std::string err = (dir_ / "stderr.log").string();

  pid_t pid = fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    // O_APPEND keeps the output of earlier runs, so after a restart Stdout() and Stderr() return
    // the text of all runs so far.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(o, 1);
    dup2(e, 2);
    close(o);
    close(e);
    // As an operator's shell starts it: SIGPIPE at its default, whatever this runner has.
    signal(SIGPIPE, SIG_DFL);
    // A blocked signal stays blocked across execve, so resetting the handler alone would not be
    // enough.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe_set, nullptr);
    // The limit is set in the child only and survives execve. Exit code 126 tells this failure
    // from the 127 used for the other set-up steps.
    if (nofile_soft_ > 0) {
      rlimit lim{static_cast<rlim_t>(nofile_soft_), static_cast<rlim_t>(nofile_hard_)};
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Checked on each pass so that an early exit is reported at once and not as a timeout. The
    // number in the message is the raw wait status: exit code 1 shows as 256.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return "the server exited during start-up (status " + std::to_string(status) +
             "): " + Stderr();
    }
    Reply r = Call(port_, "GET", "/health", "", {}, 1000);
    if (r.status == 200) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Kill9();
  return "the server did not answer /health in time: " + Stderr();
}

// Returns only after the child is reaped, so its port and files are released before a restart.
// Does nothing if no child is running.
void ServerProcess::Kill9() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Polls without blocking and returns the raw wait status, unlike Wait, which decodes it. The
// status is handed out once; later calls return nothing.
std::optional<int> ServerProcess::Ended() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = -1;
  return status;
}

void ServerProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

// Gives the exit code, or 128 plus the signal number: a SIGKILL (9) reads 137. On timeout it
// returns nothing and the child keeps running.
std::optional<int> ServerProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The deadline is tested after waitpid, so even a zero timeout polls once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs a tool to its end, with no time limit. The streams go through files and not pipes, so large
// output cannot stall the tool while this process waits.
ToolRun RunTool(const std::string& binary, const std::filesystem::path& dir,
                const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::string& input) {
  ToolRun run;
  std::vector<std::string> env_strings = ChildEnvironment(env);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string cwd = dir.string();
  const std::string in_path = cwd + "/.tool-stdin", out_path = cwd + "/.tool-stdout",
                    err_path = cwd + "/.tool-stderr";
  {
    // Leaving the scope flushes and closes the file before the child opens it.
    std::ofstream f(in_path, std::ios::binary);
    f << input;
  }
  pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    int i = open(in_path.c_str(), O_RDONLY);
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFileBytes(out_path);
  run.err = ReadFileBytes(err_path);
  std::error_code ec;
  for (const auto& p : {in_path, out_path, err_path}) std::filesystem::remove(p, ec);
  return run;
}

std::string ServerProcess::Stdout() const { return ReadFileBytes(dir_ / "stdout.log"); }
std::string ServerProcess::Stderr() const { return ReadFileBytes(dir_ / "stderr.log"); }

Reply Call(uint16_t port, const std::string& method, const std::string& path,
           const std::string& body, const std::vector<std::string>& headers, long timeout_ms) {
  // A static initialiser runs once even when several threads make their first call together, as
  // the writers of the kill test do.
  static bool ready = [] {
    curl_global_init(CURL_GLOBAL_ALL);
    return true;
  }();
  (void)ready;
  Reply reply;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Changes only the method word; the body is set separately for POST and PUT.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST" || method == "PUT") {
    // libcurl does not copy this buffer, so `body` must live until the transfer ends. The explicit
    // size lets uploads contain NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // An empty "Expect:" removes that header, so libcurl does not hold back a larger body to wait
  // for a 100 Continue.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.head);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Keeps libcurl from using signals for timeouts, which matters when several threads make calls.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(curl);
  // An HTTP error such as 503 still counts as CURLE_OK. Only a transfer that fails, for instance
  // on a refused connection or a timeout, sets `error`.
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  } else {
    reply.error = curl_easy_strerror(rc);
  }
  // The handle refers to the header list without copying it, so it is freed only after the
  // transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

Upload FilePart(const std::string& file_name, const std::string& content) {
  static std::mt19937_64 rng(std::random_device{}());
  const std::string boundary = "fault-" + std::to_string(rng());
  Upload u;
  u.content_type = "Content-Type: multipart/form-data; boundary=" + boundary;
  // The empty line ends the part's headers. The CRLF before the closing boundary belongs to the
  // delimiter, not to the content, so the file's bytes arrive unchanged.
  u.body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
           file_name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" +
           boundary + "--\r\n";
  return u;
}

// The SQL is passed through a file, so its quotes need no shell escaping. Returns nothing if the
// shell cannot start or exits with an error.
std::optional<std::string> Sqlite(const std::filesystem::path& db, const std::string& sql) {
  const std::string sql_file = db.string() + ".query.sql";
  {
    std::ofstream f(sql_file);
    f << sql << "\n";
  }
  const std::string cmd =
      "sqlite3 -batch -noheader '" + db.string() + "' < '" + sql_file + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  std::filesystem::remove(sql_file);
  if (rc != 0) return std::nullopt;
  return out;
}

SqliteLock::SqliteLock(const std::filesystem::path& db, const std::string& begin) {
  int in[2], out[2];
  // With O_CLOEXEC, a server started while the lock is held does not inherit these pipe ends. The
  // copies made by dup2 lose the flag, so sqlite3 keeps its streams.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  const std::string path = db.string();
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execlp("sqlite3", "sqlite3", "-batch", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the child's ends closed here, read reports end of file if sqlite3 exits, which ends the
  // loop below.
  close(in[0]);
  close(out[1]);
  pid_ = pid;
  to_ = in[1];
  from_ = out[0];
  // The SELECT comes after the BEGIN, so its output shows that the shell is past that statement.
  // The marker is joined from two pieces, so the script itself does not contain the searched text.
  const std::string script = ".timeout 5000\n" + begin + ";\nSELECT 'lock-' || 'held';\n";
  if (write(to_, script.data(), script.size()) != static_cast<ssize_t>(script.size())) return;
  char buf[512];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && !held_) {
    ssize_t n = read(from_, buf, sizeof buf);
    if (n <= 0) break;
    output_.append(buf, static_cast<size_t>(n));
    // Searches all output so far, since one read may end in the middle of the marker.
    held_ = output_.find("lock-held") != std::string::npos;
  }
}

SqliteLock::~SqliteLock() { Release(); }

// May be called before the destructor, which then finds `pid_` at -1 and does nothing.
void SqliteLock::Release() {
  if (pid_ <= 0) return;
  const std::string script = "ROLLBACK;\n.quit\n";
  if (write(to_, script.data(), script.size()) < 0) kill(pid_, SIGKILL);
  close(to_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Closed only after the child has ended, so its last output still has a reader.
  close(from_);
  pid_ = -1;
}

// "a\r\nb\n" gives "a" and "b": the final newline adds no empty line, while empty lines in between
// are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

TmpfsMount::TmpfsMount(std::filesystem::path dir, const std::string& size) : dir_(std::move(dir)) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  const std::string options = "size=" + size + ",mode=0755";
  // Mounting needs privileges. A refusal is kept in `error_` and not thrown, so the caller can
  // decide what to do.
  if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = std::string("mount tmpfs on ") + dir_.string() + ": " + std::strerror(errno);
  }
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH removes the mount from the tree even while files on it are still open.
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

uint64_t FreeBytes(const std::filesystem::path& dir) {
  struct statvfs st {};
  if (statvfs(dir.c_str(), &st) != 0) return 0;
  // Counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096 bytes
  // give 4096000. A failed call gives 0.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

bool FillFileSystem(const std::filesystem::path& dir, uint64_t leave) {
  int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::string block(64 * 1024, 'f');
  // Free space is measured again on each pass, since it shrinks by whole blocks and not by the
  // bytes written. With 92400 bytes of room the first write is 65536, and the next covers what is
  // left.
  while (FreeBytes(dir) > leave) {
    const uint64_t room = FreeBytes(dir) - leave;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), room));
    if (write(fd, block.data(), n) <= 0) break;
  }
  close(fd);
  return FreeBytes(dir) <= leave;
}

// {"data":{"id":7}} gives 7; a body that does not parse, or an id that is missing or not a number,
// gives 0. Converting the digits directly keeps large ids exact.
uint64_t DataID(const std::string& envelope) {
  json::JsonParseResult r = json::ParseJson(envelope);
  if (!r.ok) return 0;
  const json::JsonValue* data = Member(r.value, "data");
  const json::JsonValue* id = data ? Member(*data, "id") : nullptr;
  if (id == nullptr || id->kind != json::JsonValue::Kind::kNumber) return 0;
  return std::strtoull(id->text.c_str(), nullptr, 10);
}

// Returns "" when the body does not parse or the member is missing or not a string.
std::string DataText(const std::string& envelope, const std::string& key) {
  json::JsonParseResult r = json::ParseJson(envelope);
  if (!r.ok) return "";
  const json::JsonValue* data = Member(r.value, "data");
  const json::JsonValue* v = data ? Member(*data, key) : nullptr;
  return v && v->kind == json::JsonValue::Kind::kString ? v->text : "";
}

// Reads "error" from the top level, not from inside "data".
std::string ErrorText(const std::string& envelope) {
  json::JsonParseResult r = json::ParseJson(envelope);
  if (!r.ok) return "";
  const json::JsonValue* e = Member(r.value, "error");
  return e && e->kind == json::JsonValue::Kind::kString ? e->text : "";
}

}  // namespace tarnwell::testing::faults

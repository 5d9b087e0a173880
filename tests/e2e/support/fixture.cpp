/*
 * Runs a real server for each test and talks to it over loopback, through libcurl or a raw socket.
 * SetUp enters a fresh directory, opens the database, chooses the upload store, builds the engine
 * and starts listening; TearDown takes this apart in an order that matters. Get, Post, Put and
 * Delete all go through Do, whose callbacks fill the HttpResult and which can log the exchange.
 * The working directory, database and upload store are shared by the process, so two fixtures must
 * not be live in it at once.
 */
#include "support/fixture.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "json/json.h"
#include "models/database.h"
#include "storage/upload_store.h"
#include "web/context.h"

namespace tarnwell::testing {

namespace {

// libcurl aborts the transfer when the returned count differs from the bytes offered. The data has
// no terminating NUL.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// libcurl calls this once per header line, including the status line and the blank line that ends
// the headers.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new answer (after 100 Continue or a redirect)
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return size * n;
  std::string value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  headers->emplace_back(line.substr(0, colon), value);
  return size * n;
}

// With TARNWELL_RECORD_ANSWERS set to a directory, every exchange is appended to
// <dir>/<pid>.jsonl as one JSON line (method, path, query, the request's header names, status,
// content type and encoding, and the body of JSON and short plain-text answers), so that the
// answers the suites produce can be checked against the API document
// (tools/openapi/check_answers.mjs).
void RecordExchange(const HttpRequest& request, const HttpResult& result) {
  // Read once per process; later changes to the variable have no effect.
  static const char* dir = std::getenv("TARNWELL_RECORD_ANSWERS");
  if (dir == nullptr || *dir == '\0') return;
  const std::string& target = request.path;
  const size_t question = target.find('?');
  const std::string content_type = result.Header("Content-Type");
  const std::string encoding = result.Header("Content-Encoding");
  std::string line;
  json::JsonWriter w(line);
  w.BeginObject();
  w.Key("method").String(request.method);
  // "/a?b=1" is split into "/a" and "b=1". Without a '?', `question` is npos and substr takes the
  // whole target.
  w.Key("path").String(target.substr(0, question));
  w.Key("query").String(question == std::string::npos ? "" : target.substr(question + 1));
  w.Key("request_headers").BeginArray();
  // Only the part before the colon is written, which keeps bearer tokens out of the log.
  for (const auto& h : request.headers) w.String(h.substr(0, h.find(':')));
  w.EndArray();
  w.Key("status").Int(result.status);
  w.Key("content_type").String(content_type);
  w.Key("content_encoding").String(encoding);
  w.Key("body_size").Uint(result.body.size());
  w.Key("body");
  const bool json = content_type.rfind("application/json", 0) == 0;
  const bool short_text = content_type.rfind("text/plain", 0) == 0 && result.body.size() < 4096;
  // An encoded body is not readable text, so null is written for it; body_size still gives its
  // length.
  if ((json || short_text) && encoding.empty()) {
    w.String(result.body);
  } else {
    w.Null();
  }
  w.EndObject();
  line += '\n';
  // Keeps lines whole when several test threads make requests; separate processes write to
  // separate files by pid.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::ofstream out(std::string(dir) + "/" + std::to_string(::getpid()) + ".jsonl",
                    std::ios::app | std::ios::binary);
  out << line;
}

}  // namespace

// An absent header and an empty one look the same here; HasHeader tells them apart.
std::string HttpResult::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (web::HeaderNameEquals(k, name)) return v;
  }
  return "";
}

bool HttpResult::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (web::HeaderNameEquals(k, name)) return true;
  }
  return false;
}

// For headers that may be repeated, such as Set-Cookie; the values keep the order received.
std::vector<std::string> HttpResult::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (web::HeaderNameEquals(k, name)) out.push_back(v);
  }
  return out;
}

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

// A failed ASSERT only returns from this function, so an overriding SetUp has to check
// HasFatalFailure before using the server. TearDown still runs and must cope with a half-built
// fixture.
void ServerFixture::SetUp() {
  // The static initializer runs global set-up once, before the first easy handle is made.
  static bool curl_ready = [] {
    curl_global_init(CURL_GLOBAL_ALL);
    return true;
  }();
  (void)curl_ready;
  previous_dir_ = std::filesystem::current_path();
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/tarnwell-e2e-XXXXXX";
  work_dir_ = mkdtemp(tmpl);
  std::filesystem::current_path(work_dir_);
  // TARNWELL_TEST_STORES (the directory of scripts/test-stores.sh) runs the suite on its
  // PostgreSQL and S3 servers; TARNWELL_TEST_DATABASE_URL and TARNWELL_TEST_S3 name one each.
  std::string server = Env("TARNWELL_TEST_DATABASE_URL");
  std::string s3_dir = Env("TARNWELL_TEST_S3");
  // This setting overrides the two above: "/t" gives the socket directory "/t/pg/socket" and the
  // S3 directory "/t/s3".
  if (const std::string stores = Env("TARNWELL_TEST_STORES"); !stores.empty()) {
    server = "postgresql:///postgres?host=" + stores + "/pg/socket&user=postgres";
    s3_dir = stores + "/s3";
  }
  if (!server.empty()) {
    static int counter = 0;
    pg_server_ = server;
    // The pid separates parallel processes and the counter separates tests within one: process
    // 4321 makes e2e_4321_1, then e2e_4321_2.
    pg_database_ = "e2e_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    const Status created = models::CreatePostgresDatabase(pg_server_, pg_database_);
    ASSERT_TRUE(created.ok()) << created.message();
    database_options_.url = models::PostgresDatabaseUrl(pg_server_, pg_database_);
    models::InitDB(database_options_);
  } else {
    models::InitDB(database_options_);
  }
  // TARNWELL_TEST_S3 (the directory of scripts/s3-start.sh): uploads go to that S3 server,
  // under a prefix of this test's own.
  if (!s3_dir.empty()) {
    std::ifstream endpoint_file(s3_dir + "/endpoint");
    storage::S3Settings s;
    ASSERT_TRUE(std::getline(endpoint_file, s.endpoint)) << "no endpoint in " << s3_dir;
    s.bucket = "tarnwell";
    // The temporary directory's name is unique, so tests sharing the bucket keep their objects
    // apart.
    s.prefix = work_dir_.filename().string() + "/";
    s.access_key = "S3RVER";
    s.secret_key = "S3RVER";
    storage::SetUploadStore(std::make_unique<storage::S3UploadStore>(std::move(s)));
    remote_uploads_ = true;
  }

  // The defaults go in first so that Configure can override them, the signing key included.
  settings_.config = Config{};
  settings_.signing_key = "test-signing-key-0123456789abcdef";
  Configure(settings_);

  engine_ = BuildEngine(settings_);
  // Routes are added before the server is built over this engine, which must outlive it.
  AddRoutes(*engine_);
  web::ServerOptions options;
  options.host = "127.0.0.1";
  // Port 0 lets the system pick a free port; port() gives the real one.
  options.port = 0;
  options.io_threads = 2;
  options.worker_threads = 4;
  options.metrics = settings_.metrics;
  // Called after the defaults so a test can replace them, for example with a single worker thread.
  ConfigureServer(options);
  server_ = std::make_unique<web::Server>(*engine_, options);
  Status listening = server_->Listen();
  ASSERT_TRUE(listening.ok()) << listening.message();
  server_->Start();
}

// The caller must already have written the file. `name` is both the store's key and the file name
// under uploads.
void ServerFixture::StoreUploadByHand(const std::string& name) {
  const std::string path = (work_dir_ / "uploads" / name).string();
  Status stored = storage::Uploads().Put(name, path);
  EXPECT_TRUE(stored.ok()) << stored.message();
}

void ServerFixture::LoseUploadByHand(const std::string& name) {
  const std::string path = (work_dir_ / "uploads" / name).string();
  if (remote_uploads_) {
    Status removed = storage::Uploads().Remove(name, path);
    EXPECT_TRUE(removed.ok()) << removed.message();
  }
  // The error is ignored, so a file that is already gone is no failure.
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

std::string ServerFixture::database_url() const {
  if (pg_database_.empty()) return "";
  return models::PostgresDatabaseUrl(pg_server_, pg_database_);
}

// The server stops first because its requests use the engine and the database. The database is
// closed before the drop, since PostgreSQL refuses to drop one that still has sessions. `server_`
// is null when SetUp ended early.
void ServerFixture::TearDown() {
  if (server_) server_->Stop();
  server_.reset();
  engine_.reset();
  models::CloseDB();
  // A database left behind goes with the next fresh start of the test server.
  if (!pg_database_.empty()) (void)models::DropPostgresDatabase(pg_server_, pg_database_);
  // Puts the local store back so the next test does not inherit this one's S3 prefix.
  if (remote_uploads_) storage::SetUploadStore(std::make_unique<storage::LocalUploadStore>());
  // Leaves the temporary directory before it is deleted.
  std::filesystem::current_path(previous_dir_);
  std::error_code ec;
  std::filesystem::remove_all(work_dir_, ec);
}

// Each call has its own easy handle and therefore its own connection. When the transfer fails
// before any answer, the status stays 0.
HttpResult ServerFixture::Do(const HttpRequest& request) {
  HttpResult result;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port()) + request.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CUSTOMREQUEST changes only the method word; without NOBODY, libcurl would wait for the body
  // that Content-Length announces.
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // Post and Put set `send_body`, so an empty body still goes out with Content-Length: 0. libcurl
  // adds a form Content-Type unless the request's headers give one.
  if (!request.body.empty() || request.send_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    // The explicit size lets a body contain NUL bytes. libcurl does not copy the data, so
    // `request` must stay alive through the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  curl_slist* list = nullptr;
  bool has_expect = false;
  for (const auto& h : request.headers) {
    list = curl_slist_append(list, h.c_str());
    if (h.rfind("Expect:", 0) == 0) has_expect = true;
  }
  // A bare "Expect:" removes the header libcurl may add for large bodies, and with it the wait for
  // 100 Continue. A test that passes its own keeps it.
  if (!has_expect) list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // Stops libcurl from collapsing "/../" and "/./", so the server sees such paths as written.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  CURLcode rc = curl_easy_perform(curl);
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc) << " for " << request.method << " "
                          << request.path;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  // libcurl does not copy the header list, so it is freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (rc == CURLE_OK) RecordExchange(request, result);
  return result;
}

HttpResult ServerFixture::Get(const std::string& path, std::vector<std::string> headers) {
  return Do({"GET", path, "", std::move(headers)});
}

HttpResult ServerFixture::Post(const std::string& path, const std::string& body,
                               std::vector<std::string> headers) {
  return Do({"POST", path, body, std::move(headers), true});
}

HttpResult ServerFixture::Put(const std::string& path, const std::string& body,
                              std::vector<std::string> headers) {
  return Do({"PUT", path, body, std::move(headers), true});
}

HttpResult ServerFixture::Delete(const std::string& path, std::vector<std::string> headers) {
  return Do({"DELETE", path, "", std::move(headers)});
}

// For input libcurl would not send, such as malformed requests.
std::string ServerFixture::RawExchange(const std::string& bytes, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port());
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    ADD_FAILURE() << "connect failed";
    return "";
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the bytes. MSG_NOSIGNAL turns a connection closed by the
    // server into an error instead of a fatal SIGPIPE, and an answer sent before that can still be
    // read below.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string out;
  char buf[65536];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // The timeout restarts with each wait, so a slow answer can take longer in total, and a
    // connection the server keeps open costs one full `timeout_ms` after the last bytes.
    if (poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace tarnwell::testing

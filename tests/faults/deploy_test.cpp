// The deployment examples of deploy/, checked with the real tools: the systemd unit passes
// `systemd-analyze verify` without a complaint and its settings start the real binary; the
// nginx site, run by Debian's nginx in front of the real binary, carries a 10 MiB upload,
// a ranged download and the client's address, and every too-large body gets the API's own
// JSON envelope instead of nginx's HTML page.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_support.h"

namespace tarnwell::testing::faults {
namespace {

namespace fs = std::filesystem;

const fs::path kDeploy = fs::path(TARNWELL_SOURCE_DIR) / "deploy";

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs a shell command; its exit status and what it wrote (both streams).
std::pair<int, std::string> Shell(const std::string& command) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

// Replaces the one occurrence of `from` in `text`; a missing one fails the test, since the
// example changed under the test.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << "the example no longer contains: " << from;
  text.replace(at, from.size(), to);
}

TEST(DeployTest, SystemdUnitVerifiesAndItsSettingsStartTheServer) {
  const std::string unit = ReadText(kDeploy / "tarnwell.service");
  ASSERT_FALSE(unit.empty());
  for (const char* line : {"User=tarnwell", "StateDirectory=tarnwell",
                           "Environment=TARNWELL_DATA_DIR=/var/lib/tarnwell", "KillSignal=SIGTERM",
                           "NoNewPrivileges=yes", "ProtectSystem=strict"}) {
    EXPECT_NE(unit.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  }
  ASSERT_EQ(Shell("command -v systemd-analyze").first, 0)
      << "systemd-analyze is missing: run scripts/install-deps.sh";
  ScratchDir dir("unit");
  // The binary of this build stands in for the installed one; the rest is verified as is.
  std::string copy = unit;
  ReplaceOnce(copy, "ExecStart=/usr/local/bin/tarnwell",
              std::string("ExecStart=") + TARNWELL_BINARY);
  WriteText(dir.path() / "tarnwell.service", copy);
  auto [rc, out] =
      Shell("systemd-analyze verify '" + (dir.path() / "tarnwell.service").string() + "'");
  EXPECT_EQ(rc, 0) << out;
  // verify exits 0 even for lines it ignores; any complaint at all is a fault.
  EXPECT_EQ(out, "");

  // The settings it gives, with this test's port and directory, start the real binary.
  std::map<std::string, std::string> env;
  std::istringstream lines(unit);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Environment=", 0) != 0) continue;
    const std::string kv = line.substr(12);
    env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
  }
  ASSERT_EQ(env["TARNWELL_DATA_DIR"], "/var/lib/tarnwell");
  env["TARNWELL_DATA_DIR"] = (dir.path() / "state").string();
  env["TARNWELL_LISTEN"] = "127.0.0.1:" + std::to_string(FreePort());
  ServerProcess server(TARNWELL_BINARY, dir.path(), env);
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(Call(server.port(), "GET", "/health/ready").status, 200);
  EXPECT_TRUE(fs::exists(dir.path() / "state" / "tarnwell-admin-password"));
  server.Signal(SIGTERM);
  auto status = server.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

struct HttpsReply {
  long status = 0;
  std::string body;
  std::string headers;  // lower-cased
  std::string error;
};

// One request over TLS to nginx (its certificate is the test's own, so it is not verified).
HttpsReply Https(uint16_t port, const std::string& method, const std::string& path,
                 const std::string& body, std::vector<std::string> headers) {
  HttpsReply r;
  CURL* curl = curl_easy_init();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  headers.push_back("Expect:");
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  } else {
    r.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  // HTTP/2 (which nginx offers) writes header names in lower case.
  for (char& ch : r.headers) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return r;
}

class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Shell("command -v nginx && command -v openssl").first, 0)
        << "nginx or openssl is missing: run scripts/install-deps.sh";
    server_ = std::make_unique<ServerProcess>(
        TARNWELL_BINARY, dir_.path(),
        std::map<std::string, std::string>{{"TARNWELL_ADMIN_PASSWORD", "nginx-admin-pw"},
                                           {"TARNWELL_TRUSTED_PROXIES", "127.0.0.1,::1"}});
    auto err = server_->Start();
    ASSERT_FALSE(err) << *err;

    const fs::path n = dir_.path() / "nginx";
    fs::create_directories(n);
    auto [rc, out] =
        Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout '" +
              (n / "key.pem").string() + "' -out '" + (n / "cert.pem").string() + "'");
    ASSERT_EQ(rc, 0) << out;

    // The site as shipped, pointed at this test's ports, certificate and server.
    std::string site = ReadText(kDeploy / "nginx.conf");
    tls_port_ = FreePort();
    plain_port_ = FreePort();
    ReplaceOnce(site, "server 127.0.0.1:8080;",
                "server 127.0.0.1:" + std::to_string(server_->port()) + ";");
    ReplaceOnce(site, "    listen 80;\n    listen [::]:80;\n",
                "    listen 127.0.0.1:" + std::to_string(plain_port_) + ";\n");
    ReplaceOnce(site, "    listen 443 ssl http2;\n    listen [::]:443 ssl http2;\n",
                "    listen 127.0.0.1:" + std::to_string(tls_port_) + " ssl http2;\n");
    ReplaceOnce(site, "/etc/ssl/certs/tarnwell.example.com.pem", (n / "cert.pem").string());
    ReplaceOnce(site, "/etc/ssl/private/tarnwell.example.com.key", (n / "key.pem").string());
    WriteText(n / "site.conf", site);
    // The main configuration Debian's /etc/nginx/nginx.conf would give, kept in the test's
    // directory, run as this user in the foreground.
    std::string user_line = getuid() == 0 ? "user root root;\n" : "";
    const std::string N = n.string();
    WriteText(n / "nginx.conf",
              user_line + "daemon off;\nworker_processes 2;\npid " + N + "/nginx.pid;\nerror_log " +
                  N +
                  "/error.log warn;\nevents { worker_connections 256; }\n"
                  "http {\n  access_log " +
                  N + "/access.log;\n  client_body_temp_path " + N + "/body;\n  proxy_temp_path " +
                  N + "/proxy;\n  fastcgi_temp_path " + N + "/fastcgi;\n  uwsgi_temp_path " + N +
                  "/uwsgi;\n  scgi_temp_path " + N + "/scgi;\n  include " + N + "/site.conf;\n}\n");
    auto [trc, tout] =
        Shell("nginx -t -p '" + N + "' -c '" + N + "/nginx.conf' -e '" + N + "/error.log'");
    ASSERT_EQ(trc, 0) << tout;
    nginx_ = fork();
    if (nginx_ == 0) {
      execlp("nginx", "nginx", "-p", N.c_str(), "-c", (N + "/nginx.conf").c_str(), "-e",
             (N + "/error.log").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (Https(tls_port_, "GET", "/health", "", {}).status == 200) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(Https(tls_port_, "GET", "/health", "", {}).status, 200) << ReadText(n / "error.log");

    HttpsReply login = Https(tls_port_, "POST", "/api/v1/auth/login",
                             R"({"email":"admin@tarnwell.local","password":"nginx-admin-pw"})",
                             {"Content-Type: application/json"});
    ASSERT_EQ(login.status, 200) << login.body;
    auth_ = "Authorization: Bearer " + DataText(login.body, "token");
    HttpsReply project =
        Https(tls_port_, "POST", "/api/v1/projects", R"({"name":"proxied"})", {auth_});
    ASSERT_EQ(project.status, 201);
    files_ = "/api/v1/projects/" + std::to_string(DataID(project.body)) + "/files";
  }

  void TearDown() override {
    if (nginx_ > 0) {
      kill(nginx_, SIGQUIT);
      int status = 0;
      waitpid(nginx_, &status, 0);
    }
  }

  ScratchDir dir_{"nginx"};
  std::unique_ptr<ServerProcess> server_;
  pid_t nginx_ = -1;
  uint16_t tls_port_ = 0;
  uint16_t plain_port_ = 0;
  std::string auth_;
  std::string files_;
};

TEST_F(NginxTest, TenMiBUploadRangedDownloadAndForwardedClient) {
  std::string content(10 * 1024 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  Upload u = FilePart("ten.bin", content);
  HttpsReply up = Https(tls_port_, "POST", files_, u.body, {auth_, u.content_type});
  ASSERT_EQ(up.status, 201) << up.body;
  const uint64_t id = DataID(up.body);
  EXPECT_EQ(ReadText(dir_.path() / DataText(up.body, "file_path")), content);

  HttpsReply part = Https(tls_port_, "GET", files_ + "/" + std::to_string(id), "",
                          {auth_, "Range: bytes=5000000-5000099"});
  EXPECT_EQ(part.status, 206) << part.headers;
  EXPECT_EQ(part.body, content.substr(5000000, 100));
  EXPECT_NE(part.headers.find("content-range: bytes 5000000-5000099/10485760"), std::string::npos)
      << part.headers;

  // The plain-HTTP site only sends clients to TLS.
  Reply plain = Call(plain_port_, "GET", "/health");
  EXPECT_EQ(plain.status, 301);
  // The access log names the client nginx saw, through the trusted forwarding headers.
  EXPECT_NE(server_->Stdout().find("|       127.0.0.1 | POST"), std::string::npos);
}

TEST_F(NginxTest, TooLargeBodiesGetTheApisOwnEnvelope) {
  const std::string upload_error =
      R"json({"success":false,"message":"","error":"File size too large (max 10MB)"})json";
  struct Case {
    const char* name;
    size_t file_bytes;
  };
  // Just over the file limit: refused by the server itself. Past what nginx lets through:
  // nginx answers, but with the server's words.
  for (const Case& c : {Case{"10 MiB + 1", 10 * 1024 * 1024 + 1}, Case{"12 MiB", 12u << 20}}) {
    SCOPED_TRACE(c.name);
    Upload u = FilePart("big.bin", std::string(c.file_bytes, 'b'));
    HttpsReply r = Https(tls_port_, "POST", files_, u.body, {auth_, u.content_type});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, upload_error);
    EXPECT_NE(r.headers.find("content-type: application/json; charset=utf-8"), std::string::npos)
        << r.headers;
  }
  const std::string json_error =
      R"({"success":false,"message":"","error":"Request body too large"})";
  for (size_t bytes : {size_t{2} << 20, size_t{12} << 20}) {
    SCOPED_TRACE(bytes);
    const std::string body = R"({"name":")" + std::string(bytes, 'n') + R"("})";
    HttpsReply r = Https(tls_port_, "POST", "/api/v1/projects", body,
                         {auth_, "Content-Type: application/json"});
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, json_error);
  }
  // Nothing of the refused uploads was stored.
  EXPECT_FALSE(fs::exists(dir_.path() / "uploads") && !fs::is_empty(dir_.path() / "uploads"));
}

}  // namespace
}  // namespace tarnwell::testing::faults

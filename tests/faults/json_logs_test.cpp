// TARNWELL_LOG_FORMAT=json on the real binary: every line it writes, on either stream
// (start-up, access, store, the stop), is one JSON object with time, level and message, and
// the access and store lines carry their fields. Without the setting the text stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "json/json.h"
#include "support/fault_support.h"

namespace tarnwell::testing::faults {
namespace {

// The result points into `v`, so `v` has to outlive it. Null means the key is absent, and the
// first match wins.
const json::JsonValue* Member(const json::JsonValue& v, std::string_view key) {
  for (const auto& [k, m] : v.members) {
    if (k == key) return &m;
  }
  return nullptr;
}

// A missing member and one that is not a string both give "", so a single emptiness check covers
// either case.
std::string Text(const json::JsonValue& v, std::string_view key) {
  const json::JsonValue* m = Member(v, key);
  return m != nullptr && m->kind == json::JsonValue::Kind::kString ? m->text : "";
}

TEST(JsonLogsTest, EveryLineIsOneObjectWithItsFields) {
  ScratchDir dir("jsonlog");
  ServerProcess server(TARNWELL_BINARY, dir.path(),
                       {{"TARNWELL_LOG_FORMAT", "json"},
                        {"TARNWELL_ADMIN_PASSWORD", "json-admin-pw"},
                        {"TARNWELL_DB_JOURNAL", "delete"}});
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  const uint16_t port = server.port();
  ASSERT_EQ(Call(port, "GET", "/health").status, 200);
  // The quotes in the query must be escaped in the log line; the access check below compares the
  // parsed path with the raw one.
  ASSERT_EQ(Call(port, "GET", "/nothing/here?q=\"x\"").status, 404);
  Reply login = Call(port, "POST", "/api/v1/auth/login",
                     R"({"email":"admin@tarnwell.local","password":"json-admin-pw"})");
  ASSERT_EQ(login.status, 200);
  const std::string auth = "Authorization: Bearer " + DataText(login.body, "token");
  {
    // A write that fails in the store: its log entry.
    SqliteLock lock(dir.path() / "tarnwell.db", "BEGIN IMMEDIATE");
    // BEGIN IMMEDIATE blocks other writers but not readers, so it is the insert that fails. The
    // 20-second client limit outlasts the store's busy wait; otherwise the call would end without
    // a status.
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(Call(port, "POST", "/api/v1/projects", R"({"name":"locked"})", {auth}, 20000).status,
              500);
  }
  server.Signal(SIGTERM);
  auto status = server.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  // Wait gives the plain exit code, so 0 means an orderly stop; death by an unhandled SIGTERM
  // would read 143 (128 + 15).
  ASSERT_EQ(*status, 0);

  // The per-line checks would pass on empty output, so these flags prove that each kind of entry
  // was met.
  bool saw_start = false, saw_stop = false, saw_access = false, saw_store = false;
  // Read only after the server has ended, so both streams are complete, shutdown lines included.
  for (const std::string& stream : {server.Stdout(), server.Stderr()}) {
    for (const std::string& line : Lines(stream)) {
      if (line.empty()) continue;
      json::JsonParseResult r = json::ParseJson(line);
      ASSERT_TRUE(r.ok && r.value.kind == json::JsonValue::Kind::kObject) << line;
      const std::string time = Text(r.value, "time");
      EXPECT_EQ(time.size(), 24u) << line;  // 2026-12-25T17:52:20.123Z
      EXPECT_EQ(time.back(), 'Z') << line;
      EXPECT_FALSE(Text(r.value, "level").empty()) << line;
      const std::string msg = Text(r.value, "msg");
      EXPECT_FALSE(msg.empty()) << line;
      // rfind with position 0 matches only at the start of the text, so this is a prefix test.
      if (msg.rfind("Starting server on ", 0) == 0) saw_start = true;
      if (msg.rfind("Stopped on SIGTERM", 0) == 0) saw_stop = true;
      if (msg == "request" && Text(r.value, "path") == "/nothing/here?q=\"x\"") {
        saw_access = true;
        EXPECT_EQ(Text(r.value, "method"), "GET");
        EXPECT_EQ(Text(r.value, "client"), "127.0.0.1");
        const json::JsonValue* st = Member(r.value, "status");
        ASSERT_NE(st, nullptr);
        // The parsed value keeps a number's digits as text, hence the comparison with a string.
        EXPECT_EQ(st->text, "404");
        EXPECT_NE(Member(r.value, "latency_ms"), nullptr);
      }
      if (msg == "sql error" && Text(r.value, "error") == "database is locked") {
        saw_store = true;
        EXPECT_EQ(Text(r.value, "level"), "error");
        EXPECT_NE(Text(r.value, "sql").find("INSERT INTO"), std::string::npos) << line;
        EXPECT_NE(Text(r.value, "where").find(".cpp:"), std::string::npos) << line;
      }
      EXPECT_EQ(line.find("\x1b["), std::string::npos) << "a colour code in: " << line;
    }
  }
  EXPECT_TRUE(saw_start);
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(saw_access);
  EXPECT_TRUE(saw_store);
}

// Runs without TARNWELL_LOG_FORMAT and looks for the text markers on each stream.
TEST(JsonLogsTest, TextStaysTheDefault) {
  ScratchDir dir("textlog");
  ServerProcess server(TARNWELL_BINARY, dir.path(), {{"TARNWELL_ADMIN_PASSWORD", "text-pw-1"}});
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  ASSERT_EQ(Call(server.port(), "GET", "/health").status, 200);
  // What the server has already written to its log files outlives SIGKILL, so they can still be
  // read.
  server.Kill9();
  EXPECT_NE(server.Stdout().find("[TARNWELL] "), std::string::npos);
  EXPECT_EQ(server.Stderr().find("{\"time\""), std::string::npos);
  EXPECT_NE(server.Stderr().find(" Starting server on "), std::string::npos);
}

}  // namespace
}  // namespace tarnwell::testing::faults

// The real server killed with SIGKILL in the middle of a stream of concurrent writes (task
// creates and updates, uploads), twenty times over, on the same working directory. After
// each kill: the database passes PRAGMA integrity_check; every write that was answered 2xx
// is there (an update in flight at the kill may have landed as well: either value is
// right); no live file record points at a stored file that is missing, and each
// acknowledged upload holds exactly its bytes; the restarted server serves again.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_support.h"
#include "support/files.h"

namespace tarnwell::testing::faults {
namespace {

constexpr int kRounds = 20;
constexpr int kWriters = 8;
const std::string kSecret = "kill9-signing-key-0123456789abcdef";

// What the clients were told, across all rounds.
struct Ledger {
  std::mutex mu;
  // task id -> titles it may hold now: the last acknowledged one, plus any sent after it
  // whose answer never came.
  std::map<uint64_t, std::set<std::string>> task_titles;
  std::map<uint64_t, std::string> file_bytes;  // acknowledged uploads
  int acknowledged = 0;
  int unanswered = 0;
};

class Writer {
 public:
  Writer(uint16_t port, int index, std::string auth, uint64_t project, Ledger& ledger)
      : port_(port),
        index_(index),
        auth_(std::move(auth)),
        project_(project),
        ledger_(ledger),
        rng_(static_cast<uint64_t>(index) * 7919 + 1) {}

  // Writes until the server stops answering.
  void Run(int round) {
    const std::string base = "/api/v1/projects/" + std::to_string(project_);
    for (int n = 0;; ++n) {
      const std::string tag =
          "r" + std::to_string(round) + "w" + std::to_string(index_) + "n" + std::to_string(n);
      const int op = static_cast<int>(rng_() % 3);
      if (op == 1 && !own_tasks_.empty()) {
        const uint64_t id = own_tasks_[rng_() % own_tasks_.size()];
        const std::string title = "updated " + tag;
        {
          std::lock_guard<std::mutex> l(ledger_.mu);
          ledger_.task_titles[id].insert(title);  // may land even if no answer comes
        }
        Reply r = Call(port_, "PUT", base + "/tasks/" + std::to_string(id),
                       "{\"title\":\"" + title + "\",\"status\":\"in_progress\"}", {auth_}, 5000);
        if (!Record(r, 200)) return;
        std::lock_guard<std::mutex> l(ledger_.mu);
        ledger_.task_titles[id] = {title};
      } else if (op == 2) {
        const std::string bytes = "upload " + tag + " " + std::string(rng_() % 20000, 'z');
        Upload u = FilePart(tag + ".bin", bytes);
        Reply r = Call(port_, "POST", base + "/files", u.body, {auth_, u.content_type}, 5000);
        if (!Record(r, 201)) return;
        std::lock_guard<std::mutex> l(ledger_.mu);
        ledger_.file_bytes[DataID(r.body)] = bytes;
      } else {
        const std::string title = "created " + tag;
        Reply r =
            Call(port_, "POST", base + "/tasks", "{\"title\":\"" + title + "\"}", {auth_}, 5000);
        if (!Record(r, 201)) return;
        const uint64_t id = DataID(r.body);
        own_tasks_.push_back(id);
        std::lock_guard<std::mutex> l(ledger_.mu);
        ledger_.task_titles[id] = {title};
      }
    }
  }

 private:
  // False once the server is gone. Any answer other than the expected one is a failure.
  bool Record(const Reply& r, long expected) {
    std::lock_guard<std::mutex> l(ledger_.mu);
    if (r.status == 0) {
      ++ledger_.unanswered;
      return false;
    }
    EXPECT_EQ(r.status, expected) << r.body;
    ++ledger_.acknowledged;
    return r.status == expected;
  }

  uint16_t port_;
  int index_;
  std::string auth_;
  uint64_t project_;
  Ledger& ledger_;
  std::mt19937_64 rng_;
  std::vector<uint64_t> own_tasks_;
};

TEST(Kill9Test, EveryAcknowledgedWriteSurvivesTwentyKills) {
  ScratchDir dir("kill9");
  ASSERT_FALSE(dir.path().empty());
  ServerProcess server(
      TARNWELL_BINARY, dir.path(),
      {{"TARNWELL_JWT_SECRET", kSecret}, {"TARNWELL_ADMIN_PASSWORD", "admin-password-123"}});
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  const uint16_t port = server.port();

  Reply reg = Call(
      port, "POST", "/api/v1/auth/register",
      R"({"email":"writer@example.com","password":"secret123","first_name":"W","last_name":"R"})");
  ASSERT_EQ(reg.status, 201) << reg.body;
  const std::string auth = "Authorization: Bearer " + DataText(reg.body, "token");
  Reply proj = Call(port, "POST", "/api/v1/projects", R"({"name":"crash site"})", {auth});
  ASSERT_EQ(proj.status, 201) << proj.body;
  const uint64_t project = DataID(proj.body);
  ASSERT_NE(project, 0u);

  Ledger ledger;
  std::vector<Writer> writers;
  for (int i = 0; i < kWriters; ++i) writers.emplace_back(port, i, auth, project, ledger);
  const std::filesystem::path db = dir.path() / "tarnwell.db";
  std::mt19937 rng(12345);
  int orphans_seen = 0;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!server.running()) {
      auto start_err = server.Start();
      ASSERT_FALSE(start_err) << *start_err;
    }
    std::vector<std::thread> threads;
    for (auto& w : writers) threads.emplace_back([&w, round] { w.Run(round); });
    // Let the writes get going, then kill at a point that differs from round to round.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 450));
    server.Kill9();
    for (auto& t : threads) t.join();

    // The file itself, before anything else opens it (a hot journal is rolled back here).
    auto integrity = Sqlite(db, "PRAGMA integrity_check;");
    ASSERT_TRUE(integrity.has_value());
    EXPECT_EQ(*integrity, "ok\n");

    auto start_err = server.Start();
    ASSERT_FALSE(start_err) << *start_err;
    EXPECT_EQ(Call(port, "GET", "/health").status, 200);

    // Every acknowledged task, with a title it may hold.
    auto rows = Sqlite(db, "SELECT id, title FROM tasks WHERE deleted_at IS NULL;");
    ASSERT_TRUE(rows.has_value());
    std::map<uint64_t, std::string> stored;
    for (const auto& line : Lines(*rows)) {
      const size_t bar = line.find('|');
      if (bar == std::string::npos) continue;
      stored[std::stoull(line.substr(0, bar))] = line.substr(bar + 1);
    }
    {
      std::lock_guard<std::mutex> l(ledger.mu);
      for (const auto& [id, titles] : ledger.task_titles) {
        auto it = stored.find(id);
        ASSERT_NE(it, stored.end()) << "acknowledged task " << id << " is gone";
        EXPECT_TRUE(titles.count(it->second))
            << "task " << id << " holds \"" << it->second << "\", which no client sent last";
      }
    }

    // Every live file record has its stored file; acknowledged uploads hold their bytes.
    auto files = Sqlite(db, "SELECT id, file_path FROM file_uploads WHERE deleted_at IS NULL;");
    ASSERT_TRUE(files.has_value());
    std::set<std::string> recorded;
    std::map<uint64_t, std::string> paths;
    for (const auto& line : Lines(*files)) {
      const size_t bar = line.find('|');
      if (bar == std::string::npos) continue;
      const std::string path = line.substr(bar + 1);
      paths[std::stoull(line.substr(0, bar))] = path;
      recorded.insert(std::filesystem::path(path).filename().string());
      EXPECT_TRUE(std::filesystem::exists(dir.path() / path))
          << "file record " << line << " points at a missing file";
    }
    {
      std::lock_guard<std::mutex> l(ledger.mu);
      for (const auto& [id, bytes] : ledger.file_bytes) {
        ASSERT_TRUE(paths.count(id)) << "acknowledged upload " << id << " has no record";
        EXPECT_EQ(ReadFileBytes(dir.path() / paths[id]), bytes) << "upload " << id;
      }
    }
    // A stored file without a record is what an upload cut off before its insert leaves.
    int orphans = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "uploads")) {
      if (!recorded.count(e.path().filename().string())) ++orphans;
    }
    orphans_seen = orphans;
  }

  // The figures of the run, for the record.
  std::lock_guard<std::mutex> l(ledger.mu);
  RecordProperty("acknowledged_writes", ledger.acknowledged);
  RecordProperty("unanswered_writes", ledger.unanswered);
  RecordProperty("tasks", static_cast<int>(ledger.task_titles.size()));
  RecordProperty("uploads", static_cast<int>(ledger.file_bytes.size()));
  RecordProperty("stored_files_without_record", orphans_seen);
  std::printf(
      "kill -9 x%d: %d writes acknowledged, %d cut off by the kill; %zu tasks, %zu uploads "
      "checked; %d stored files without a record\n",
      kRounds, ledger.acknowledged, ledger.unanswered, ledger.task_titles.size(),
      ledger.file_bytes.size(), orphans_seen);
  EXPECT_GT(ledger.acknowledged, kRounds * kWriters) << "too few writes got through to mean much";
}

}  // namespace
}  // namespace tarnwell::testing::faults

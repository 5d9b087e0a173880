// The in-process limits the HTTP scenarios are compared with: exactly the store calls and the
// JSON writing of the task list, of one task read with everything, and of a task insert with
// its read-back, run on as many threads as the server's worker pool has, on a copy of the
// seeded database; plus one cost-10 password check, from which the bcrypt limit follows.
//
// Usage: tarnwell_bench [--benchmark_* flags] --db-dir=DIR --project=ID --write-project=ID
//                       --email=E --password=P
// DIR holds the copy "tarnwell.db" (it is written to: the inserts land in the project
// --write-project, so the task list of --project keeps its size).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/login_throttle.h"
#include "json/json.h"
#include "models/database.h"
#include "models/store.h"
#include "web/metrics.h"

namespace {

using tarnwell::models::Value;
namespace models = tarnwell::models;

struct Options {
  std::string db_dir;
  uint64_t project_id = 0;
  uint64_t write_project_id = 0;
  std::string email;
  std::string password;
};

Options g_options;
std::vector<uint64_t> g_task_ids;  // the tasks of the listed project, read in turn
models::User g_user;               // the seeded user: creator of the inserts, bcrypt subject

// The same preload lists as the handlers.
const models::Preloads kListPreloads = {"AssignedTo", "CreatedBy", "Comments",
                                        "Files",      "Subtasks",  "Labels"};

void BM_TaskList(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    std::vector<models::Task> tasks;
    tarnwell::Status s = models::FindAll(tasks, "project_id = ?", {Value(g_options.project_id)},
                                         "position ASC, created_at DESC", kListPreloads);
    if (!s.ok() || tasks.empty()) {
      state.SkipWithError(("task list failed: " + s.message()).c_str());
      break;
    }
    out.clear();
    tarnwell::json::JsonWriter w(out);
    models::WriteJson(w, tasks);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_TaskRead(benchmark::State& state) {
  std::string out;
  // Each thread starts elsewhere in the list, as concurrent clients would.
  size_t next = static_cast<size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const uint64_t id = g_task_ids[next++ % g_task_ids.size()];
    models::Task task;
    // The path value arrives as text, as in the handler.
    tarnwell::Status s = models::First(
        task, "id = ? AND project_id = ?", {Value(std::to_string(id)), Value(g_options.project_id)},
        {"Project", "AssignedTo", "CreatedBy", "Comments", "Comments.User", "Files", "Subtasks",
         "Subtasks.AssignedTo", "Labels"});
    if (!s.ok()) {
      state.SkipWithError(("task read failed: " + s.message()).c_str());
      break;
    }
    out.clear();
    tarnwell::json::JsonWriter w(out);
    models::WriteJson(w, task);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TaskInsert(benchmark::State& state) {
  std::string out;
  uint64_t n = 0;
  for (auto _ : state) {
    models::Task task;
    task.Title = "Bench task " + std::to_string(state.thread_index()) + "-" + std::to_string(n++);
    task.Description = "Created by the in-process benchmark";
    task.Status = "todo";
    task.Priority = "medium";
    task.Position = 0;
    task.ProjectID = g_options.write_project_id;
    task.CreatedByID = g_user.ID;
    task.AssignedToID = g_user.ID;
    tarnwell::Status s = models::Insert(task);
    if (!s.ok()) {
      state.SkipWithError(("task insert failed: " + s.message()).c_str());
      break;
    }
    models::Task fresh;
    if (models::FirstByID(fresh, Value(task.ID), {"Project", "AssignedTo", "CreatedBy"}).ok()) {
      task = std::move(fresh);
    }
    out.clear();
    tarnwell::json::JsonWriter w(out);
    models::WriteJson(w, task);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CheckPassword(benchmark::State& state) {
  for (auto _ : state) {
    if (!g_user.CheckPassword(g_options.password)) {
      state.SkipWithError("the password check failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

bool TakeValue(std::string_view arg, std::string_view name, std::string& out) {
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return false;
  out = std::string(arg.substr(name.size() + 1));
  return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string v;
    if (TakeValue(arg, "--db-dir", v)) {
      o.db_dir = v;
    } else if (TakeValue(arg, "--project", v)) {
      o.project_id = std::strtoull(v.c_str(), nullptr, 10);
    } else if (TakeValue(arg, "--write-project", v)) {
      o.write_project_id = std::strtoull(v.c_str(), nullptr, 10);
    } else if (TakeValue(arg, "--email", v)) {
      o.email = v;
    } else if (TakeValue(arg, "--password", v)) {
      o.password = v;
    } else {
      std::fprintf(stderr, "tarnwell_bench: unknown argument %s\n", argv[i]);
      return false;
    }
  }
  if (o.db_dir.empty() || o.project_id == 0 || o.write_project_id == 0 || o.email.empty() ||
      o.password.empty()) {
    std::fprintf(stderr,
                 "usage: tarnwell_bench [--benchmark_* flags] --db-dir=DIR --project=ID "
                 "--write-project=ID --email=E --password=P\n");
    return false;
  }
  return true;
}

// What TARNWELL_METRICS adds to one request: the recording the server does around it, all
// threads on one route (the most contended case).
void BM_MetricsRecord(benchmark::State& state) {
  static tarnwell::web::Metrics metrics;
  for (auto _ : state) {
    metrics.RequestStarted();
    metrics.BytesReceived(100);
    metrics.BytesSent(400);
    metrics.RequestFinished(nullptr, 200, std::chrono::microseconds(150));
  }
  state.SetItemsProcessed(state.iterations());
}

// What the login throttle adds to a successful login: the check before the password and
// the clearing after it (two keyed digests and two lookups under the table's lock).
void BM_LoginThrottle(benchmark::State& state) {
  static tarnwell::api::LoginThrottle throttle(10, std::chrono::seconds(900));
  const std::string client = "10.0.0." + std::to_string(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(throttle.RetryAfter("user@example.com", client,
                                                 tarnwell::api::LoginThrottle::Clock::now()));
    throttle.Succeeded("user@example.com", client);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!ParseOptions(argc, argv, g_options)) return 2;
  if (::chdir(g_options.db_dir.c_str()) != 0) {
    std::perror(("tarnwell_bench: chdir " + g_options.db_dir).c_str());
    return 2;
  }
  models::InitDB();

  std::vector<models::Task> tasks;
  if (!models::FindAll(tasks, "project_id = ?", {Value(g_options.project_id)}).ok() ||
      tasks.empty()) {
    std::fprintf(stderr, "tarnwell_bench: project %llu has no tasks in the copy\n",
                 static_cast<unsigned long long>(g_options.project_id));
    return 1;
  }
  for (const auto& t : tasks) g_task_ids.push_back(t.ID);
  if (!models::First(g_user, "email = ?", {Value(g_options.email)}).ok()) {
    std::fprintf(stderr, "tarnwell_bench: no user %s in the copy\n", g_options.email.c_str());
    return 1;
  }

  // The worker pool runs one handler per hardware thread.
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  benchmark::RegisterBenchmark("task_list", BM_TaskList)->Threads(threads)->UseRealTime();
  benchmark::RegisterBenchmark("task_read", BM_TaskRead)->Threads(threads)->UseRealTime();
  // After the reads, although the inserts go to another project anyway.
  benchmark::RegisterBenchmark("task_insert", BM_TaskInsert)->Threads(threads)->UseRealTime();
  benchmark::RegisterBenchmark("check_password", BM_CheckPassword)->Threads(1)->UseRealTime();
  // Not a reference, a diagnosis: what all hardware threads hashing at once really give.
  benchmark::RegisterBenchmark("check_password_all", BM_CheckPassword)
      ->Threads(threads)
      ->UseRealTime();

  benchmark::RegisterBenchmark("metrics_record", BM_MetricsRecord)->Threads(threads)->UseRealTime();
  benchmark::RegisterBenchmark("login_throttle", BM_LoginThrottle)->Threads(threads)->UseRealTime();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  models::CloseDB();
  return 0;
}

// The operator's tools of the real binary: backup while the server writes, verify catching
// damage, restore into an empty data directory (and refusing a full one), check finding
// orphans and missing files and moving orphans aside, reset-password taking effect in the
// running server, --help, and the data directory setting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_support.h"
#include "support/files.h"

namespace tarnwell::testing::faults {
namespace {

namespace fs = std::filesystem;

// Goes to the server, to the tools and to Login, so all of them agree on the administrator's first
// password.
const std::string kPassword = "tools-admin-pw";
// Every server a test starts signs with this one key. That is why a token issued before a backup
// can still be accepted by a second server running on the restored directory. The tools are not
// given it.
const std::string kKey = "tools-signing-key-0123456789";

// Replaces the whole file. The stream closes on return, so a tool started afterwards sees the new
// bytes. Parent directories are not created, and a failed write goes unreported here.
void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// GoogleTest builds a new fixture object for each test, so directories and changes to env_ do not
// carry over from one test to the next. Servers are locals of the test bodies and are therefore
// gone before dir_ is destroyed.
class CliToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() / "data";
    env_ = {{"TARNWELL_DATA_DIR", data_.string()}, {"TARNWELL_ADMIN_PASSWORD", kPassword}};
  }

  // The data directory is a parameter because the restore test runs a second server on another
  // directory; everything else stays equal between the two.
  std::map<std::string, std::string> ServerEnv(const fs::path& data) {
    return {{"TARNWELL_DATA_DIR", data.string()},
            {"TARNWELL_ADMIN_PASSWORD", kPassword},
            {"TARNWELL_JWT_SECRET", kKey}};
  }

  // env_ is read at each call, so a test points the next tool at another data directory by
  // changing TARNWELL_DATA_DIR first. Tools run in dir_.path(), which is where a relative name
  // such as "bk" ends up.
  ToolRun Tool(const std::vector<std::string>& args, const std::string& input = "") {
    return RunTool(TARNWELL_BINARY, dir_.path(), args, env_, input);
  }

  // Logs in as the administrator; "" when refused.
  static std::string Login(uint16_t port, const std::string& password, long* status = nullptr) {
    // The password is pasted into the JSON unescaped, so it must not contain a quote or a
    // backslash.
    Reply r = Call(port, "POST", "/api/v1/auth/login",
                   R"({"email":"admin@tarnwell.local","password":")" + password + R"("})");
    // Set before the result is judged, so a caller can tell a 401 from any other reason for the
    // empty string.
    if (status != nullptr) *status = r.status;
    // The result is a complete header line that goes straight into the header list of Call.
    return r.status == 200 ? "Authorization: Bearer " + DataText(r.body, "token") : "";
  }

  ScratchDir dir_{"tools"};
  fs::path data_;
  std::map<std::string, std::string> env_;
};

TEST_F(CliToolsTest, HelpListsEveryCommandAndUnknownCommandsAreRefused) {
  ToolRun help = Tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"backup DEST", "restore SRC", "verify SRC", "check [--fix]",
                              "reset-password EMAIL [--stdin]", "TARNWELL_DATA_DIR"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command << "\n" << help.out;
  }
  ToolRun unknown = Tool({"frobnicate"});
  // Status 2 stands for a wrong command line: an unknown command, a missing argument or an unknown
  // option. The other tests expect 1 when a well-formed command finds a problem or refuses to act.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown command \"frobnicate\""), std::string::npos);
  EXPECT_EQ(Tool({"backup"}).status, 2);
  EXPECT_EQ(Tool({"check", "--force"}).status, 2);
}

TEST_F(CliToolsTest, DataDirectoryHoldsEverythingAndIsLogged) {
  ServerProcess server(TARNWELL_BINARY, dir_.path(), ServerEnv(data_));
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  const std::string auth = Login(server.port(), kPassword);
  ASSERT_FALSE(auth.empty());
  Reply p = Call(server.port(), "POST", "/api/v1/projects", R"({"name":"d"})", {auth});
  Upload u = FilePart("a.txt", "data dir bytes");
  Reply f =
      Call(server.port(), "POST", "/api/v1/projects/" + std::to_string(DataID(p.body)) + "/files",
           u.body, {auth, u.content_type});
  ASSERT_EQ(f.status, 201) << f.body;
  EXPECT_TRUE(fs::exists(data_ / "tarnwell.db"));
  // The file_path in the answer is relative to the data directory, so it has to be joined to data_
  // before reading.
  EXPECT_EQ(ReadFileBytes(data_ / DataText(f.body, "file_path")), "data dir bytes");
  // The server's working directory is the parent of data_, so a server that ignored the setting
  // would leave its database and uploads here, one level too high.
  EXPECT_FALSE(fs::exists(dir_.path() / "tarnwell.db")) << "the working directory was used";
  EXPECT_FALSE(fs::exists(dir_.path() / "uploads"));
  EXPECT_NE(server.Stderr().find("Data directory: " + fs::canonical(data_).string()),
            std::string::npos)
      << server.Stderr();
}

TEST_F(CliToolsTest, BackupWhileWritingVerifiesAndRestoresIntoAWorkingServer) {
  ServerProcess server(TARNWELL_BINARY, dir_.path(), ServerEnv(data_));
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  const uint16_t port = server.port();
  const std::string auth = Login(port, kPassword);
  ASSERT_FALSE(auth.empty());
  Reply p = Call(port, "POST", "/api/v1/projects", R"({"name":"b"})", {auth});
  const std::string base = "/api/v1/projects/" + std::to_string(DataID(p.body));
  std::map<std::string, std::string> uploaded;  // file path -> bytes
  for (int i = 0; i < 20; ++i) {
    // Each file gets its own content and size, so a mix-up shows: i = 0 gives 6 bytes, i = 1 gives
    // 5006 and i = 19 gives 95007.
    const std::string bytes = "file " + std::to_string(i) + std::string(i * 5000, 'x');
    Upload u = FilePart("f" + std::to_string(i) + ".bin", bytes);
    Reply f = Call(port, "POST", base + "/files", u.body, {auth, u.content_type});
    ASSERT_EQ(f.status, 201);
    uploaded[DataText(f.body, "file_path")] = bytes;
  }
  // Writers keep going through the whole backup.
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // The thread uses locals by reference and must be joined before the test returns. No ASSERT may
  // stand between here and the join: it would return early, and destroying a joinable std::thread
  // ends the whole test program.
  std::thread writer([&] {
    while (!stop) {
      Reply t = Call(port, "POST", base + "/tasks", R"({"title":"during backup"})", {auth});
      if (t.status == 201) ++written;
    }
  });
  ToolRun backup = Tool({"backup", "bk"});
  stop = true;
  writer.join();
  ASSERT_EQ(backup.status, 0) << backup.err;
  // Without one accepted task the backup would have run against an idle server and the test would
  // prove little. The writer adds tasks and no files, so the count of 20 stored files below stays
  // exact.
  EXPECT_GT(written.load(), 0);
  EXPECT_NE(backup.out.find("20 stored files"), std::string::npos) << backup.out;

  ToolRun verify = Tool({"verify", "bk"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  const std::string manifest = ReadFileBytes(dir_.path() / "bk" / "MANIFEST");
  EXPECT_NE(manifest.find(" tarnwell.db\n"), std::string::npos);
  for (const auto& [path, bytes] : uploaded) {
    // A manifest line ends in the size and the path, so the 5006-byte file must appear as " 5006 "
    // followed by its path and a newline. The database line above is matched by name alone,
    // because its size depends on how many tasks got in.
    EXPECT_NE(manifest.find(" " + std::to_string(bytes.size()) + " " + path + "\n"),
              std::string::npos)
        << path;
  }

  // Restore into a fresh directory and serve from it with the same key.
  const fs::path restored = dir_.path() / "restored";
  // Tool passes env_ on, so the restore now writes to the new directory while the first server
  // still runs on data_.
  env_["TARNWELL_DATA_DIR"] = restored.string();
  ToolRun restore = Tool({"restore", "bk"});
  ASSERT_EQ(restore.status, 0) << restore.err;
  server.Kill9();
  ServerProcess second(TARNWELL_BINARY, dir_.path(), ServerEnv(restored));
  err = second.Start();
  ASSERT_FALSE(err) << *err;
  // The token and the project id in base both come from the first server. A 200 therefore needs
  // the same signing key and the user and project rows restored under their old ids.
  Reply files = Call(second.port(), "GET", base + "/files", "", {auth});
  EXPECT_EQ(files.status, 200) << "the old token no longer works: " << files.body;
  for (const auto& [path, bytes] : uploaded) {
    EXPECT_EQ(ReadFileBytes(restored / path), bytes) << path;
  }
  auto integrity = Sqlite(restored / "tarnwell.db", "PRAGMA integrity_check");
  ASSERT_TRUE(integrity);
  EXPECT_EQ(*integrity, "ok\n");
  // The server has to be gone before the database bytes are recorded, or its own writes could make
  // the comparisons below fail.
  second.Kill9();

  // A second restore into the now full directory is refused and changes nothing ...
  const std::string db_before = ReadFileBytes(restored / "tarnwell.db");
  ToolRun refused = Tool({"restore", "bk"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("not empty"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFileBytes(restored / "tarnwell.db"), db_before);
  // ... unless told, and then what was there is moved aside, not deleted.
  ToolRun forced = Tool({"restore", "bk", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  bool aside = false;
  for (const auto& e : fs::directory_iterator(restored)) {
    if (e.path().filename().string().rfind("pre-restore-", 0) == 0) {
      // If several folders matched, the last one visited would decide the result; one forced
      // restore is expected to leave one.
      aside = ReadFileBytes(e.path() / "tarnwell.db") == db_before;
    }
  }
  EXPECT_TRUE(aside) << "the replaced database was not kept aside";
}

TEST_F(CliToolsTest, VerifyCatchesDamagedMissingAndExtraFiles) {
  ServerProcess server(TARNWELL_BINARY, dir_.path(), ServerEnv(data_));
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  const std::string auth = Login(server.port(), kPassword);
  Reply p = Call(server.port(), "POST", "/api/v1/projects", R"({"name":"v"})", {auth});
  Upload u = FilePart("v.txt", "verify me please");
  Reply f =
      Call(server.port(), "POST", "/api/v1/projects/" + std::to_string(DataID(p.body)) + "/files",
           u.body, {auth, u.content_type});
  ASSERT_EQ(f.status, 201);
  const std::string stored = DataText(f.body, "file_path");
  ASSERT_EQ(Tool({"backup", "bk"}).status, 0);
  const fs::path bk = dir_.path() / "bk";

  struct Case {
    const char* name;
    std::function<void()> damage;
    std::function<void()> repair;
    const char* expected;
  };
  // Both originals are saved before any damage is done. The lambdas below hold references to them,
  // so they must stay alive as long as the cases do.
  const std::string original = ReadFileBytes(bk / stored);
  const std::string manifest = ReadFileBytes(bk / "MANIFEST");
  // The first case keeps the length at 16 bytes, so only the hash can reveal it. The second cuts
  // the file from 16 bytes to 6, which the recorded size already contradicts.
  const std::vector<Case> cases = {
      {"same size, one byte changed", [&] { WriteBytes(bk / stored, "verify me pleasE"); },
       [&] { WriteBytes(bk / stored, original); }, "SHA-256 differs"},
      {"truncated", [&] { WriteBytes(bk / stored, "verify"); },
       [&] { WriteBytes(bk / stored, original); }, "the manifest says"},
      {"missing", [&] { fs::remove(bk / stored); }, [&] { WriteBytes(bk / stored, original); },
       "missing or unreadable"},
      {"extra file", [&] { WriteBytes(bk / "uploads" / "stray.bin", "?"); },
       [&] { fs::remove(bk / "uploads" / "stray.bin"); }, "not in the manifest"},
      {"no manifest", [&] { fs::remove(bk / "MANIFEST"); },
       [&] { WriteBytes(bk / "MANIFEST", manifest); }, "not a complete backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    ToolRun v = Tool({"verify", "bk"});
    // EXPECT rather than ASSERT, so that a failing case still reaches its repair and the next one
    // starts from an intact backup.
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.err.find(c.expected), std::string::npos) << v.err;
    // A backup that does not verify is never restored.
    env_["TARNWELL_DATA_DIR"] = (dir_.path() / "never").string();
    // The target directory does not exist yet, so the refusal cannot come from the rule about
    // directories that are not empty.
    EXPECT_EQ(Tool({"restore", "bk"}).status, 1);
    EXPECT_FALSE(fs::exists(dir_.path() / "never" / "tarnwell.db"));
    env_["TARNWELL_DATA_DIR"] = data_.string();
    c.repair();
    // Shows that the repair worked, so a failure in the next case belongs to that case's own
    // damage.
    EXPECT_EQ(Tool({"verify", "bk"}).status, 0);
  }
}

TEST_F(CliToolsTest, CheckReportsOrphansAndMissingFilesAndFixMovesOrphansAside) {
  ServerProcess server(TARNWELL_BINARY, dir_.path(), ServerEnv(data_));
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  const std::string auth = Login(server.port(), kPassword);
  Reply p = Call(server.port(), "POST", "/api/v1/projects", R"({"name":"c"})", {auth});
  const std::string base = "/api/v1/projects/" + std::to_string(DataID(p.body)) + "/files";
  std::vector<std::string> paths;
  for (const char* name : {"keep.txt", "lost.txt"}) {
    Upload u = FilePart(name, std::string("bytes of ") + name);
    Reply f = Call(server.port(), "POST", base, u.body, {auth, u.content_type});
    ASSERT_EQ(f.status, 201);
    paths.push_back(DataText(f.body, "file_path"));
  }
  // The starting point: with both files and records in place check exits with 0, so the findings
  // below come from the changes made next.
  ToolRun clean = Tool({"check"});
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_NE(clean.out.find("database integrity: ok"), std::string::npos);

  fs::remove(data_ / paths[1]);  // a record whose file is gone
  // What a crash between storing a file and inserting its record leaves: one old, one
  // that may still be getting its record.
  WriteBytes(data_ / "uploads" / "old-orphan.bin", "orphan bytes");
  // Age is what separates the two orphans. A file two hours old is moved by --fix, while one
  // written just now is reported but left alone, since its record may still be on the way.
  fs::last_write_time(data_ / "uploads" / "old-orphan.bin",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  WriteBytes(data_ / "uploads" / "new-orphan.bin", "fresh");

  ToolRun report = Tool({"check"});
  EXPECT_EQ(report.status, 1);
  EXPECT_NE(report.out.find("names " + paths[1] + ", which is not there"), std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("stored file with no record: uploads/old-orphan.bin"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("uploads/new-orphan.bin"), std::string::npos) << report.out;
  EXPECT_TRUE(fs::exists(data_ / "uploads" / "old-orphan.bin")) << "check without --fix moved";

  ToolRun fix = Tool({"check", "--fix"});
  EXPECT_EQ(fix.status, 1) << "a missing file and a fresh orphan remain: " << fix.out;
  EXPECT_FALSE(fs::exists(data_ / "uploads" / "old-orphan.bin"));
  EXPECT_TRUE(fs::exists(data_ / "uploads" / "new-orphan.bin")) << "a fresh file was moved";
  EXPECT_TRUE(fs::exists(data_ / paths[0])) << "a file with a record was moved";
  bool moved = false;
  for (const auto& e : fs::directory_iterator(data_)) {
    if (e.path().filename().string().rfind("orphans-", 0) == 0) {
      // The orphan keeps its relative path inside the folder, uploads/old-orphan.bin, and its
      // bytes are compared to show it was moved intact.
      moved = ReadFileBytes(e.path() / "uploads" / "old-orphan.bin") == "orphan bytes";
    }
  }
  EXPECT_TRUE(moved) << "the orphan is not in the dated folder";
  // The server still serves the file that has its record.
  Reply list = Call(server.port(), "GET", base, "", {auth});
  EXPECT_EQ(list.status, 200);
}

TEST_F(CliToolsTest, ResetPasswordTakesEffectInTheRunningServer) {
  ServerProcess server(TARNWELL_BINARY, dir_.path(), ServerEnv(data_));
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  const uint16_t port = server.port();
  // The old password has to work first, otherwise its refusal after the reset would prove nothing.
  ASSERT_FALSE(Login(port, kPassword).empty());

  // The input ends in a newline, yet the login below succeeds without one, so the line end is not
  // part of the password.
  ToolRun typed = Tool({"reset-password", "admin@tarnwell.local", "--stdin"}, "typed-secret-1\n");
  ASSERT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(typed.out.find("typed-secret-1"), std::string::npos) << "a typed password was echoed";
  long status = 0;
  EXPECT_TRUE(Login(port, kPassword, &status).empty());
  EXPECT_EQ(status, 401);
  EXPECT_FALSE(Login(port, "typed-secret-1").empty());

  // Without --stdin the tool makes up a password and prints it as the single line of standard
  // output, which is used below to log in. The server is not restarted between the resets.
  ToolRun random = Tool({"reset-password", "admin@tarnwell.local"});
  ASSERT_EQ(random.status, 0) << random.err;
  const auto lines = Lines(random.out);
  ASSERT_EQ(lines.size(), 1u) << random.out;
  EXPECT_EQ(lines[0].size(), 20u);
  EXPECT_FALSE(Login(port, lines[0]).empty());
  EXPECT_TRUE(Login(port, "typed-secret-1").empty());

  ToolRun nobody = Tool({"reset-password", "nobody@example.com", "--stdin"}, "whatever1\n");
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.err.find("no account with the e-mail nobody@example.com"), std::string::npos);
  // The store logs the failed lookup, but on standard error: standard output is the tool's.
  EXPECT_EQ(nobody.out, "");
  EXPECT_NE(nobody.err.find("record not found"), std::string::npos);
  // Three characters are too few. The login that follows uses the random password, which must
  // still be the current one.
  ToolRun short_one = Tool({"reset-password", "admin@tarnwell.local", "--stdin"}, "abc\n");
  EXPECT_EQ(short_one.status, 1);
  EXPECT_FALSE(Login(port, lines[0]).empty()) << "a refused reset changed the password";
}

}  // namespace
}  // namespace tarnwell::testing::faults

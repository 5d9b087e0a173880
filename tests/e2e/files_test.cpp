// Files of a project over HTTP: upload, list, download, delete, with the bytes on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Ten mebibytes, 10 * 1024 * 1024. It has to equal the server's own limit: a file of exactly this
// many bytes must be stored and one a single byte longer refused.
constexpr uint64_t kLimit = 10485760;

// Every byte value, so that no transformation of the content can go unnoticed.
std::string AllBytes(size_t repeat) {
  std::string out;
  for (size_t r = 0; r < repeat; ++r) {
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    // The byte at offset i of the result is i % 256, which the range test relies on.
    for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
  }
  return out;
}

// Two users, each with a project of their own: Alice has Alpha, which the helpers use by default,
// and Bob has Beta, which stands for everything outside it. Uploads land under the fixture's work
// directory, so tests can compare an answer with the bytes and modes on disk.
class FilesTest : public ServerFixture {
 protected:
  void SetUp() override {
    // A mask that leaves group write open, so that modes asked for as 0755/0666 differ from
    // 0777 and from a temp file's private 0600 after masking.
    previous_umask_ = ::umask(002);
    // Runs after the mask is set, so whatever the base set-up creates falls under it too. With
    // 002, 0755 stays 0755 while 0777 would become 0775, and 0666 becomes 0664 while a private
    // 0600 stays as it is.
    ServerFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // inserts below would run against a fixture that is not ready.
    if (HasFatalFailure()) return;
    alice_ = InsertUser("alice@example.com");
    bob_ = InsertUser("bob@example.com");
    project_ = InsertProject("Alpha", alice_.ID);
    other_project_ = InsertProject("Beta", bob_.ID);
    alice_auth_ = BearerFor(alice_, settings_.signing_key);
    bob_auth_ = BearerFor(bob_, settings_.signing_key);
  }

  void TearDown() override {
    // The base goes first so that the mask stays in force until its teardown is over. GoogleTest
    // calls TearDown even after a failed SetUp, and the saved mask is valid then because SetUp
    // stores it before anything can fail.
    ServerFixture::TearDown();
    ::umask(previous_umask_);
  }

  static std::string FilesPath(uint64_t project_id) {
    return "/api/v1/projects/" + std::to_string(project_id) + "/files";
  }
  std::string FilesPath() const { return FilesPath(project_.ID); }
  // The id goes into the path as text, unchecked, so tests can pass malformed ones such as "abc"
  // or an id with a leading zero.
  std::string FilePath(const std::string& file_id) const { return FilesPath() + "/" + file_id; }

  // Into `project_id` (default: Alice's project) as its owner unless `auth` names another.
  HttpResult UploadForm(const std::vector<FormPart>& parts, uint64_t project_id = 0,
                        const std::string& query = "", std::string auth = "") {
    MultipartBody form = BuildMultipart(parts);
    // Zero means "not given" and selects Alice's project.
    const uint64_t id = project_id != 0 ? project_id : project_.ID;
    // An empty `auth` is replaced by the token of the project's owner, so this helper cannot send
    // a request without credentials. A test that wants someone else to upload must pass that
    // user's header.
    if (auth.empty()) auth = id == other_project_.ID ? bob_auth_ : alice_auth_;
    // Body and content type must come from the same MultipartBody, since the header names the
    // boundary that separates the parts in the body.
    return Post(FilesPath(id) + query, form.body, {auth, "Content-Type: " + form.content_type});
  }

  // A `content_type` of nullopt leaves the part without a Content-Type, which is a different case
  // from an empty one.
  HttpResult Upload(const std::string& file_name, const std::string& data,
                    std::optional<std::string> content_type = "text/plain",
                    uint64_t project_id = 0) {
    // The last field of a part is raw text added to its Content-Disposition; it is empty here and
    // carries the extended file name in the control character test.
    return UploadForm({{"file", data, file_name, std::move(content_type), ""}}, project_id);
  }

  // Uploads and returns the answer's record; a failed upload fails the test.
  Json UploadOk(const std::string& file_name, const std::string& data, uint64_t project_id = 0) {
    HttpResult r = Upload(file_name, data, "text/plain", project_id);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the caller still gets a Json, so the checks that follow it
    // may fail as well.
    EXPECT_EQ(r.status, 201) << r.body;
    return Json::Parse(r.body)["data"];
  }

  static void ExpectError(const HttpResult& r, long status, const std::string& error) {
    EXPECT_EQ(r.status, status) << r.body;
    Json body = Json::Parse(r.body);
    EXPECT_EQ(body["success"].Bool(), false) << r.body;
    EXPECT_EQ(body["error"].Str(), error) << r.body;
  }

  // Answers give `file_path` relative to the work directory, as "uploads/<name>", so joining it to
  // work_dir() leads to the same place as this directory plus `file_name`.
  fs::path UploadDir() const { return work_dir() / "uploads"; }

  models::User alice_, bob_;
  models::Project project_, other_project_;
  // Complete header lines rather than bare tokens: the raw request below places one directly
  // between two line ends.
  std::string alice_auth_, bob_auth_;
  // The umask belongs to the whole process, so one left changed would carry over into later tests
  // in the same binary.
  mode_t previous_umask_ = 0;
};

TEST_F(FilesTest, SizeLimitIsTenMebibytesAndARefusalLeavesNoTrace) {
  const fs::path spool = work_dir() / "spool";
  fs::create_directory(spool);
  // Temporary files go to a directory of the test's own, so a spooled body left behind shows up as
  // an entry there.
  ScopedEnv tmpdir("TMPDIR", spool.string());

  // Refused before the upload directory exists: it is not even created.
  ExpectError(Upload("big.bin", std::string(kLimit + 1, 'x')), 400,
              "File size too large (max 10MB)");
  EXPECT_FALSE(fs::exists(UploadDir()));
  EXPECT_THAT(DirEntries(spool), IsEmpty());

  // Exactly the limit is accepted, and that first upload creates the directory.
  std::string exact(kLimit, '\0');
  // Within a 4096-byte block the value steps by 7, and each block starts one higher than the last:
  // offset 0 holds 0, offset 4096 holds 28672 + 1, which is 1 as a byte. Blocks swapped or
  // repeated within a mebibyte therefore change the content; a constant fill would hide that.
  for (size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<char>(i * 7 + i / 4096);
  Json record = UploadOk("exact.bin", exact);
  EXPECT_EQ(record["file_size"].Str(), std::to_string(kLimit));
  ASSERT_TRUE(fs::is_directory(UploadDir()));
  EXPECT_EQ(PermissionBits(UploadDir()), 0755 & ~CurrentUmask());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both ten-mebibyte strings on a
  // mismatch.
  EXPECT_TRUE(ReadFileBytes(work_dir() / record["file_path"].Str()) == exact);
  EXPECT_THAT(DirEntries(spool), IsEmpty());

  // Refused with the directory present: it stays as it was.
  const std::vector<std::string> before = DirEntries(UploadDir());
  ExpectError(Upload("big.bin", std::string(kLimit + 1, 'y')), 400,
              "File size too large (max 10MB)");
  EXPECT_EQ(DirEntries(UploadDir()), before);
  EXPECT_THAT(DirEntries(spool), IsEmpty());

  HttpResult list = Get(FilesPath(), {alice_auth_});
  // The one record is exact.bin, so neither refused upload left a row in the database.
  EXPECT_EQ(Json::Parse(list.body)["data"].size(), 1u) << list.body;
}

TEST_F(FilesTest, DeclaredBodyOverTheRouteLimitIsRefusedWithoutReadingIt) {
  // The body is never sent: the answer must come (and the connection close) without it.
  const std::string head = "POST " + FilesPath() + " HTTP/1.1\r\nHost: localhost\r\n" +
                           alice_auth_ +
                           "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                           "Content-Length: " +
                           std::to_string(kLimit + (1 << 20) + 1) + "\r\n\r\n";
  // The head declares 10485760 + 1048576 + 1 = 11534337 bytes, one more than a mebibyte above the
  // file limit. That mebibyte leaves room for the multipart framing around a file of the full
  // size.
  const std::string answer = RawExchange(head);
  ASSERT_THAT(answer, ::testing::StartsWith("HTTP/1.1 400 "));
  EXPECT_THAT(answer, HasSubstr("\r\nConnection: close\r\n"));
  const size_t body_at = answer.find("\r\n\r\n");
  // Must be fatal: npos + 4 wraps round to 3, and the parse below would then start inside the
  // status line.
  ASSERT_NE(body_at, std::string::npos);
  Json body = Json::Parse(answer.substr(body_at + 4));
  EXPECT_EQ(body["error"].Str(), "File size too large (max 10MB)");
  EXPECT_FALSE(fs::exists(UploadDir()));
}

TEST_F(FilesTest, StoredNameIsAUuidWithTheClientsExtension) {
  struct Case {
    std::string client_name;
    std::string original_name;
    std::string extension;
    std::string data;
  };
  // The extension runs from the last dot to the end and keeps its case: "archive.tar.gz" gives
  // ".gz", ".profile" counts as extension from its first character, "trailing." gives a lone dot
  // and "README" gives nothing. Directories in the client's name are dropped before it is
  // recorded.
  const std::vector<Case> cases = {
      {"photo.JPG", "photo.JPG", ".JPG", "jpeg-ish"},
      {"photo.JPG", "photo.JPG", ".JPG", "jpeg-ish"},  // same file again: its own stored name
      {"README", "README", "", "read me"},
      {"dir/sub/notes.txt", "notes.txt", ".txt", AllBytes(3)},
      {"report.final.PDF", "report.final.PDF", ".PDF", "%PDF"},
      {"archive.tar.gz", "archive.tar.gz", ".gz", "gz"},
      {".profile", ".profile", ".profile", "export X=1"},
      {"trailing.", "trailing.", ".", "dot"},
      {"empty.txt", "empty.txt", ".txt", ""},
  };
  // 0666 under the mask 002 is 0664, so a stored file that kept a temporary file's 0600 would fail
  // the check below.
  const mode_t file_mode = 0666 & ~CurrentUmask();
  std::set<std::string> stored_names;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.client_name);
    HttpResult r = Upload(tc.client_name, tc.data);
    ASSERT_EQ(r.status, 201) << r.body;
    Json body = Json::Parse(r.body);
    EXPECT_EQ(body["message"].Str(), "File uploaded successfully");
    const Json file = body["data"];

    const std::string name = file["file_name"].Str();
    // Version 4 shows in the leading 4 of the third group, and the variant in the 8, 9, a or b
    // that leads the fourth. The text is 32 hex digits and 4 hyphens, hence the 36 used below.
    static const std::regex kUuidV4(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // Fatal because substr(36) throws on a name shorter than that.
    ASSERT_GE(name.size(), 36u);
    EXPECT_TRUE(std::regex_match(name.substr(0, 36), kUuidV4)) << name;
    EXPECT_EQ(name.substr(36), tc.extension);
    stored_names.insert(name);

    EXPECT_EQ(file["original_name"].Str(), tc.original_name);
    EXPECT_EQ(file["file_path"].Str(), "uploads/" + name);
    EXPECT_EQ(file["file_size"].Str(), std::to_string(tc.data.size()));
    EXPECT_EQ(file["description"].Str(), "");
    EXPECT_EQ(file["uploaded_by_id"].Str(), std::to_string(alice_.ID));
    EXPECT_EQ(file["project_id"].Str(), std::to_string(project_.ID));
    // No task was sent, so both the id and the loaded record must be null.
    EXPECT_TRUE(file["task_id"].IsNull());
    EXPECT_TRUE(file["task"].IsNull());
    EXPECT_EQ(file["uploaded_by"]["email"].Str(), "alice@example.com");
    EXPECT_EQ(file["project"]["name"].Str(), "Alpha");

    const fs::path stored = UploadDir() / name;
    EXPECT_TRUE(ReadFileBytes(stored) == tc.data);
    EXPECT_EQ(PermissionBits(stored), file_mode);
  }
  // A set drops duplicates, so equal sizes prove that each upload got a name of its own, including
  // the two of photo.JPG.
  EXPECT_EQ(stored_names.size(), cases.size());
  // Counts the directory itself, so a stray temporary file beside the stored ones would be
  // noticed.
  EXPECT_EQ(DirEntries(UploadDir()).size(), cases.size());
}

TEST_F(FilesTest, SpoolOnAnotherFileSystemIsCopiedIntoPlace) {
  std::error_code ec;
  struct stat shm {
  }, work{};
  // A rename cannot cross file systems, and differing device numbers are what force the copy.
  // Where /dev/shm is absent or on the same device, the test would prove nothing and is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(work_dir().c_str(), &work) != 0 ||
      shm.st_dev == work.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // A writable array, because mkdtemp replaces the X's in place with the name it picked.
  char tmpl[] = "/dev/shm/tarnwell-files-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path spool = tmpl;
  {
    // The inner block restores TMPDIR before the directory it names is removed.
    ScopedEnv tmpdir("TMPDIR", spool.string());
    const std::string data = AllBytes(40);
    Json file = UploadOk("copied.bin", data);
    const fs::path stored = work_dir() / file["file_path"].Str();
    EXPECT_TRUE(ReadFileBytes(stored) == data);
    // A copy makes a new file, so its mode has to come out the same as on the rename path.
    EXPECT_EQ(PermissionBits(stored), 0666 & ~CurrentUmask());
    EXPECT_THAT(DirEntries(spool), IsEmpty());
  }
  // The error_code overload keeps a failed clean-up from throwing out of the test.
  fs::remove_all(spool, ec);
}

TEST_F(FilesTest, MimeTypeIsTheClientsWord) {
  struct Case {
    std::optional<std::string> sent;
    std::string stored;
  };
  // An absent type and an empty one both fall back to application/octet-stream. Anything else is
  // stored word for word, parameters included, without a look at the content.
  const std::vector<Case> cases = {
      {std::nullopt, "application/octet-stream"},
      {"", "application/octet-stream"},
      {"image/png", "image/png"},  // the content below is no PNG
      {"text/csv; charset=utf-8", "text/csv; charset=utf-8"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.sent.value_or("<absent>"));
    HttpResult r = Upload("data.bin", "plain text, not an image", tc.sent);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(Json::Parse(r.body)["data"]["mime_type"].Str(), tc.stored);
  }
}

TEST_F(FilesTest, TaskIdIsStoredOnlyWhenItIsAThirtyTwoBitDecimal) {
  const models::Task own_task = InsertTask("Own", project_.ID, alice_.ID);
  const models::Task foreign_task = InsertTask("Foreign", other_project_.ID, bob_.ID);
  struct Case {
    std::optional<std::string> form_value;
    std::string query;
    std::optional<uint64_t> stored;
    std::string loaded_title;  // "" when "task" is null
  };
  // Only plain digits up to 4294967295 count: a sign, a space or one more than that maximum gives
  // null, yet the upload still succeeds. Leading zeros are accepted, and a task_id in the query is
  // ignored. The bare 7 relies on no task having that id.
  const std::vector<Case> cases = {
      {"abc", "", std::nullopt, ""},
      {"-1", "", std::nullopt, ""},
      {"+7", "", std::nullopt, ""},
      {" 7", "", std::nullopt, ""},
      {"7 ", "", std::nullopt, ""},
      {"4294967296", "", std::nullopt, ""},
      {"", "", std::nullopt, ""},
      {std::nullopt, "?task_id=" + std::to_string(own_task.ID), std::nullopt, ""},
      {"7", "", 7, ""},  // no such task: stored all the same
      {"4294967295", "", 4294967295u, ""},
      {"00" + std::to_string(own_task.ID), "", own_task.ID, "Own"},
      {std::to_string(foreign_task.ID), "", foreign_task.ID, "Foreign"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE("task_id " + tc.form_value.value_or("<absent>") + " query " + tc.query);
    std::vector<FormPart> parts;
    // A case without a form value sends no task_id part at all, unlike the one that sends an empty
    // value.
    if (tc.form_value) parts.push_back({"task_id", *tc.form_value, std::nullopt, std::nullopt, ""});
    parts.push_back({"file", "bytes", "t.txt", "text/plain", ""});
    HttpResult r = UploadForm(parts, 0, tc.query);
    ASSERT_EQ(r.status, 201) << r.body;
    Json body = Json::Parse(r.body);
    const Json file = body["data"];
    if (tc.stored) {
      EXPECT_EQ(file["task_id"].Str(), std::to_string(*tc.stored));
    } else {
      EXPECT_TRUE(file["task_id"].IsNull()) << r.body;
    }
    // Checked apart from the id, since an id without a matching task is stored while its "task"
    // stays null.
    if (tc.loaded_title.empty()) {
      EXPECT_TRUE(file["task"].IsNull()) << r.body;
    } else {
      EXPECT_EQ(file["task"]["title"].Str(), tc.loaded_title);
    }
  }
}

TEST_F(FilesTest, BodyWithoutAFilePartIsRefused) {
  struct Case {
    std::string label;
    std::string content_type;  // "" sends none
    std::string body;
  };
  const MultipartBody value_only =
      BuildMultipart({{"task_id", "3", std::nullopt, std::nullopt, ""}});
  const MultipartBody other_name = BuildMultipart({{"upload", "x", "a.txt", "text/plain", ""}});
  const MultipartBody value_named_file =
      BuildMultipart({{"file", "x", std::nullopt, std::nullopt, ""}});
  MultipartBody unterminated = BuildMultipart({{"file", "x", "a.txt", "text/plain", ""}});
  // Cutting 40 bytes off the end takes the closing delimiter away, so the body stops in the middle
  // of the form. The body must be longer than that, because the subtraction is unsigned.
  unterminated.body.resize(unterminated.body.size() - 40);
  const std::vector<Case> cases = {
      {"json", "application/json", R"({"file":"x.txt","task_id":1})"},
      {"no content type", "", "file=x"},
      {"form without boundary", "multipart/form-data", value_only.body},
      {"only a value", value_only.content_type, value_only.body},
      {"file under another name", other_name.content_type, other_name.body},
      {"plain value named file", value_named_file.content_type, value_named_file.body},
      {"cut off before the closing delimiter", unterminated.content_type, unterminated.body},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.label);
    std::vector<std::string> headers = {alice_auth_};
    // A header name with nothing after the colon tells the request helper to send no such header.
    headers.push_back(tc.content_type.empty() ? "Content-Type:"
                                              : "Content-Type: " + tc.content_type);
    ExpectError(Post(FilesPath(), tc.body, headers), 400, "No file provided");
  }
  // Checked once after the loop, since one case that created the directory would be enough to fail
  // it.
  EXPECT_FALSE(fs::exists(UploadDir()));
}

TEST_F(FilesTest, UploadDirectoryThatCannotBeMadeIsAServerError) {
  const fs::path spool = work_dir() / "spool";
  fs::create_directory(spool);
  ScopedEnv tmpdir("TMPDIR", spool.string());
  { std::ofstream(UploadDir()) << "a plain file where the directory belongs"; }
  // A plain file already holds the directory's name, so creating the directory fails whatever
  // rights the test runs with.
  ExpectError(Upload("a.txt", "abc"), 500, "Failed to create upload directory");
  // The failure must also clear whatever was spooled for the upload, and the list below shows that
  // no record was written.
  EXPECT_THAT(DirEntries(spool), IsEmpty());
  HttpResult list = Get(FilesPath(), {alice_auth_});
  EXPECT_THAT(Json::Parse(list.body)["data"].Items(), IsEmpty());
}

TEST_F(FilesTest, ListHoldsTheProjectsFilesNewestFirst) {
  HttpResult empty = Get(FilesPath(), {alice_auth_});
  ASSERT_EQ(empty.status, 200) << empty.body;
  {
    Json body = Json::Parse(empty.body);
    EXPECT_EQ(body["message"].Str(), "Files retrieved successfully");
    // A project without files must answer with an empty array; a null would break clients that
    // iterate over it.
    EXPECT_TRUE(body["data"].IsArray()) << empty.body;
    EXPECT_THAT(body["data"].Items(), IsEmpty());
  }

  const models::Task task = InsertTask("Design", project_.ID, alice_.ID);
  std::vector<std::string> ids;
  ids.push_back(UploadOk("first.txt", "1")["id"].Str());
  // Uploaded between the project's own files and left out of `ids`, so a list that ignored the
  // project would return four items.
  UploadOk("elsewhere.txt", "x", other_project_.ID);
  {
    HttpResult r = UploadForm({{"task_id", std::to_string(task.ID), std::nullopt, std::nullopt, ""},
                               {"file", "2", "second.txt", std::nullopt, ""}});
    ASSERT_EQ(r.status, 201) << r.body;
    ids.push_back(Json::Parse(r.body)["data"]["id"].Str());
  }
  ids.push_back(UploadOk("third.txt", "3")["id"].Str());

  HttpResult list = Get(FilesPath(), {alice_auth_});
  ASSERT_EQ(list.status, 200) << list.body;
  Json body = Json::Parse(list.body);
  const Json items = body["data"];
  ASSERT_EQ(items.size(), 3u) << list.body;
  // `ids` runs from oldest to newest, so the newest file, ids[2], has to come first.
  EXPECT_EQ(items[0]["id"].Str(), ids[2]);
  EXPECT_EQ(items[1]["id"].Str(), ids[1]);
  EXPECT_EQ(items[2]["id"].Str(), ids[0]);
  for (const Json& item : items.Items()) {
    EXPECT_EQ(item["uploaded_by"]["email"].Str(), "alice@example.com");
    EXPECT_EQ(item["project"]["name"].Str(), "Alpha");
    // One level only: the loaded project's own associations are not.
    EXPECT_TRUE(item["project"]["members"].IsNull());
  }
  EXPECT_EQ(items[1]["task"]["title"].Str(), "Design");
  EXPECT_TRUE(items[0]["task"].IsNull());
}

TEST_F(FilesTest, DownloadSendsTheExactBytesAsAnAttachment) {
  const std::string data = AllBytes(20);
  Json file = UploadOk("my report (v2).txt", data);
  const std::string id = file["id"].Str();

  // The id is read as a number, so a leading zero leads to the same file.
  for (const std::string& path_id : {id, "0" + id}) {
    SCOPED_TRACE(path_id);
    HttpResult r = Get(FilePath(path_id), {alice_auth_});
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(r.Header("Content-Description"), "File Transfer");
    EXPECT_EQ(r.Header("Content-Transfer-Encoding"), "binary");
    // The name is sent without quotes, spaces and parentheses included.
    EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=my report (v2).txt");
    EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(data.size()));
    EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
    EXPECT_FALSE(r.Header("Last-Modified").empty());
    EXPECT_TRUE(r.body == data);
  }

  // Both ends of a range are inclusive, so 250-261 is 12 bytes out of 20 * 256 = 5120. The span
  // crosses the wrap in the data: 250 to 255, then 0 to 5.
  HttpResult range = Get(FilePath(id), {alice_auth_, "Range: bytes=250-261"});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.Header("Content-Range"), "bytes 250-261/" + std::to_string(data.size()));
  EXPECT_TRUE(range.body == data.substr(250, 12));
  EXPECT_EQ(range.Header("Content-Disposition"), "attachment; filename=my report (v2).txt");
}

TEST_F(FilesTest, ControlCharactersInTheNameCannotBreakTheDispositionHeader) {
  // The extended form lets a client put any byte into the name, CR and LF included.
  HttpResult r = UploadForm({{"file", "evil", std::nullopt, std::nullopt,
                              "; filename*=UTF-8''evil%0D%0ASet-Cookie%3A%20a%3D1%09%7F%01.txt"}});
  ASSERT_EQ(r.status, 201) << r.body;
  Json file = Json::Parse(r.body)["data"];
  // The record keeps the decoded name unchanged, control characters included; they are replaced
  // only when the download header is built.
  EXPECT_EQ(file["original_name"].Str(), "evil\r\nSet-Cookie: a=1\t\x7f\x01.txt");

  HttpResult download = Get(FilePath(file["id"].Str()), {alice_auth_});
  ASSERT_EQ(download.status, 200);
  // Each control character becomes one underscore: CR and LF give the first two, and tab, 0x7F and
  // 0x01 the last three. Printable characters such as the colon and the equals sign stay.
  EXPECT_EQ(download.Header("Content-Disposition"),
            "attachment; filename=evil__Set-Cookie: a=1___.txt");
  EXPECT_FALSE(download.HasHeader("Set-Cookie"));
  EXPECT_EQ(download.body, "evil");
}

TEST_F(FilesTest, FilesOutsideTheProjectOrDeletedAreNotFound) {
  const std::string foreign = UploadOk("bob.txt", "bob's", other_project_.ID)["id"].Str();
  const std::string deleted = UploadOk("gone.txt", "gone")["id"].Str();
  ASSERT_EQ(Delete(FilePath(deleted), {alice_auth_}).status, 200);

  // `foreign + "abc"` makes sure that digits followed by letters are not read as the number in
  // front. The literals are wrapped in std::string because the element type of a braced list is
  // deduced only when all its elements share one type.
  for (const std::string& id :
       {foreign, deleted, std::string("abc"), foreign + "abc", std::string("999")}) {
    SCOPED_TRACE(id);
    ExpectError(Get(FilePath(id), {alice_auth_}), 404, "File not found");
    ExpectError(Delete(FilePath(id), {alice_auth_}), 404, "File not found");
  }
  // The refused delete did not touch the other project's file.
  HttpResult own = Get(FilesPath(other_project_.ID) + "/" + foreign, {bob_auth_});
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.body, "bob's");
}

TEST_F(FilesTest, DeleteRemovesTheStoredFileThenTheRecord) {
  Json file = UploadOk("notes.txt", "notes");
  const std::string id = file["id"].Str();
  const fs::path stored = work_dir() / file["file_path"].Str();
  ASSERT_TRUE(fs::exists(stored));

  std::string out;
  HttpResult r;
  {
    // Captures standard output only within this block, so the expectations after it report to the
    // real one. The text must be taken before the capture ends.
    CaptureFd capture(1);
    r = Delete(FilePath(id), {alice_auth_});
    out = capture.Text();
  }
  EXPECT_EQ(r.status, 200) << r.body;
  Json body = Json::Parse(r.body);
  EXPECT_EQ(body["success"].Bool(), true);
  EXPECT_EQ(body["message"].Str(), "File deleted successfully");
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Failed to delete file from disk")));

  ExpectError(Delete(FilePath(id), {alice_auth_}), 404, "File not found");
  ExpectError(Get(FilePath(id), {alice_auth_}), 404, "File not found");
  HttpResult list = Get(FilesPath(), {alice_auth_});
  EXPECT_THAT(Json::Parse(list.body)["data"].Items(), IsEmpty());
}

TEST_F(FilesTest, StoredFileRemovedByHandIsMissingOnDiskAndStillDeletable) {
  // Bob's upload: anyone the project admits may delete any of its files.
  models::ProjectMember membership;
  // Bob does not own Alpha, so he needs this membership before the project admits his upload.
  membership.ProjectID = project_.ID;
  membership.UserID = bob_.ID;
  membership.Role = "member";
  ASSERT_TRUE(models::Insert(membership).ok());
  // The token is passed explicitly because the helper would otherwise act as Alice for this
  // project.
  HttpResult up = UploadForm({{"file", "x", "lost.txt", std::nullopt, ""}}, 0, "", bob_auth_);
  ASSERT_EQ(up.status, 201) << up.body;
  Json file = Json::Parse(up.body)["data"];
  const std::string id = file["id"].Str();
  // Kept relative, as the answer gives it, because the log line checked below names the file in
  // that form.
  const std::string file_path = file["file_path"].Str();
  ASSERT_TRUE(fs::exists(work_dir() / file_path));
  LoseUploadByHand(file["file_name"].Str());

  // The record still exists, so the message differs from the plain "File not found" of an unknown
  // id.
  ExpectError(Get(FilePath(id), {alice_auth_}), 404, "File not found on disk");

  std::string out;
  HttpResult r;
  {
    CaptureFd capture(1);
    r = Delete(FilePath(id), {alice_auth_});
    out = capture.Text();
  }
  EXPECT_EQ(r.status, 200) << r.body;
  // A stored file that is already gone does not stop the delete: the client sees success and the
  // record goes.
  EXPECT_EQ(Json::Parse(r.body)["message"].Str(), "File deleted successfully");
  // An object store reports no failure for an object already gone, so only the local store
  // has a failure to log.
  if (!remote_uploads()) {
    EXPECT_THAT(out, HasSubstr("Failed to delete file from disk: remove " + file_path +
                               ": no such file or directory\n"));
  }

  // A second delete finds no record, which proves the first one removed it although the file was
  // missing.
  ExpectError(Delete(FilePath(id), {alice_auth_}), 404, "File not found");
}

}  // namespace
}  // namespace tarnwell::testing

#include "web/multipart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace tarnwell::web {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

using tarnwell::testing::ReadFileBytes;

// What a parsed form holds, in a form that compares and prints.
struct Summary {
  bool ok = false;
  std::vector<std::pair<std::string, std::string>> values;  // looked up by name
  std::vector<std::string> files;  // form name | file name | type | size | content

  bool operator==(const Summary&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Summary& s) {
  os << (s.ok ? "ok" : "not ok");
  for (const auto& [k, v] : s.values) os << " [" << k << "=" << v << "]";
  for (const auto& f : s.files) os << " {" << f << "}";
  return os;
}

std::string Describe(const FilePart& f) {
  return f.form_name + "|" + f.file_name + "|" + f.content_type + "|" + std::to_string(f.size) +
         "|" + ReadFileBytes(f.temp_path);
}

std::unique_ptr<MultipartForm> Feed(std::string_view content_type, std::string_view body,
                                    size_t chunk, bool complete = true) {
  auto form = MultipartForm::FromContentType(content_type);
  if (!form) return nullptr;
  for (size_t at = 0; at < body.size(); at += chunk) {
    EXPECT_TRUE(form->Write(body.substr(at, chunk)));
  }
  form->Finish(complete);
  return form;
}

Summary Summarise(const MultipartForm& form, const std::vector<std::string>& names) {
  Summary s;
  s.ok = form.ok();
  for (const auto& n : names) {
    if (auto v = form.Value(n)) s.values.emplace_back(n, std::string(*v));
  }
  for (const auto& f : form.files()) s.files.push_back(Describe(f));
  return s;
}

// Every test gets its own temp directory, so leftovers can be counted.
class MultipartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "multipart_XXXXXX";
    base_ = ::mkdtemp(tmpl.data());
    spool_ = base_ / "spool";
    fs::create_directory(spool_);
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_tmpdir_ = old;
    ::setenv("TMPDIR", spool_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  size_t Spooled() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(spool_), fs::directory_iterator()));
  }

  fs::path base_;
  fs::path spool_;
  std::optional<std::string> old_tmpdir_;
};

std::string FilePartText(std::string_view name, std::string_view file_name, std::string_view data,
                         std::string_view type = "text/plain") {
  std::string out = "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
                    "\"; filename=\"" + std::string(file_name) + "\"\r\n";
  if (!type.empty()) out += "Content-Type: " + std::string(type) + "\r\n";
  return out + "\r\n" + std::string(data) + "\r\n";
}

std::string ValuePartText(std::string_view name, std::string_view value) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
         std::string(value) + "\r\n";
}

struct BodyCase {
  std::string name;
  std::string content_type;
  std::string body;
  Summary expected;
};

const std::string kTricky =
    "line\r\n--XyZX not a delimiter\r\n--XyZ-ish\r\n--\r\n-XyZ\r\n\r\n--Xy\r\nend--";

std::vector<BodyCase> BodyCases() {
  const std::string close = "--XyZ--\r\n";
  return {
      {"file and task_id",
       std::string(kType),
       FilePartText("file", "report.pdf", "%PDF-1.4 data", "application/pdf") +
           ValuePartText("task_id", "42") + close,
       {true, {{"task_id", "42"}}, {"file|report.pdf|application/pdf|13|%PDF-1.4 data"}}},
      {"quoted boundary with odd characters",
       "Multipart/Form-Data; charset=utf-8; boundary=\"a:b c'()\"",
       "--a:b c'()\r\nContent-Disposition: form-data; name=\"task_id\"\r\n\r\n7\r\n"
       "--a:b c'()--",
       {true, {{"task_id", "7"}}, {}}},
      {"delimiter look-alikes inside file data",
       std::string(kType),
       FilePartText("file", "t.bin", kTricky) + close,
       {true, {}, {"file|t.bin|text/plain|" + std::to_string(kTricky.size()) + "|" + kTricky}}},
      {"part without a content type",
       std::string(kType),
       FilePartText("file", "a.txt", "abc", "") + close,
       {true, {}, {"file|a.txt||3|abc"}}},
      {"file names reduced to their last element",
       std::string(kType),
       FilePartText("file", "dir/sub/notes.txt", "1") + FilePartText("f2", "trailing/dir/", "2") +
           FilePartText("f3", "with \\\"quote\\\".txt", "3") + close,
       {true,
        {},
        {"file|notes.txt|text/plain|1|1", "f2|dir|text/plain|1|2",
         "f3|with \"quote\".txt|text/plain|1|3"}}},
      {"extended file name preferred",
       std::string(kType),
       "--XyZ\r\nContent-Disposition: form-data; name=file; filename=\"fallback.txt\"; "
       "filename*=UTF-8''na%C3%AFve%20plan.txt\r\n\r\nx\r\n" +
           close,
       {true, {}, {"file|na\xC3\xAFve plan.txt||1|x"}}},
      {"two file parts of one name",
       std::string(kType),
       FilePartText("file", "first.txt", "one") + FilePartText("file", "second.txt", "two") + close,
       {true, {}, {"file|first.txt|text/plain|3|one", "file|second.txt|text/plain|3|two"}}},
      {"first value wins",
       std::string(kType),
       ValuePartText("task_id", "1") + ValuePartText("task_id", "2") + close,
       {true, {{"task_id", "1"}}, {}}},
      {"empty file",
       std::string(kType),
       FilePartText("file", "empty.txt", "") + close,
       {true, {}, {"file|empty.txt|text/plain|0|"}}},
      {"empty file name is no file",
       std::string(kType),
       FilePartText("file", "", "", "application/octet-stream") + close,
       {true, {{"file", ""}}, {}}},
      {"parts without a name are skipped",
       std::string(kType),
       "--XyZ\r\nContent-Disposition: form-data; filename=\"x.txt\"\r\n\r\nskip\r\n"
       "--XyZ\r\n\r\nno headers\r\n"
       "--XyZ\r\nContent-Disposition: attachment; name=\"task_id\"\r\n\r\n9\r\n" +
           ValuePartText("task_id", "5") + close,
       {true, {{"task_id", "5"}}, {}}},
      {"preamble, padding and epilogue",
       std::string(kType),
       "This is the preamble.\r\n--XyZ not yet\r\n--XyZ \t\r\n"
       "content-disposition: form-data; name=\"task_id\"\r\n\r\n3\r\n--XyZ--\r\n"
       "garbage after the end\r\n--XyZ\r\nbroken",
       {true, {{"task_id", "3"}}, {}}},
      {"folded header line",
       std::string(kType),
       "--XyZ\r\nContent-Disposition: form-data;\r\n name=\"task_id\"\r\n\r\n8\r\n" + close,
       {true, {{"task_id", "8"}}, {}}},
      {"missing closing delimiter",
       std::string(kType),
       FilePartText("file", "a.txt", "abc") + ValuePartText("task_id", "1"),
       {false, {}, {}}},
      {"cut inside a part",
       std::string(kType),
       FilePartText("file", "a.txt", "abc").substr(0, 70),
       {false, {}, {}}},
      {"no delimiter at all", std::string(kType), "just some text", {false, {}, {}}},
      {"header line without a colon",
       std::string(kType),
       "--XyZ\r\nContent-Disposition form-data; name=\"a\"\r\n\r\nv\r\n" + close,
       {false, {}, {}}},
      {"unterminated quoted parameter",
       std::string(kType),
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n" + close,
       {false, {}, {}}},
      {"junk after a delimiter",
       std::string(kType),
       FilePartText("file", "a.txt", "abc") + "--XyZ junk\r\n" + close,
       {false, {}, {}}},
      {"header block too large",
       std::string(kType),
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Pad: " + std::string(17000, 'p') +
           "\r\n\r\nv\r\n" + close,
       {false, {}, {}}},
  };
}

TEST_F(MultipartTest, BodiesGiveTheSameResultInAnyChunkSize) {
  const std::vector<std::string> names = {"task_id", "file"};
  for (const auto& c : BodyCases()) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(c.name + ", chunks of " + std::to_string(chunk));
      {
        auto form = Feed(c.content_type, c.body, chunk);
        ASSERT_TRUE(form);
        EXPECT_EQ(Summarise(*form, names), c.expected);
        EXPECT_EQ(Spooled(), c.expected.files.size());
        if (c.expected.ok) {
          const FilePart* file = form->File("file");
          EXPECT_EQ(file != nullptr,
                    !c.expected.files.empty() && c.expected.files[0].rfind("file|", 0) == 0);
          if (file != nullptr) {
            EXPECT_EQ(file, &form->files()[0]);
          }
        } else {
          EXPECT_EQ(form->File("file"), nullptr);
          EXPECT_FALSE(form->Value("task_id"));
        }
      }
      EXPECT_EQ(Spooled(), 0u) << "temp files left after the form is gone";
    }
  }
}

TEST_F(MultipartTest, BodyCutOffIsNotOk) {
  const std::string body = FilePartText("file", "a.txt", "abc") + "--XyZ--\r\n";
  auto form = Feed(kType, body, 5, /*complete=*/false);
  EXPECT_FALSE(form->ok());
  EXPECT_EQ(form->File("file"), nullptr);
  EXPECT_EQ(Spooled(), 0u);
}

TEST_F(MultipartTest, FromContentType) {
  struct Case {
    std::string type;
    bool form;
  } cases[] = {
      {"multipart/form-data; boundary=abc", true},
      {"multipart/form-data;boundary=\"abc\"", true},
      {"MULTIPART/FORM-DATA; BOUNDARY=abc", true},
      {"multipart/form-data", false},
      {"multipart/form-data; boundary=", false},
      {"multipart/form-data; boundary=\"\"", false},
      {"multipart/form-data; boundary=a; boundary=b", false},
      {"multipart/form-data; boundary=\"abc", false},
      {"multipart/mixed; boundary=abc", false},
      {"application/json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(MultipartForm::FromContentType(c.type) != nullptr, c.form);
  }
}

TEST_F(MultipartTest, UploadSinkDiscardsOtherBodies) {
  Request json;
  json.headers = {{"content-type", "application/json"}};
  auto sink = MakeUploadSink(json);
  ASSERT_TRUE(sink);
  EXPECT_EQ(dynamic_cast<MultipartForm*>(sink.get()), nullptr);
  EXPECT_TRUE(sink->Write("{\"file\":1}"));
  sink->Finish(true);

  Request upload;
  upload.headers = {{"Content-Type", std::string(kType)}};
  auto form_sink = MakeUploadSink(upload);
  auto* form = dynamic_cast<MultipartForm*>(form_sink.get());
  ASSERT_NE(form, nullptr);
  form->Write(ValuePartText("task_id", "4") + "--XyZ--");
  form->Finish(true);
  EXPECT_EQ(form->Value("task_id"), "4");
}

TEST_F(MultipartTest, LargeFileStaysOnDiskAndValuesAreCapped) {
  // A file far larger than any buffer goes through intact.
  std::string data;
  for (int i = 0; data.size() < (3 << 20); ++i) data += std::to_string(i) + "\r\n--XyZ-";
  auto form = Feed(kType, FilePartText("file", "big.bin", data) + "--XyZ--", 65536 + 3);
  ASSERT_TRUE(form->ok());
  ASSERT_NE(form->File("file"), nullptr);
  EXPECT_EQ(form->File("file")->size, data.size());
  EXPECT_EQ(ReadFileBytes(form->File("file")->temp_path), data);

  // Plain values are held in memory, so they are bounded.
  auto too_much = Feed(
      kType, ValuePartText("a", std::string(MultipartForm::kMaxValueBytes, 'v')) + "--XyZ--", 4096);
  EXPECT_FALSE(too_much->ok());
  auto enough = Feed(
      kType, ValuePartText("a", std::string(MultipartForm::kMaxValueBytes - 1, 'v')) + "--XyZ--",
      4096);
  EXPECT_TRUE(enough->ok());
}

TEST_F(MultipartTest, TempDiskFailuresAreReportedAndLeaveNothing) {
  const std::string body = ValuePartText("task_id", "1") +
                           FilePartText("file", "a.txt", std::string(5000, 'x')) + "--XyZ--";
  {
    // The spool directory cannot take files.
    ::setenv("TMPDIR", (base_ / "missing").c_str(), 1);
    auto form = Feed(kType, body, 4096);
    EXPECT_FALSE(form->ok());
    EXPECT_FALSE(form->Value("task_id"));
    ::setenv("TMPDIR", spool_.c_str(), 1);
  }
  {
    // Writes fail part-way (as on a full disk): the file size limit stands in for it.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto form = Feed(kType, body, 4096);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(form->ok());
    EXPECT_EQ(form->File("file"), nullptr);
    EXPECT_EQ(Spooled(), 0u) << "a partial temp file was left";
  }
}

TEST_F(MultipartTest, MoveFileToRenames) {
  const mode_t mask = ::umask(022);
  auto form = Feed(
      kType,
      FilePartText("file", "a.txt", "first") + FilePartText("other", "b.txt", "second") + "--XyZ--",
      7);
  ASSERT_TRUE(form->ok());
  const FilePart* part = form->File("file");
  ASSERT_NE(part, nullptr);
  const std::string temp = part->temp_path;
  const fs::path dest = base_ / "stored.txt";

  EXPECT_TRUE(form->MoveFileTo(*part, dest.string()).ok());
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(ReadFileBytes(dest.string()), "first");
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "mode of a new file: 0666 less the umask";

  // Once moved it is gone from the spool; the other part is still there.
  Status again = form->MoveFileTo(*part, (base_ / "again.txt").string());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(Spooled(), 1u);
  Status uncreatable = form->MoveFileTo(*form->File("other"), (base_ / "no" / "dir").string());
  ASSERT_FALSE(uncreatable.ok());
  EXPECT_EQ(uncreatable.message().rfind("create ", 0), 0u) << uncreatable.message();

  form.reset();
  EXPECT_EQ(Spooled(), 0u);
  EXPECT_EQ(ReadFileBytes(dest.string()), "first") << "a moved file belongs to its new owner";
  ::umask(mask);
}

TEST_F(MultipartTest, MoveFileToCopiesAcrossFileSystems) {
  struct stat spool_st {};
  struct stat shm_st {};
  if (::stat(spool_.c_str(), &spool_st) != 0 || ::stat("/dev/shm", &shm_st) != 0 ||
      spool_st.st_dev == shm_st.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system to copy to";
  }
  auto form = Feed(kType, FilePartText("file", "a.txt", "copied bytes") + "--XyZ--", 4096);
  ASSERT_TRUE(form->ok());
  const std::string temp = form->File("file")->temp_path;
  const std::string dest = "/dev/shm/" + spool_.parent_path().filename().string() + "-moved";
  // An existing file is truncated.
  std::ofstream(dest) << "a much longer text that was there before";
  EXPECT_TRUE(form->MoveFileTo(*form->File("file"), dest).ok());
  EXPECT_EQ(ReadFileBytes(dest), "copied bytes");
  EXPECT_FALSE(fs::exists(temp));
  fs::remove(dest);
}

}  // namespace
}  // namespace tarnwell::web

/*
 * Checks how single files and a directory tree are answered over HTTP by calling the handlers
 * directly, with no server or socket. The fixtures write files with a fixed modification time into
 * a scratch directory; a test then builds an Exchange, passes its ctx to ServeFile or to a
 * StaticDirectory handler, and compares status, headers and body. An answer may hold an open file
 * instead of text, so Exchange reads the bytes back through that file's descriptor. Two tests also
 * compare descriptor counts before and after, which works only once their Exchanges are gone.
 */
#include "web/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "web/static_directory.h"

namespace tarnwell::web {
namespace {

namespace fs = std::filesystem;

// 1797912211 is 20809 whole days plus 14611 seconds, hence 04:03:31. The second text lies one
// second earlier, so conditional requests can be tried on both sides of a one-second boundary.
constexpr std::time_t kModified = 1797912211;  // Tue, 22 Dec 2026 04:03:31 GMT
constexpr std::string_view kModifiedText = "Tue, 22 Dec 2026 04:03:31 GMT";
constexpr std::string_view kEarlierText = "Tue, 22 Dec 2026 04:03:30 GMT";
// The length, 26, is repeated as a literal in Part() and in the Content-Range values of
// kServeCases, so a change here must be carried over there.
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
// Nothing stands between the pre tags, although the directories asked for hold files: equality
// with this text also proves that no name is listed.
constexpr std::string_view kDirectoryPage =
    "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n</pre>\n";

// A scratch directory removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // The global qualifier matters, since plain TempDir here names this class. mkdtemp overwrites
    // the six X characters in place, which is why it gets a writable string.
    std::string tmpl = ::testing::TempDir() + "static_files_XXXXXX";
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates or truncates the file and then fixes its times, so Last-Modified is predictable. A
// failed ASSERT_EQ returns from this helper only; the calling test goes on.
void WriteFile(const fs::path& p, std::string_view content, std::time_t mtime = kModified) {
  // The temporary stream is flushed and closed at the end of this statement. It has to be, because
  // a later write would replace the time set below with the current one.
  std::ofstream(p, std::ios::binary) << content;
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// One request with its answer. Handlers get ctx and write through it, and the tests then read
// response.
struct Exchange {
  Request request;
  Response response;
  // Must stay below request and response: members are constructed in declaration order, and ctx is
  // built from those two.
  Context ctx{request, response};

  Exchange(std::string method, std::vector<HeaderField> headers) {
    request.method = std::move(method);
    request.headers = std::move(headers);
  }
  // Gives nullopt for an absent header, so one comparison covers both value and absence. A
  // repeated header fails the test, and the last value is returned.
  std::optional<std::string> Header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& h : response.headers) {
      if (HeaderNameEquals(h.name, name)) {
        EXPECT_FALSE(found) << "header sent twice: " << name;
        found = h.value;
      }
    }
    return found;
  }
  // The bytes the server would send: literal parts and file ranges in order.
  std::string Body() const {
    // Without a file the answer is the literal body. With one, the body must be empty, as the
    // parts describe everything to be sent.
    if (!response.file) return response.body;
    EXPECT_TRUE(response.body.empty());
    std::string out;
    for (const auto& part : response.file->parts) {
      if (!part.from_file) {
        out += part.bytes;
        continue;
      }
      std::string chunk(part.file_length, '\0');
      // pread takes its own offset and leaves the file position alone, so parts can be read in any
      // order and Body() can be called again. A short read, for instance from a range past the
      // end, fails the check below.
      ssize_t n = ::pread(response.file->fd(), chunk.data(), chunk.size(),
                          static_cast<off_t>(part.file_offset));
      EXPECT_EQ(n, static_cast<ssize_t>(chunk.size()));
      out += chunk;
    }
    return out;
  }
};

// Counts the entries of /proc/self/fd, so it needs Linux. The iterator's own descriptor is counted
// too, but equally in each call, so only differences between two results mean anything.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// ---------------------------------------------------------------- ranges and conditions

struct ServeCase {
  std::string name;
  std::string method;
  std::vector<HeaderField> headers;
  int status;
  std::string body;  // "{B}" stands for the multipart boundary
  // nullopt demands that the header be absent, as for whole files and multipart answers, where the
  // range stands inside each part instead.
  std::optional<std::string> content_range;
};

// Builds one part without a line break after the data; callers add the break before the next part
// or the closing boundary. Part("4-5", "ef") ends in "bytes 4-5/26", a blank line and "ef".
std::string Part(std::string_view range, std::string_view data,
                 std::string_view type = "text/plain; charset=utf-8") {
  return "--{B}\r\nContent-Type: " + std::string(type) + "\r\nContent-Range: bytes " +
         std::string(range) + "/26\r\n\r\n" + std::string(data);
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // Searching resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty: it would match at every position and the loop would
  // not end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Strings rather than views, because the table's fields are std::string and views do not convert
// to it implicitly. They must be defined above kServeCases, which copies them during
// initialisation.
const std::string kAll(kLetters);
const std::string kMod(kModifiedText);
const std::string kOld(kEarlierText);

const std::vector<ServeCase> kServeCases = {
    {"plain get", "GET", {}, 200, kAll, std::nullopt},
    {"head", "HEAD", {}, 200, kAll, std::nullopt},
    {"single range", "GET", {{"Range", "bytes=0-4"}}, 206, "abcde", "bytes 0-4/26"},
    {"range unit any case, blanks", "GET", {{"Range", "Bytes = 2-3"}}, 206, "cd", "bytes 2-3/26"},
    {"suffix", "GET", {{"Range", "bytes=-5"}}, 206, "vwxyz", "bytes 21-25/26"},
    {"suffix longer than file", "GET", {{"Range", "bytes=-100"}}, 206, kAll, "bytes 0-25/26"},
    {"open ended", "GET", {{"Range", "bytes=20-"}}, 206, "uvwxyz", "bytes 20-25/26"},
    {"end clamped", "GET", {{"Range", "bytes=24-100"}}, 206, "yz", "bytes 24-25/26"},
    {"huge end clamped",
     "GET",
     {{"Range", "bytes=25-99999999999999999999999"}},
     206,
     "z",
     "bytes 25-25/26"},
    {"several",
     "GET",
     {{"Range", "bytes=0-1, 4-5,-1"}},
     206,
     Part("0-1", "ab") + "\r\n" + Part("4-5", "ef") + "\r\n" + Part("25-25", "z") +
         "\r\n--{B}--\r\n",
     std::nullopt},
    {"unsatisfiable ones dropped",
     "GET",
     {{"Range", "bytes=0-1,100-200"}},
     206,
     "ab",
     "bytes 0-1/26"},
    {"start past end", "GET", {{"Range", "bytes=26-30"}}, 416, "", "bytes */26"},
    {"zero suffix", "GET", {{"Range", "bytes=-0"}}, 416, "", "bytes */26"},
    {"several unsatisfiable", "GET", {{"Range", "bytes=30-,40-50"}}, 416, "", "bytes */26"},
    {"malformed: reversed", "GET", {{"Range", "bytes=5-2"}}, 200, kAll, std::nullopt},
    {"malformed: other unit", "GET", {{"Range", "items=0-4"}}, 200, kAll, std::nullopt},
    {"malformed: letters", "GET", {{"Range", "bytes=a-b"}}, 200, kAll, std::nullopt},
    {"malformed: empty set", "GET", {{"Range", "bytes="}}, 200, kAll, std::nullopt},
    {"malformed: one bad range spoils all",
     "GET",
     {{"Range", "bytes=0-1,x"}},
     200,
     kAll,
     std::nullopt},
    {"ranges adding up past the size",
     "GET",
     {{"Range", "bytes=0-20,5-25"}},
     200,
     kAll,
     std::nullopt},
    {"head ignores range", "HEAD", {{"Range", "bytes=0-4"}}, 200, kAll, std::nullopt},
    {"if-range current date",
     "GET",
     {{"Range", "bytes=0-4"}, {"If-Range", kMod}},
     206,
     "abcde",
     "bytes 0-4/26"},
    {"if-range old date",
     "GET",
     {{"Range", "bytes=0-4"}, {"If-Range", kOld}},
     200,
     kAll,
     std::nullopt},
    {"if-range entity tag",
     "GET",
     {{"Range", "bytes=0-4"}, {"If-Range", "\"abc\""}},
     200,
     kAll,
     std::nullopt},
    {"if-modified-since same second", "GET", {{"If-Modified-Since", kMod}}, 304, "", std::nullopt},
    {"if-modified-since head", "HEAD", {{"If-Modified-Since", kMod}}, 304, "", std::nullopt},
    {"if-modified-since earlier", "GET", {{"If-Modified-Since", kOld}}, 200, kAll, std::nullopt},
    {"if-modified-since invalid",
     "GET",
     {{"If-Modified-Since", "yesterday"}},
     200,
     kAll,
     std::nullopt},
    {"if-modified-since ignored for post",
     "POST",
     {{"If-Modified-Since", kMod}},
     200,
     kAll,
     std::nullopt},
    {"if-none-match star", "GET", {{"If-None-Match", "*"}}, 304, "", std::nullopt},
    {"if-none-match star on post", "POST", {{"If-None-Match", "*"}}, 412, "", std::nullopt},
    {"if-none-match tag beats if-modified-since",
     "GET",
     {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kMod}},
     200,
     kAll,
     std::nullopt},
    {"if-unmodified-since earlier", "GET", {{"If-Unmodified-Since", kOld}}, 412, "", std::nullopt},
    {"if-unmodified-since same", "GET", {{"If-Unmodified-Since", kMod}}, 200, kAll, std::nullopt},
    {"if-match star", "GET", {{"If-Match", "*"}}, 200, kAll, std::nullopt},
    {"if-match tag", "GET", {{"If-Match", "\"abc\", W/\"d\""}}, 412, "", std::nullopt},
    {"if-match star beats if-unmodified-since",
     "GET",
     {{"If-Match", "*"}, {"If-Unmodified-Since", kOld}},
     200,
     kAll,
     std::nullopt},
    {"precondition failure before not-modified",
     "GET",
     {{"If-Match", "\"abc\""}, {"If-None-Match", "*"}},
     412,
     "",
     std::nullopt},
};

// googletest builds a new fixture object for each test, so each one gets its own directory and a
// fresh letters.txt.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "letters.txt";
    WriteFile(file_, kLetters);
  }
  TempDir dir_;
  fs::path file_;
};

TEST_F(StaticFilesTest, RangesAndConditions) {
  // Taken before the first Exchange exists. Each one dies at the end of its loop turn, so the
  // final count matches only if the served files were closed by then.
  const size_t descriptors = OpenDescriptors();
  for (const auto& c : kServeCases) {
    SCOPED_TRACE(c.name);
    Exchange ex(c.method, c.headers);
    ServeFile(ex.ctx, file_.string());
    const Response& r = ex.response;
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.written);
    // Checked outside the branches below: 304, 412 and 416 answers must carry the date as well.
    EXPECT_EQ(ex.Header("Last-Modified"), kMod);
    EXPECT_EQ(ex.Header("Content-Range"), c.content_range);
    if (c.status == 200 || c.status == 206) {
      ASSERT_TRUE(r.file);
      std::string body = ex.Body();
      std::string expected = c.body;
      auto type = ex.Header("Content-Type");
      ASSERT_TRUE(type);
      const std::string multipart = "multipart/byteranges; boundary=";
      // A position of 0 means the type starts with the multipart prefix. The boundary cannot be
      // known in advance, so it is taken from the header and put in place of "{B}" in the expected
      // body.
      if (type->rfind(multipart, 0) == 0) {
        std::string boundary = type->substr(multipart.size());
        EXPECT_GE(boundary.size(), 16u);
        EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
        expected = ReplaceAll(expected, "{B}", boundary);
      } else {
        EXPECT_EQ(*type, "text/plain; charset=utf-8");
      }
      EXPECT_EQ(body, expected);
      // Compares with the bytes really read back, so for multipart answers the length must include
      // boundaries and part headers, not just the file data.
      EXPECT_EQ(ex.Header("Content-Length"), std::to_string(body.size()));
      EXPECT_EQ(ex.Header("Accept-Ranges"), "bytes");
    } else {
      // A 304, 412 or 416 answer must hold neither file nor text, and must not describe a body
      // through its type or length.
      EXPECT_FALSE(r.file);
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(ex.Header("Content-Type"));
      EXPECT_FALSE(ex.Header("Content-Length"));
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor outlived its answer";
}

TEST_F(StaticFilesTest, ContentTypeSetByCallerIsKept) {
  Exchange whole("GET", {});
  whole.ctx.SetHeader("Content-Type", "application/octet-stream");
  ServeFile(whole.ctx, file_.string());
  EXPECT_EQ(whole.response.status, 200);
  EXPECT_EQ(whole.Header("Content-Type"), "application/octet-stream");

  // With several ranges the outer type has to be the multipart one, so the type set by the caller
  // moves into the header of each part.
  Exchange ranges("GET", {{"Range", "bytes=0-0,2-2"}});
  ranges.ctx.SetHeader("Content-Type", "application/octet-stream");
  ServeFile(ranges.ctx, file_.string());
  EXPECT_EQ(ranges.response.status, 206);
  auto type = ranges.Header("Content-Type");
  ASSERT_TRUE(type);
  // Were there no '=', find() would give npos, and npos + 1 wraps to 0. The whole header would
  // then serve as boundary and the comparison below would fail.
  std::string boundary = type->substr(type->find('=') + 1);
  std::string expected =
      ReplaceAll(Part("0-0", "a", "application/octet-stream") + "\r\n" +
                     Part("2-2", "c", "application/octet-stream") + "\r\n--{B}--\r\n",
                 "{B}", boundary);
  EXPECT_EQ(ranges.Body(), expected);
}

// The extension wins over the content and its case does not matter: "page.HTML" holds plain words
// and is still HTML. With a missing or unknown extension the content decides. The PNG row gives
// its length, 10, because its last two bytes are nulls that would otherwise end the string.
TEST_F(StaticFilesTest, TypeFromExtensionThenSniffed) {
  struct Case {
    std::string name;
    std::string content;
    std::string type;
  } cases[] = {
      {"page.HTML", "plain words", "text/html; charset=utf-8"},
      {"notes.md", "# title", "text/markdown; charset=utf-8"},
      {"noext", "<html><body>", "text/html; charset=utf-8"},
      {"data.unknownext", std::string("\x89PNG\r\n\x1A\n\0\0", 10), "image/png"},
      {"empty", "", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_.path() / c.name, c.content);
    Exchange ex("GET", {});
    ServeFile(ex.ctx, (dir_.path() / c.name).string());
    EXPECT_EQ(ex.response.status, 200);
    EXPECT_EQ(ex.Header("Content-Type"), c.type);
    EXPECT_EQ(ex.Body(), c.content);
    EXPECT_EQ(ex.Header("Content-Length"), std::to_string(c.content.size()));
  }
}

// A path that runs through a regular file and a path that names a directory are answered just like
// a missing file.
TEST_F(StaticFilesTest, OpenFailuresAnswerPlainText) {
  fs::create_directory(dir_.path() / "folder");
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  std::vector<Case> cases = {
      {(dir_.path() / "missing.bin").string(), 404, "404 page not found\n"},
      {(dir_.path() / "letters.txt" / "below").string(), 404, "404 page not found\n"},
      {(dir_.path() / "folder").string(), 404, "404 page not found\n"},
  };
  if (::geteuid() != 0) {
    // Permissions do not stop the super-user.
    fs::path locked = dir_.path() / "locked.txt";
    WriteFile(locked, "secret");
    // The file can no longer be opened, yet the scratch directory can still be cleared, since
    // deleting needs rights on the directory and not on the file.
    fs::permissions(locked, fs::perms::none);
    cases.push_back({locked.string(), 403, "403 Forbidden\n"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Exchange ex("GET", {});
    // What a download handler sets before handing over.
    ex.ctx.SetHeader("Content-Type", "application/octet-stream");
    ex.ctx.SetHeader("Content-Disposition", "attachment; filename=x");
    ServeFile(ex.ctx, c.path);
    EXPECT_EQ(ex.response.status, c.status);
    EXPECT_EQ(ex.response.body, c.body);
    EXPECT_FALSE(ex.response.file);
    // The error text must replace the caller's type, and the attachment header must go. Otherwise
    // a browser would save the message as if it were the requested download.
    EXPECT_EQ(ex.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(ex.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(ex.Header("Content-Disposition"));
    EXPECT_FALSE(ex.Header("Last-Modified"));
  }
}

// ---------------------------------------------------------------- the uploads directory

class StaticDirectoryTest : public ::testing::Test {
 protected:
  // The served root is a subdirectory, so secret.txt lies next to it, one step outside. Any answer
  // with the content "secret" would mean that a request had left the root.
  void SetUp() override {
    root_ = dir_.path() / "uploads";
    fs::create_directories(root_ / "sub");
    WriteFile(root_ / "inside.txt", "inside");
    WriteFile(root_ / "sub" / "inner.txt", "inner");
    WriteFile(dir_.path() / "secret.txt", "secret");
    // A relative target is resolved from the directory holding the link, so this one points to the
    // secret.txt beside the root.
    fs::create_symlink("../secret.txt", root_ / "link.txt");
    fs::create_symlink(dir_.path(), root_ / "dirlink");
    fs::create_symlink("inside.txt", root_ / "inner-link.txt");
    ::mkfifo((root_ / "pipe").c_str(), 0644);
    handler_ = StaticDirectory(root_.string());
  }

  // Runs one request through handler_ and checks the two protective headers, which must be present
  // on found and missing files alike. The Exchange lives on the heap so that its address stays the
  // same when it is returned; ctx is built from members of that same object.
  std::unique_ptr<Exchange> Get(const std::string& filepath, std::string method = "GET") {
    auto ex = std::make_unique<Exchange>(std::move(method), std::vector<HeaderField>{});
    // Stands in for the router, which would supply the matched rest of the path under this name.
    ex->ctx.params.emplace_back("filepath", filepath);
    handler_(ex->ctx);
    EXPECT_TRUE(ex->response.written);
    EXPECT_EQ(ex->Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(ex->Header("Content-Security-Policy"), "sandbox");
    return ex;
  }

  TempDir dir_;
  fs::path root_;
  Handler handler_;
};

// Dot segments, doubled slashes and a trailing slash are resolved before the lookup, so
// "/./sub//inner.txt" and "/sub/inner.txt" find the same file.
TEST_F(StaticDirectoryTest, ServesFilesBelowRoot) {
  struct Case {
    std::string filepath;
    std::string body;
  } cases[] = {
      {"/inside.txt", "inside"},        {"/sub/inner.txt", "inner"}, {"/./sub//inner.txt", "inner"},
      {"/sub/../inside.txt", "inside"}, {"/inside.txt/", "inside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filepath);
    auto ex = Get(c.filepath);
    EXPECT_EQ(ex->response.status, 200);
    EXPECT_EQ(ex->Body(), c.body);
    EXPECT_EQ(ex->Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(ex->Header("Last-Modified"), kMod);
  }
  auto head = Get("/inside.txt", "HEAD");
  EXPECT_EQ(head->response.status, 200);
  EXPECT_EQ(head->Header("Content-Length"), "6");
}

TEST_F(StaticDirectoryTest, EscapesAndMissesFindNothing) {
  // The two strings with explicit lengths contain a null byte. Cut off there, "/inside.txt\0.png"
  // would name an existing file and "/\0" the root, so both must be refused as a whole. A
  // backslash is an ordinary name character on Linux. The pipe must be turned down without
  // waiting, since opening a FIFO for reading normally blocks until a writer appears.
  const std::string cases[] = {
      "/../secret.txt",
      "/../../etc/passwd",
      "/../secret.txt",  // "..%2f" as the router decodes it
      "/sub/../../secret.txt",
      std::string("/inside.txt\0.png", 16),
      std::string("/\0", 2),
      "//etc/passwd",
      "/..\\secret.txt",
      "/..\\..\\etc\\passwd",
      "/link.txt",
      "/dirlink/secret.txt",
      "/dirlink",
      "/inner-link.txt",  // links are never followed, not even inside the root
      "/pipe",
      "/missing.txt",
      "/sub/missing/deeper.txt",
      "/inside.txt/more",
  };
  const size_t descriptors = OpenDescriptors();
  for (const auto& filepath : cases) {
    SCOPED_TRACE(filepath);
    auto ex = Get(filepath);
    EXPECT_EQ(ex->response.status, 404);
    // Empty, unlike the "404 page not found" text that ServeFile gives for a missing path.
    EXPECT_EQ(ex->response.body, "");
    EXPECT_FALSE(ex->response.file);
    EXPECT_FALSE(ex->Header("Content-Type"));
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(StaticDirectoryTest, DirectoriesGetTheEmptyPage) {
  // "/sub/.." resolves back to the root, and "/../" does not climb above it. The status stays 404
  // although a page is sent.
  for (const std::string filepath : {"/", "", "/sub", "/sub/", "/sub/..", "/../"}) {
    SCOPED_TRACE(filepath);
    auto ex = Get(filepath);
    EXPECT_EQ(ex->response.status, 404);
    EXPECT_EQ(ex->Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(ex->response.body, kDirectoryPage);
    EXPECT_FALSE(ex->response.file);
  }
}

// Creating a handler for an absent directory must succeed; the miss shows up per request. Even "/"
// then gets the empty 404, not the directory page.
TEST_F(StaticDirectoryTest, MissingRootFindsNothing) {
  Handler h = StaticDirectory((dir_.path() / "nowhere").string());
  Exchange ex("GET", {});
  ex.ctx.params.emplace_back("filepath", "/");
  h(ex.ctx);
  EXPECT_EQ(ex.response.status, 404);
  EXPECT_EQ(ex.response.body, "");
}

}  // namespace
}  // namespace tarnwell::web

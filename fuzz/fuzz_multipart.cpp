// The streaming multipart/form-data parser, fed the same body whole and in random chunks.
//
// Input: the Content-Type value on the first line, the body after it. Checks: the chunking
// never changes the outcome (ok or not, the values, every file part's name, size and
// bytes); a file part's size is the size of its spooled file; every spooled temp file is
// gone once the form is; a moved file holds exactly the part's bytes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support.h"
#include "web/multipart.h"

namespace {

namespace web = tarnwell::web;
using tarnwell::fuzz::CountEntries;
using tarnwell::fuzz::Printable;
using tarnwell::fuzz::ReadFile;

std::string g_spool;  // $TMPDIR of this process: the parser spools file parts here
std::string g_dest;   // where moved files go

struct Outcome {
  bool ok = false;
  std::vector<std::string> values;  // "name=value" for the names looked up
  struct File {
    std::string form_name, file_name, content_type, bytes;
    uint64_t size;
  };
  std::vector<File> files;
};

Outcome Feed(const std::string& content_type, std::string_view body, tarnwell::fuzz::Rng* rng) {
  Outcome out;
  std::unique_ptr<web::MultipartForm> form = web::MultipartForm::FromContentType(content_type);
  if (!form) return out;
  bool accepted = true;
  if (rng == nullptr) {
    accepted = form->Write(body);
  } else {
    size_t at = 0;
    while (at < body.size()) {
      // Mostly small pieces, so boundaries and CRLFs land across chunk edges.
      size_t n = 1 + rng->Below(rng->Below(4) == 0 ? 4096 : 17);
      n = std::min(n, body.size() - at);
      if (!form->Write(body.substr(at, n))) accepted = false;
      at += n;
    }
  }
  form->Finish(true);
  out.ok = form->ok();
  if (!accepted) FUZZ_CHECK(!out.ok, "a refused chunk but the form is ok");
  for (const char* name : {"task_id", "a", "field", ""}) {
    if (auto v = form->Value(name)) out.values.push_back(std::string(name) + "=" + std::string(*v));
  }
  for (const auto& f : form->files()) {
    struct stat st {};
    FUZZ_CHECK(::stat(f.temp_path.c_str(), &st) == 0, "spooled file missing: " + f.temp_path);
    FUZZ_CHECK(
        static_cast<uint64_t>(st.st_size) == f.size,
        "part size " + std::to_string(f.size) + " but the file has " + std::to_string(st.st_size));
    FUZZ_CHECK(f.file_name.find('/') == std::string::npos,
               "a file name with a slash: " + Printable(f.file_name));
    out.files.push_back({f.form_name, f.file_name, f.content_type, ReadFile(f.temp_path), f.size});
  }
  if (out.ok) {
    FUZZ_CHECK(form->File("file") == nullptr || form->File("file")->form_name == "file", "lookup");
    if (!form->files().empty()) {
      const web::FilePart& first = form->files().front();
      const std::string dest = g_dest + "/moved";
      const tarnwell::Status moved = form->MoveFileTo(first, dest);
      FUZZ_CHECK(moved.ok(), "move failed: " + moved.message());
      FUZZ_CHECK(ReadFile(dest) == out.files.front().bytes, "moved bytes differ");
      ::unlink(dest.c_str());
    }
  } else {
    FUZZ_CHECK(form->File("file") == nullptr && !form->Value("task_id"),
               "a form that is not ok answers lookups");
  }
  form.reset();
  FUZZ_CHECK(CountEntries(g_spool) == 0, "temp files left behind after the form went");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_spool = tarnwell::fuzz::MakeTempDir("spool");
  g_dest = tarnwell::fuzz::MakeTempDir("dest");
  setenv("TMPDIR", g_spool.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  const std::string content_type(input.substr(0, nl));
  const std::string_view body = input.substr(nl + 1);

  Outcome whole = Feed(content_type, body, nullptr);
  tarnwell::fuzz::Rng rng(tarnwell::fuzz::Hash(input));
  Outcome chunked = Feed(content_type, body, &rng);

  FUZZ_CHECK(whole.ok == chunked.ok, "chunking changed the verdict");
  if (whole.ok) {
    FUZZ_CHECK(whole.values == chunked.values, "chunking changed a value");
    FUZZ_CHECK(whole.files.size() == chunked.files.size(), "chunking changed the file count");
    for (size_t i = 0; i < whole.files.size(); ++i) {
      const auto& a = whole.files[i];
      const auto& b = chunked.files[i];
      FUZZ_CHECK(a.form_name == b.form_name && a.file_name == b.file_name &&
                     a.content_type == b.content_type && a.size == b.size && a.bytes == b.bytes,
                 "chunking changed file part " + std::to_string(i));
    }
  }
  return 0;
}

/*
 * Stores, queries, fetches and deletes objects in an S3 bucket, with libcurl doing the transfer
 * and the request signing. The four public calls turn a name into an encoded path and hand it to
 * Send, which makes a new curl handle for each request. Callbacks fill the response headers and
 * route the body either to a download file or to a short text used for the error message. Failures
 * are reported in the response's error text: local and transport problems as well as a status of
 * 300 or above.
 */
#include "storage/s3_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace tarnwell::storage {

namespace {

constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One deleter for both curl types; the pointer type picks the matching free function.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl calls this per header line. Names are lowercased so that lookups need not care about case,
// and a repeated name keeps its last value. The status line has no colon and is skipped. Returning
// anything but the full byte count would abort the transfer.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.pop_back();
    }
    (*headers)[name] = value;
  }
  return size * count;
}

// The body of an error answer is S3's XML: kept (briefly) for the error text only.
struct Sink {
  // When set, the body goes here and `text` stays empty.
  FILE* file = nullptr;
  std::string text;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  // fwrite counts items, curl expects bytes. A short write thus returns too little, and curl ends
  // the transfer with a write error.
  if (sink->file != nullptr) return std::fwrite(data, size, count, sink->file) * size;
  // The limit is tested before appending, so the text can pass 4096 by one chunk. Later chunks are
  // dropped but still reported as taken, to let the transfer finish.
  if (sink->text.size() < 4096) sink->text.append(data, size * count);
  return size * count;
}

// Runs before the first handle is made; call_once keeps simultaneous first requests from
// initialising curl twice.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

}  // namespace

// Reads in 64 KiB pieces, so file size does not affect memory use. An empty result means the file
// could not be opened or read; an empty file still has a proper hash.
std::string FileSha256(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  unsigned char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) EVP_DigestUpdate(ctx, buf, n);
  // fread returns 0 at the end and on an error alike; only ferror tells them apart, and it must be
  // asked before the close.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  return ok ? LowerHex(digest, len) : "";
}

std::string S3Client::ObjectPath(const std::string& name) const {
  // The prefix is joined to the name as it is, so it must bring its own trailing slash if one is
  // wanted.
  const std::string key = settings_.bucket + "/" + settings_.prefix + name;
  std::string out = "/";
  for (unsigned char ch : key) {
    // Other bytes are percent-encoded in upper-case hex, one by one, while slashes stay: "a b+c"
    // becomes "a%20b%2Bc".
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~' || ch == '/') {
      out += static_cast<char>(ch);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      out += hex;
    }
  }
  return out;
}

S3Response S3Client::Send(const std::string& method, const std::string& target,
                          const std::vector<std::string>& headers, bool content_sha256,
                          const std::string& upload, const std::string& download) const {
  GlobalInit();
  S3Response response;
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) {
    response.error = "curl_easy_init failed";
    return response;
  }
  CURL* c = curl.get();
  const std::string url = settings_.endpoint + target;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for timeouts, which do not mix with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  // A 10 MiB object at a slow link's pace; a stuck transfer ends here.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 120000L);
  // curl computes the AWS signature itself from this scope, taking the user name and password
  // below as access key and secret key.
  const std::string sigv4 = "aws:amz:" + settings_.region + ":" + settings_.service;
  curl_easy_setopt(c, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, settings_.access_key.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.secret_key.c_str());

  // curl copies string options but not lists, so this one and the header list must live until the
  // transfer is over.
  std::unique_ptr<curl_slist, CurlFree> connect_to;
  if (!settings_.connect_to.empty()) {
    connect_to.reset(curl_slist_append(nullptr, settings_.connect_to.c_str()));
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  }

  FILE* in = nullptr;
  curl_off_t in_size = 0;
  std::string payload_hash = kEmptySha256;
  if (!upload.empty()) {
    struct stat st {};
    in = std::fopen(upload.c_str(), "rb");
    if (in == nullptr || ::fstat(fileno(in), &st) != 0) {
      if (in != nullptr) std::fclose(in);
      response.error = "cannot read " + upload;
      return response;
    }
    in_size = st.st_size;
    // The hash takes a separate pass before the upload reads the file, so the file must not change
    // in between, or the body no longer matches its announced hash.
    payload_hash = FileSha256(upload);
    if (payload_hash.empty()) {
      std::fclose(in);
      response.error = "cannot read " + upload;
      return response;
    }
  }
  // From here on every return closes the upload file; the returns above close it by hand.
  std::unique_ptr<FILE, int (*)(FILE*)> in_closer(in,
                                                  [](FILE* f) { return f ? std::fclose(f) : 0; });

  std::unique_ptr<curl_slist, CurlFree> list;
  auto add = [&](const std::string& h) {
    // Appending returns the head of the list, so ownership is given up for the call and taken back
    // from its result.
    list.reset(curl_slist_append(list.release(), h.c_str()));
  };
  for (const auto& h : headers) add(h);
  if (content_sha256) add("x-amz-content-sha256: " + payload_hash);
  // No "Expect:" line to switch off curl's 100-continue: curl 7.88 would sign that empty
  // header as well, and S3 would refuse the signature of a header it never received.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  if (method == "PUT") {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READDATA, in);
    // With the size known curl sends a Content-Length instead of a chunked body.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, in_size);
  } else if (method == "HEAD") {
    // Setting only the method word to HEAD would leave curl waiting for a body that never comes.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  Sink sink;
  if (!download.empty()) {
    sink.file = std::fopen(download.c_str(), "wb");
    if (sink.file == nullptr) {
      response.error = "cannot write " + download;
      return response;
    }
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);

  const CURLcode rc = curl_easy_perform(c);
  bool write_failed = false;
  // Closing flushes buffered data, so a full disk may show only here; hence the result is kept and
  // the close precedes the error checks.
  if (sink.file != nullptr) write_failed = std::fclose(sink.file) != 0;
  if (rc != CURLE_OK) {
    response.error = curl_easy_strerror(rc);
    return response;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (write_failed) {
    // The server may have answered 200, but without a complete file that must not pass for
    // success.
    response.status = 0;
    response.error = "cannot write " + download;
  } else if (response.status >= 300) {
    response.error = "status " + std::to_string(response.status);
    const size_t code = sink.text.find("<Code>");
    const size_t end = sink.text.find("</Code>");
    if (code != std::string::npos && end != std::string::npos && end > code) {
      // 6 is the length of "<Code>". A 404 whose body holds "<Code>NoSuchKey</Code>" gives "status
      // 404 NoSuchKey"; without a body, as for HEAD, the number stands alone.
      response.error += " " + sink.text.substr(code + 6, end - code - 6);
    }
  }
  return response;
}

S3Response S3Client::Put(const std::string& name, const std::string& path, int64_t mtime) const {
  // S3 keeps x-amz-meta- headers with the object and returns them on HEAD and GET, so the time can
  // be read back from the response headers.
  return Send("PUT", ObjectPath(name), {"x-amz-meta-mtime: " + std::to_string(mtime)}, true, path);
}

S3Response S3Client::Head(const std::string& name) const {
  return Send("HEAD", ObjectPath(name), {}, true);
}

S3Response S3Client::Get(const std::string& name, const std::string& path) const {
  // The empty argument means no upload; the body is written to `path`.
  return Send("GET", ObjectPath(name), {}, true, "", path);
}

S3Response S3Client::Delete(const std::string& name) const {
  return Send("DELETE", ObjectPath(name), {}, true);
}

}  // namespace tarnwell::storage

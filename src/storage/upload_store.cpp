/*
 * Keeps the local copy of an upload in step with its object and turns S3 answers into Status
 * values. An upload stamps the local file and the object with one time. A later fetch compares the
 * size and time from a HEAD with the local file, and downloads only when they differ. Removal
 * drops the local copy before the object. The process's store sits behind a mutex, and a local one
 * is made on first use unless another was set.
 */
#include "storage/upload_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace tarnwell::storage {

namespace {

// Guards the pointer below, not the calls made on the store it points to.
std::mutex g_mu;
std::shared_ptr<UploadStore> g_store;

// The first letter is lowered because the text follows a colon: "No such file or directory" ends
// up as "remove x: no such file or directory".
std::string Reason(int error) {
  std::string reason = std::error_code(error, std::generic_category()).message();
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

// The object's upload time: our metadata, else nothing.
std::optional<int64_t> ObjectTime(const S3Response& r) {
  auto it = r.headers.find("x-amz-meta-mtime");
  if (it == r.headers.end()) return std::nullopt;
  char* end = nullptr;
  const long long v = std::strtoll(it->second.c_str(), &end, 10);
  // The whole value must be a number: "" and "12x" give nothing, and Fetch then goes by size
  // alone.
  if (end == it->second.c_str() || *end != '\0') return std::nullopt;
  return v;
}

// Without a size Fetch can't match the cached copy, so it downloads.
std::optional<int64_t> ObjectSize(const S3Response& r) {
  auto it = r.headers.find("content-length");
  if (it == r.headers.end()) return std::nullopt;
  char* end = nullptr;
  const long long v = std::strtoll(it->second.c_str(), &end, 10);
  if (end == it->second.c_str()) return std::nullopt;
  return v;
}

// Sets access and modification time to a whole second, the unit Fetch compares in. On false, errno
// still tells the reason.
bool SetTime(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace

Status LocalUploadStore::Fetch(const std::string&, const std::string& local_path) {
  struct stat st {};
  if (::stat(local_path.c_str(), &st) != 0 && errno == ENOENT) return Status::NotFound();
  // Any other failure is left to the file server's own answer, as before.
  return Status::Ok();
}

Status LocalUploadStore::Remove(const std::string&, const std::string& local_path) {
  if (std::remove(local_path.c_str()) == 0) return Status::Ok();
  return Status::Error("remove " + local_path + ": " + Reason(errno));
}

Status S3UploadStore::Put(const std::string& name, const std::string& local_path) {
  // The upload time, to the second as Last-Modified shows it, on this copy and the object.
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  // Both copies get the same `now`, so the next Fetch here finds the local file current and
  // downloads nothing.
  if (!SetTime(local_path, now)) {
    return Status::Error("set time of " + local_path + ": " + Reason(errno));
  }
  S3Response r = client_.Put(name, local_path, now);
  if (r.status == 200) return Status::Ok();
  return Status::Error("put " + name + ": " + r.error);
}

Status S3UploadStore::Fetch(const std::string& name, const std::string& local_path) {
  S3Response head = client_.Head(name);
  if (head.status == 404) {
    // Deleted through another instance: this cache must not serve it any longer.
    ::unlink(local_path.c_str());
    return Status::NotFound();
  }
  // Also taken when no answer came (status 0).
  if (head.status != 200) {
    return Status::Error("head " + name + ": " + head.error);
  }
  const auto size = ObjectSize(head);
  const auto time = ObjectTime(head);
  struct stat st {};
  // Equal sizes aren't enough: a 1200-byte file replaced by another of 1200 bytes differs only in
  // its time, and is downloaded again.
  if (::stat(local_path.c_str(), &st) == 0 && size && *size == st.st_size &&
      (!time || *time == st.st_mtime)) {
    return Status::Ok();
  }
  // An instance that has taken no upload yet has no upload directory.
  const size_t slash = local_path.find_last_of('/');
  // A slash at 0 means a file directly under the root, with no directory to make.
  if (slash != std::string::npos && slash > 0) {
    std::error_code ec;
    std::filesystem::create_directories(local_path.substr(0, slash), ec);
  }
  // Filled beside the cached name and renamed over it, so a reader never sees half a file.
  const std::string part = local_path + ".part-" + std::to_string(::getpid()) + "-" +
                           std::to_string(reinterpret_cast<uintptr_t>(&head));
  // `head` has a different address in each call running at the same time in this process, so two
  // fetches of one file don't share a part file.
  S3Response get = client_.Get(name, part);
  if (get.status != 200) {
    ::unlink(part.c_str());
    // The object was deleted between the HEAD and the GET.
    if (get.status == 404) {
      ::unlink(local_path.c_str());
      return Status::NotFound();
    }
    return Status::Error("get " + name + ": " + get.error);
  }
  // Taken from the GET, not the HEAD: the object may have been replaced in between, and the time
  // must belong to the bytes downloaded.
  const auto got_time = ObjectTime(get);
  // The time is set before the rename, so the cached name never shows the download time.
  if ((got_time && !SetTime(part, *got_time)) || ::rename(part.c_str(), local_path.c_str()) != 0) {
    // Built before the unlink, which may overwrite errno.
    Status failed = Status::Error("cache " + local_path + ": " + Reason(errno));
    ::unlink(part.c_str());
    return failed;
  }
  return Status::Ok();
}

// With the cached copy gone first, a failed delete leaves the object stored, and the next Fetch
// downloads it again.
Status S3UploadStore::Remove(const std::string& name, const std::string& local_path) {
  ::unlink(local_path.c_str());
  S3Response r = client_.Delete(name);
  if (r.status == 204 || r.status == 200 || r.status == 404) return Status::Ok();
  return Status::Error("delete " + name + ": " + r.error);
}

std::unique_ptr<UploadStore> MakeUploadStore(const Config& config) {
  // Any text in upload_store selects S3; its value isn't parsed here.
  if (config.upload_store.empty()) return std::make_unique<LocalUploadStore>();
  S3Settings s;
  s.endpoint = config.s3_endpoint;
  s.region = config.s3_region;
  s.access_key = config.s3_access_key;
  s.secret_key = config.s3_secret_key;
  s.bucket = config.s3_bucket;
  s.prefix = config.s3_prefix;
  return std::make_unique<S3UploadStore>(std::move(s));
}

// The reference shares no ownership: it is valid until SetUploadStore replaces the store.
UploadStore& Uploads() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_store) g_store = std::make_shared<LocalUploadStore>();
  return *g_store;
}

// After a null `store`, the next Uploads() makes a local one.
void SetUploadStore(std::unique_ptr<UploadStore> store) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_store = std::move(store);
}

}  // namespace tarnwell::storage

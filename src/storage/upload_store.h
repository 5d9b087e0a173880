// Where uploaded files are kept. The local store is the upload directory itself; the S3
// store keeps every file in a bucket and the upload directory as this instance's read-through
// cache, so that downloads are served from a local file with every behaviour they have
// (ranges, conditional requests, sniffing), and Last-Modified is the upload time on every
// instance (kept with the object as x-amz-meta-mtime).
#pragma once

#include <memory>
#include <string>

#include "base/config.h"
#include "base/status.h"
#include "storage/s3_client.h"

namespace tarnwell::storage {

class UploadStore {
 public:
  virtual ~UploadStore() = default;
  // The file `name` now lies at `local_path` (moved there from the spool): store it.
  virtual Status Put(const std::string& name, const std::string& local_path) = 0;

  // Makes `local_path` hold the current file `name` for reading, with its size and time.
  // NotFound: the file is not stored (any cached copy is gone too). Another failure: the
  // store could not be asked; what `local_path` holds is left as it is.
  virtual Status Fetch(const std::string& name, const std::string& local_path) = 0;

  // Removes the file (a file already gone counts as removed).
  virtual Status Remove(const std::string& name, const std::string& local_path) = 0;
  // True when the upload directory is only a cache of this store.
  virtual bool remote() const { return false; }
};

// The upload directory as it always was.
class LocalUploadStore final : public UploadStore {
 public:
  Status Put(const std::string&, const std::string&) override { return Status::Ok(); }
  Status Fetch(const std::string& name, const std::string& local_path) override;
  Status Remove(const std::string& name, const std::string& local_path) override;
};

class S3UploadStore final : public UploadStore {
 public:
  explicit S3UploadStore(S3Settings settings) : client_(std::move(settings)) {}
  Status Put(const std::string& name, const std::string& local_path) override;
  Status Fetch(const std::string& name, const std::string& local_path) override;
  Status Remove(const std::string& name, const std::string& local_path) override;
  bool remote() const override { return true; }

 private:
  S3Client client_;
};

// The settings' store: S3 with TARNWELL_UPLOAD_STORE=s3://..., else the local one.
std::unique_ptr<UploadStore> MakeUploadStore(const Config& config);

// The process's store (the local one until SetUploadStore).
UploadStore& Uploads();
void SetUploadStore(std::unique_ptr<UploadStore> store);

}  // namespace tarnwell::storage

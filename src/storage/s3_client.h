// A small client of an S3-compatible object store over libcurl: objects are put from a
// file, read into a file, looked at (HEAD) and removed. Requests are signed with AWS
// Signature Version 4 by curl itself, with the x-amz-content-sha256 header that S3 servers
// require (curl does not add it).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarnwell::storage {

struct S3Settings {
  std::string endpoint;  // "http://127.0.0.1:9000" or "https://s3.eu-west-1.amazonaws.com"
  std::string region = "us-east-1";
  std::string service = "s3";
  std::string access_key;
  std::string secret_key;
  std::string bucket;
  std::string prefix;  // "" or ending in "/"
  // Tests only: "host:port:connect-host:connect-port" (curl's CONNECT_TO), so that a
  // request signed for one host name reaches a server on loopback.
  std::string connect_to;
};

struct S3Response {
  long status = 0;    // 0 when no answer came
  std::string error;  // curl's error when no answer came, else the status and S3's code
  std::map<std::string, std::string> headers;  // names in lower case
};

class S3Client {
 public:
  explicit S3Client(S3Settings settings) : settings_(std::move(settings)) {}

  // Stores the file at `path` as object `name`, with `mtime` (Unix seconds) as metadata.
  S3Response Put(const std::string& name, const std::string& path, int64_t mtime) const;
  S3Response Head(const std::string& name) const;
  // Writes the object into the file at `path` (created or truncated).
  S3Response Get(const std::string& name, const std::string& path) const;
  S3Response Delete(const std::string& name) const;

  // One signed request to `target` (path and query, already encoded). `headers` are sent as
  // given ("Range: bytes=0-9"; an "x-amz-date: ..." fixes the signing time, as tests do).
  // With `content_sha256`, the x-amz-content-sha256 header carries the body's hash.
  // `upload`/`download`: files to send as the body / to write the answer's body into.
  S3Response Send(const std::string& method, const std::string& target,
                  const std::vector<std::string>& headers, bool content_sha256,
                  const std::string& upload = "", const std::string& download = "") const;

  // The path of object `name`: /bucket/prefix+name, each byte outside S3's unreserved set
  // percent-encoded ('/' kept).
  std::string ObjectPath(const std::string& name) const;

 private:
  S3Settings settings_;
};

// Hex SHA-256 of the file at `path`; "" when it cannot be read.
std::string FileSha256(const std::string& path);

}  // namespace tarnwell::storage

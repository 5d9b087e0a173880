// End-to-end fixture: the real engine and handlers on a loopback port of the system's
// choosing, in a fresh temporary working directory (database and uploads) per test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "models/database.h"
#include "support/fd_capture.h"
#include "web/server.h"

namespace tarnwell::testing {

struct HttpResult {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The first value of a header (name compared without regard to case), "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  std::vector<std::string> HeaderValues(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string path;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  bool send_body = false;            // send `body` even when empty
};

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Tests may change the settings before the server starts.
  virtual void Configure(AppSettings& settings) { (void)settings; }
  // Tests may change the server's options (threads) before it starts.
  virtual void ConfigureServer(web::ServerOptions& options) { (void)options; }
  // Tests may add routes of their own before the server starts.
  virtual void AddRoutes(web::Engine& engine) { (void)engine; }
  // How the database is opened; tests may change it in their constructor.
  models::DatabaseOptions database_options_;

  HttpResult Do(const HttpRequest& request);
  HttpResult Get(const std::string& path, std::vector<std::string> headers = {});
  HttpResult Post(const std::string& path, const std::string& body,
                  std::vector<std::string> headers = {});
  HttpResult Put(const std::string& path, const std::string& body,
                 std::vector<std::string> headers = {});
  HttpResult Delete(const std::string& path, std::vector<std::string> headers = {});
  // Sends raw bytes on a fresh connection and returns everything the server answers
  // until it closes the connection or `timeout_ms` passes.
  std::string RawExchange(const std::string& bytes, int timeout_ms = 2000);

  uint16_t port() const { return server_->port(); }
  const std::filesystem::path& work_dir() const { return work_dir_; }
  // A file written by hand into work_dir()/uploads/`name` becomes a stored upload: with a
  // remote upload store it is put there too (the directory is then only a cache).
  void StoreUploadByHand(const std::string& name);
  // A stored upload lost by hand: the file in the upload directory, and the stored object.
  void LoseUploadByHand(const std::string& name);
  // Uploads go to an S3 store in this run (TARNWELL_TEST_S3 / TARNWELL_TEST_STORES).
  bool remote_uploads() const { return remote_uploads_; }

  // The test's PostgreSQL database when the suite runs on PostgreSQL, else "" (SQLite in
  // work_dir()). Only tests of the store's own log and locks need to know.
  std::string database_url() const;

  AppSettings settings_;
  std::unique_ptr<web::Engine> engine_;
  std::unique_ptr<web::Server> server_;

 private:
  std::filesystem::path work_dir_;
  std::filesystem::path previous_dir_;
  std::string pg_server_;        // TARNWELL_TEST_DATABASE_URL, when set
  std::string pg_database_;      // this test's database on it
  bool remote_uploads_ = false;  // TARNWELL_TEST_S3 set
};

}  // namespace tarnwell::testing

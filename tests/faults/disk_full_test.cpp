// Uploads while the disk is full, on small tmpfs mounts (skipped where mounting is not
// permitted). Either way: no record, no partial file in the upload directory, the spooled
// temp file removed, and once there is room again the next upload succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fault_support.h"
#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing::faults {
namespace {

namespace fs = std::filesystem;

class DiskFullTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    models::User user = InsertUser("full@example.com");
    models::Project project = InsertProject("full", user.ID);
    files_path_ = "/api/v1/projects/" + std::to_string(project.ID) + "/files";
    auth_ = BearerFor(user, settings_.signing_key);
    spool_ = work_dir() / "spool";
    fs::create_directories(spool_);
  }

  HttpResult SendUpload(const std::string& name, const std::string& bytes) {
    Upload u = FilePart(name, bytes);
    return Post(files_path_, u.body, {auth_, u.content_type});
  }

  // The names in the upload directory other than the filler.
  std::vector<std::string> StoredFiles() {
    std::vector<std::string> out;
    for (const auto& name : DirEntries(work_dir() / "uploads")) {
      if (name != "filler") out.push_back(name);
    }
    return out;
  }

  std::string files_path_;
  std::string auth_;
  fs::path spool_;
};

TEST_F(DiskFullTest, UploadIntoAFullUploadDirectoryFailsCleanlyAndRecovers) {
  TmpfsMount mount(work_dir() / "uploads", "1m");
  if (!mount.ok()) GTEST_SKIP() << "no tmpfs for this test: " << mount.error();
  ScopedEnv tmpdir("TMPDIR", spool_.string());
  ASSERT_TRUE(FillFileSystem(work_dir() / "uploads", 64 * 1024));

  // The spool has room; the copy into the full upload directory runs out of it.
  const std::string bytes(300 * 1024, 'x');
  HttpResult r = SendUpload("big.bin", bytes);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(ErrorText(r.body), "Failed to save file");
  EXPECT_TRUE(StoredFiles().empty()) << "a partial file was left behind";
  EXPECT_TRUE(DirEntries(spool_).empty()) << "the spooled temp file was left behind";
  HttpResult list = Get(files_path_, {auth_});
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("\"data\":[]"), std::string::npos) << list.body;

  // Room again: the same upload goes through and its bytes are stored whole.
  fs::remove(work_dir() / "uploads" / "filler");
  HttpResult ok = SendUpload("big.bin", bytes);
  ASSERT_EQ(ok.status, 201) << ok.body;
  ASSERT_EQ(StoredFiles().size(), 1u);
  EXPECT_EQ(ReadFileBytes(work_dir() / "uploads" / StoredFiles()[0]), bytes);
  EXPECT_TRUE(DirEntries(spool_).empty());
}

TEST_F(DiskFullTest, UploadThatCannotBeSpooledIsRefusedWithoutLeftovers) {
  TmpfsMount mount(spool_, "256k");
  if (!mount.ok()) GTEST_SKIP() << "no tmpfs for this test: " << mount.error();
  ScopedEnv tmpdir("TMPDIR", spool_.string());
  ASSERT_TRUE(FillFileSystem(spool_, 16 * 1024));

  // The file cannot be spooled: the server's failure, answered as the other disk failures
  // of an upload, not as a form without a file.
  HttpResult r = SendUpload("big.bin", std::string(200 * 1024, 'y'));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(ErrorText(r.body), "Failed to save file");
  EXPECT_TRUE(StoredFiles().empty());
  EXPECT_EQ(DirEntries(spool_), std::vector<std::string>{"filler"}) << "a spool file was left";

  fs::remove(spool_ / "filler");
  HttpResult ok = SendUpload("big.bin", std::string(200 * 1024, 'y'));
  EXPECT_EQ(ok.status, 201) << ok.body;
  EXPECT_EQ(StoredFiles().size(), 1u);
  EXPECT_TRUE(DirEntries(spool_).empty());
}

TEST_F(DiskFullTest, UploadWhoseSpoolDirectoryIsMissingIsTheServersFailure) {
  ScopedEnv tmpdir("TMPDIR", (spool_ / "gone").string());
  HttpResult r = SendUpload("small.bin", "z");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(ErrorText(r.body), "Failed to save file");
  EXPECT_TRUE(StoredFiles().empty());
  EXPECT_TRUE(DirEntries(spool_).empty());
  HttpResult list = Get(files_path_, {auth_});
  EXPECT_NE(list.body.find("\"data\":[]"), std::string::npos) << list.body;
}

}  // namespace
}  // namespace tarnwell::testing::faults

// TARNWELL_PRIVATE_UPLOADS: /uploads/* serves a file only to the owner and the members of
// its project; everyone else, with or without a token, gets exactly the answer of a
// missing file. Without the setting the route stays public.
#include <gtest/gtest.h>

#include <string>

#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

// Uploads one small file to a project over HTTP, then requests its stored path as different
// callers to check who gets the bytes. The shared setup creates the users, the project and the
// file, and leaves the file's id and path in fields that the tests read. A derived fixture repeats
// the same setup with the setting turned off, so both modes are tried on an equal upload.
class PrivateUploadsTest : public ServerFixture {
 protected:
  void Configure(AppSettings& s) override { s.config.private_uploads = private_; }
  void SetUp() override {
    ServerFixture::SetUp();
    owner_ = InsertUser("owner@example.com");
    member_ = InsertUser("member@example.com");
    stranger_ = InsertUser("stranger@example.com");
    admin_ = InsertUser("admin@example.com", "admin");
    project_ = InsertProject("p", owner_.ID);
    // No row is inserted here for the owner, so the owner's access in the tests has to come from
    // owning the project.
    InsertMember(project_.ID, member_.ID);
    MultipartBody form = BuildMultipart({{"file", "private bytes", "notes.txt", "text/plain", ""}});
    HttpResult up = Post("/api/v1/projects/" + std::to_string(project_.ID) + "/files", form.body,
                         {Bearer(owner_), "Content-Type: " + form.content_type});
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
    // path_.
    ASSERT_EQ(up.status, 201) << up.body;
    file_id_ = Json::Parse(up.body)["data"]["id"].Uint();
    // The answer's file_path has no leading slash, so one is added to make a request path.
    path_ = "/" + Json::Parse(up.body)["data"]["file_path"].Str();
  }
  std::string Bearer(const models::User& u) { return BearerFor(u, settings_.signing_key); }

  bool private_ = true;
  models::User owner_, member_, stranger_, admin_;
  models::Project project_;
  uint64_t file_id_ = 0;
  std::string path_;
};

TEST_F(PrivateUploadsTest, OnlyTheProjectsPeopleGetTheFileAndOthersSeeAMissingFile) {
  // Fetched with a valid token, this is the reference answer that the refused callers' answers are
  // compared with.
  const HttpResult missing = Get("/uploads/no-such-file.txt", {Bearer(owner_)});
  ASSERT_EQ(missing.status, 404);
  struct Case {
    const char* who;
    std::vector<std::string> headers;
    bool served;
  };
  const std::vector<Case> cases = {
      {"owner", {Bearer(owner_)}, true},
      {"member", {Bearer(member_)}, true},
      {"no token", {}, false},
      {"stranger", {Bearer(stranger_)}, false},
      {"administrator outside the project", {Bearer(admin_)}, false},
      {"forged token", {"Authorization: Bearer abc.def.ghi"}, false},
      {"not a bearer header", {"Authorization: Basic b3duZXI6cHc="}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    for (const char* method : {"GET", "HEAD"}) {
      HttpResult r = Do({method, path_, "", c.headers});
      if (c.served) {
        EXPECT_EQ(r.status, 200);
        // A HEAD answer carries no body, so the bytes are compared for GET alone.
        if (std::string(method) == "GET") {
          EXPECT_EQ(r.body, "private bytes");
        }
        EXPECT_EQ(r.Header("Content-Security-Policy"), "sandbox");
      } else {
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, missing.body);
        EXPECT_EQ(r.Header("Content-Type"), missing.Header("Content-Type"));
        EXPECT_EQ(r.Header("Content-Security-Policy"), "sandbox");
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
      }
    }
  }
  // The directory page is no longer shown, and a deleted file's record no longer admits.
  EXPECT_EQ(Get("/uploads/", {Bearer(owner_)}).body, missing.body);
  HttpResult del = Delete(
      "/api/v1/projects/" + std::to_string(project_.ID) + "/files/" + std::to_string(file_id_),
      {Bearer(owner_)});
  ASSERT_EQ(del.status, 200);
  EXPECT_EQ(Get(path_, {Bearer(owner_)}).status, 404);
}

class PublicUploadsTest : public PrivateUploadsTest {
 protected:
  // Constructors finish before SetUp runs, so Configure already reads false here.
  PublicUploadsTest() { private_ = false; }
};

TEST_F(PublicUploadsTest, WithoutTheSettingTheRouteStaysPublic) {
  HttpResult r = Get(path_);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "private bytes");
}

}  // namespace
}  // namespace tarnwell::testing

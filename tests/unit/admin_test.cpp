// Seeding of the default administrator.
#include "admin.h"

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "models_fixture.h"

namespace tarnwell {
namespace {

using models::testing::CaptureFd;
using models::testing::RawExec;
using models::testing::RawQuery;
using models::testing::StoreTest;

// A relative name, so the tests look for the file in the current directory.
constexpr char kPasswordFile[] = "tarnwell-admin-password";

// What one seeding run wrote, split by descriptor.
struct Logs {
  std::string out;  // the store log
  std::string err;  // the standard logger
};

// Captures descriptors 1 and 2 around a single call. Both are given back before the function
// returns, so failure messages of the caller's assertions do not end up in the captured text.
Logs Seed(const Config& config) {
  CaptureFd out(1);
  CaptureFd err(2);
  createDefaultAdmin(config);
  return {out.Stop(), err.Stop()};
}

// Passing nullopt stands for "no password configured", the case in which one is generated.
Config WithPassword(std::optional<std::string> password) {
  Config config;
  config.admin_email = "boss@example.com";
  config.admin_password = std::move(password);
  return config;
}

// Counts overlapping matches too, since the search resumes one character after each hit: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

using AdminTest = StoreTest;

TEST_F(AdminTest, CreatesTheAdministratorOnceWithTheConfiguredPassword) {
  const Logs first = Seed(WithPassword("s3cret-admin"));
  // The lookup that finds no account leaves exactly one such line in the store log.
  EXPECT_EQ(Count(first.out, "record not found"), 1u) << first.out;
  // regex_match has to cover the whole text, so any additional line on standard error fails the
  // test.
  EXPECT_TRUE(
      std::regex_match(first.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"
                                             R"(Default admin user created: boss@example.com\n)")))
      << first.err;
  models::User admin;
  ASSERT_TRUE(models::First(admin, "email = ?", {std::string("boss@example.com")}).ok());
  EXPECT_EQ(admin.Role, "admin");
  EXPECT_EQ(admin.FirstName, "Admin");
  EXPECT_EQ(admin.LastName, "User");
  EXPECT_EQ(admin.Avatar, "");
  EXPECT_TRUE(admin.CheckPassword("s3cret-admin"));
  // A configured password is not written to the file.
  EXPECT_FALSE(std::filesystem::exists(kPasswordFile));
  EXPECT_EQ(first.err.find("s3cret"), std::string::npos);

  // The next start finds the account: nothing created, nothing logged.
  const Logs second = Seed(WithPassword("another"));
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.out, "");
  // A different password was offered the second time, and there is still a single row.
  EXPECT_EQ(RawQuery("SELECT count(*) FROM users"), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(AdminTest, AnExistingUserWithTheAddressKeepsItsRole) {
  models::User member;
  member.Email = "boss@example.com";
  member.Role = "member";
  // The row must exist before seeding, so that the address is already taken by a plain member.
  ASSERT_TRUE(models::Insert(member).ok());
  const Logs logs = Seed(WithPassword("whatever"));
  EXPECT_EQ(logs.err, "");
  EXPECT_EQ(RawQuery("SELECT id, role FROM users"),
            (std::vector<std::vector<std::string>>{{"1", "member"}}));
}

TEST_F(AdminTest, FailuresAreLoggedAndCreateNoAccount) {
  // A soft-deleted administrator still holds the address in the unique index.
  models::User old;
  old.Email = "boss@example.com";
  ASSERT_TRUE(models::Insert(old).ok());
  ASSERT_TRUE(models::SoftDelete(old).ok());
  // The lookup passes over the soft-deleted row, so an insert is attempted and meets the unique
  // index.
  Logs logs = Seed(WithPassword("fine-password"));
  EXPECT_NE(logs.err.find(" Failed to create admin user: UNIQUE constraint failed: users.email\n"),
            std::string::npos)
      << logs.err;
  // One line break means one log line: the failure is not followed by a success message.
  EXPECT_EQ(Count(logs.err, "\n"), 1u);
  // A generated password whose account could not be created is not left lying about.
  logs = Seed(WithPassword(std::nullopt));
  EXPECT_NE(logs.err.find("Failed to create admin user: "), std::string::npos) << logs.err;
  EXPECT_FALSE(std::filesystem::exists(kPasswordFile));

  // Raw SQL removes the soft-deleted row as well, which frees the address. The next failure can
  // then come only from the password.
  RawExec("DELETE FROM users");
  // 73 bytes is one more than bcrypt accepts here.
  logs = Seed(WithPassword(std::string(73, 'x')));
  EXPECT_NE(
      logs.err.find(" Failed to hash admin password: bcrypt: password length exceeds 72 bytes\n"),
      std::string::npos)
      << logs.err;
  EXPECT_EQ(RawQuery("SELECT count(*) FROM users"), (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(AdminTest, WithoutAPasswordOneIsGeneratedIntoAPrivateFile) {
  const Logs logs = Seed(WithPassword(std::nullopt));
  struct stat st {};
  ASSERT_EQ(stat(kPasswordFile, &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(kPasswordFile);
  std::string password;
  std::getline(in, password);
  // getline strips the line break, so the pattern sees the password alone: at least 16 ASCII
  // letters or digits.
  EXPECT_TRUE(std::regex_match(password, std::regex("[A-Za-z0-9]{16,}"))) << password;

  models::User admin;
  ASSERT_TRUE(models::First(admin, "email = ?", {std::string("boss@example.com")}).ok());
  // The password in the file must be the one whose hash was stored, or nobody could log in with
  // it.
  EXPECT_TRUE(admin.CheckPassword(password));
  EXPECT_NE(logs.err.find("Default admin user created: boss@example.com\n"), std::string::npos);
  EXPECT_NE(logs.err.find("Generated admin password written to tarnwell-admin-password\n"),
            std::string::npos)
      << logs.err;
  // The log may name the file, but neither stream may show the password itself.
  EXPECT_EQ(logs.err.find(password), std::string::npos);
  EXPECT_EQ(logs.out.find(password), std::string::npos);
}

}  // namespace
}  // namespace tarnwell

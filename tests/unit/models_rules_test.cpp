// The rules that live on the records (no database involved).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "models/records.h"

namespace tarnwell::models {
namespace {

// Exercises the methods that records answer from their own fields: file size and kind, task
// progress and lateness, names and roles, password hashing, project membership. The tests set just
// the fields that a rule reads and leave the others at their defaults. Where a rule looks at an
// association, the optional list is either left without a value or filled after emplace, so that
// unloaded and loaded records are both covered. The password test goes in order, since
// CheckPassword compares with the hash that HashPassword left in the record.
TEST(FileRulesTest, FormatFileSize) {
  // The unit is settled before rounding: 1048575 is one byte short of a megabyte and prints as
  // 1024.0 KB, not 1.0 MB. The tie is 1280 / 1024 = 1.25, printed as 1.2. The largest int64 lies
  // just under 8 * 2^60, hence 8.0 EB.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // a tie, to the even digit
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {int64_t{1} << 40, "1.0 TB"},
      {int64_t{1} << 50, "1.0 PB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EB"},
      {-5, "-5 B"},
  };
  for (const auto& [size, text] : cases) {
    FileUpload f;
    f.FileSize = size;
    EXPECT_EQ(f.FormatFileSize(), text) << size;
  }
}

TEST(FileRulesTest, ExtensionAndKind) {
  // The extension runs from the last dot to the end, with the dot and the case kept. A slash has
  // no special meaning, so dir.d/file yields .d/file.
  const std::pair<const char*, const char*> extensions[] = {
      {"report.final.PDF", ".PDF"},
      {"archive.", "."},
      {".bashrc", ".bashrc"},
      {"README", ""},
      {"", ""},
      {"dir.d/file", ".d/file"},
  };
  for (const auto& [name, ext] : extensions) {
    FileUpload f;
    f.OriginalName = name;
    EXPECT_EQ(f.GetFileExtension(), ext) << name;
  }
  struct Kind {
    const char* mime;
    bool image;
    bool document;
  };
  // Types are matched whole and by case: a charset parameter or capitals make them unknown. The
  // prefix image/ is not enough, as image/x-icon shows.
  const Kind kinds[] = {
      {"image/png", true, false},
      {"IMAGE/PNG", false, false},
      {"image/svg+xml", true, false},
      {"image/tiff", true, false},
      {"image/x-icon", false, false},
      {"text/csv", false, true},
      {"text/csv; charset=utf-8", false, false},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", false, true},
      {"application/pdf", false, true},
      {"", false, false},
  };
  for (const Kind& k : kinds) {
    FileUpload f;
    f.MimeType = k.mime;
    EXPECT_EQ(f.IsImage(), k.image) << k.mime;
    EXPECT_EQ(f.IsDocument(), k.document) << k.mime;
  }
}

TEST(TaskRulesTest, CompletionPercentage) {
  struct Case {
    std::vector<const char*> subtasks;
    const char* status;
    bool loaded;
    int64_t percent;
  };
  // The share is cut to a whole number, so 2 of 3 gives 66. With no subtasks to count, the task's
  // status decides alone, and only the exact text done gives 100.
  const Case cases[] = {
      {{"done", "todo", "todo"}, "todo", true, 33},
      {{"done", "done", "todo"}, "todo", true, 66},
      {{"done", "done"}, "todo", true, 100},
      {{"Done", "todo"}, "done", true, 0},  // the task's own status plays no part
      {{}, "done", true, 100},
      {{}, "Done", true, 0},
      {{}, "done", false, 100},
      {{}, "todo", false, 0},
  };
  for (const Case& c : cases) {
    Task t;
    t.Status = c.status;
    // Without this step Subtasks has no value at all, which differs from an empty list but must
    // lead to the same percentage.
    if (c.loaded) {
      t.Subtasks.emplace();
      for (const char* s : c.subtasks) {
        Subtask st;
        st.Status = s;
        t.Subtasks->push_back(st);
      }
    }
    EXPECT_EQ(t.GetCompletionPercentage(), c.percent) << c.subtasks.size() << " " << c.status;
  }
}

TEST(TaskRulesTest, OverdueAndMarkAsCompleted) {
  Task t;
  EXPECT_FALSE(t.IsOverdue());  // no due date
  Time past = Time::Now();
  // An hour's distance keeps the result independent of how long the test runs.
  past.unix_seconds -= 3600;
  Time future = Time::Now();
  future.unix_seconds += 3600;
  t.DueDate = past;
  EXPECT_TRUE(t.IsOverdue());
  // The status is compared by case, so Done does not count as finished.
  t.Status = "Done";
  EXPECT_TRUE(t.IsOverdue());
  t.DueDate = future;
  EXPECT_FALSE(t.IsOverdue());

  // Back to a past date, so that the last check can pass only because of the status.
  t.DueDate = past;
  const Time before = Time::Now();
  t.MarkAsCompleted();
  EXPECT_EQ(t.Status, "done");
  ASSERT_TRUE(t.CompletedAt.has_value());
  // Tested as not earlier, since both times may be equal on a coarse clock.
  EXPECT_FALSE(t.CompletedAt->Before(before));
  EXPECT_FALSE(t.IsOverdue());  // done tasks are never overdue
}

// The two names are joined by one space without trimming, so a missing part leaves the space. An
// admin also counts as a manager, and roles must match exactly.
TEST(UserRulesTest, NamesAndRoles) {
  User u;
  u.FirstName = "X";
  EXPECT_EQ(u.GetFullName(), "X ");
  u.FirstName = "";
  u.LastName = "Y";
  EXPECT_EQ(u.GetFullName(), " Y");
  struct Case {
    const char* role;
    bool admin;
    bool manager;
  };
  for (const Case& c :
       {Case{"admin", true, true}, Case{"manager", false, true}, Case{"Admin", false, false},
        Case{" admin", false, false}, Case{"member", false, false}, Case{"", false, false}}) {
    u.Role = c.role;
    EXPECT_EQ(u.IsAdmin(), c.admin) << c.role;
    EXPECT_EQ(u.IsManager(), c.manager) << c.role;
  }
}

TEST(UserRulesTest, HashAndCheckPassword) {
  User u;
  // 72 bytes is the longest password bcrypt takes into account.
  const std::string max(72, 'p');
  ASSERT_TRUE(u.HashPassword(max).ok());
  const std::string first = u.Password;
  EXPECT_EQ(first.size(), 60u);
  EXPECT_EQ(first.substr(0, 7), "$2a$10$");
  EXPECT_TRUE(u.CheckPassword(max));
  // Shows that the 72nd byte still matters.
  EXPECT_FALSE(u.CheckPassword(max.substr(0, 71)));
  // A 73rd byte would be ignored by bcrypt: it is refused instead, and the hash is kept.
  EXPECT_FALSE(u.CheckPassword(max + "x"));
  EXPECT_EQ(u.HashPassword(max + "x").message(), "bcrypt: password length exceeds 72 bytes");
  EXPECT_EQ(u.Password, first);

  // A fresh salt every time; both hashes accept the password.
  User v;
  ASSERT_TRUE(v.HashPassword(max).ok());
  EXPECT_NE(v.Password, first);
  EXPECT_TRUE(v.CheckPassword(max));

  // Not bcrypt hashes: never a match, the empty password included.
  for (const std::string& stored :
       {std::string(), std::string("ab"), first.substr(0, 59), std::string("$1$salt$hash"),
        first + "x", "$2a$10$" + std::string(53, '!')}) {
    // Among these are a hash one character short, one a character too long, and one with the right
    // prefix and length, 7 + 53 = 60, but characters bcrypt does not use.
    User w;
    w.Password = stored;
    EXPECT_FALSE(w.CheckPassword(""));
    EXPECT_FALSE(w.CheckPassword(max)) << stored;
  }
}

TEST(ProjectRulesTest, OwnerAndMembersWithoutDatabase) {
  Project p;
  p.OwnerID = 7;
  EXPECT_TRUE(p.IsOwner(7));
  EXPECT_FALSE(p.IsOwner(8));
  EXPECT_FALSE(p.HasMember(7));  // members not loaded
  // The owner's role comes from OwnerID, without a loaded member list; somebody unknown gets an
  // empty role.
  EXPECT_EQ(p.GetMemberRole(7), "owner");
  EXPECT_EQ(p.GetMemberRole(8), "");
  p.Members.emplace();
  User m;
  m.ID = 8;
  p.Members->push_back(m);
  EXPECT_TRUE(p.HasMember(8));
  EXPECT_FALSE(p.HasMember(7));  // the owner counts only through a membership row
}

}  // namespace
}  // namespace tarnwell::models

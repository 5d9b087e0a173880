// The JSON form of the records: key order, empty records, loaded and unloaded associations.
#include <gtest/gtest.h>

#include <string>

#include "models/records.h"

namespace tarnwell::models {
namespace {

// Writes records with WriteJson and compares the entire text, which fixes key order, punctuation
// and the treatment of missing values together. The expected texts of an empty user, project and
// task are built from one another, as a record contains the records it belongs to, and the tests
// reuse them wherever an association was not loaded. One test fills in a task by hand to show
// loaded associations, another covers lists of records.
template <class T>
std::string Json(const T& record) {
  std::string out;
  json::JsonWriter w(out);
  WriteJson(w, record);
  return out;
}

// A macro and not a constant, because only literals standing side by side are joined by the
// compiler. The text is that of a default Time.
#define ZERO "\"0001-01-01T00:00:00Z\""
// The keys that open each expected record; the trailing comma lets the record's own keys follow
// directly.
#define COMMON0 "\"id\":0,\"created_at\":" ZERO ",\"updated_at\":" ZERO ",\"deleted_at\":null,"

const std::string kEmptyUser =
    "{" COMMON0
    "\"email\":\"\",\"first_name\":\"\",\"last_name\":\"\",\"avatar\":\"\",\"role\":\"\","
    "\"projects\":null,\"owned_projects\":null,\"tasks\":null,\"comments\":null,"
    "\"file_uploads\":null}";

// Strings at namespace scope are initialised from top to bottom within a file, so this one must
// stay below kEmptyUser, which it copies, and above kEmptyTask, which copies both.
const std::string kEmptyProject =
    "{" COMMON0
    "\"name\":\"\",\"description\":\"\",\"status\":\"\",\"start_date\":null,\"end_date\":null,"
    "\"color\":\"\",\"owner_id\":0,\"owner\":" +
    kEmptyUser + ",\"members\":null,\"tasks\":null,\"files\":null}";

// The project and the creator are written as whole empty records when not loaded, whereas the
// assignee is optional and becomes null.
const std::string kEmptyTask =
    "{" COMMON0
    "\"title\":\"\",\"description\":\"\",\"status\":\"\",\"priority\":\"\",\"due_date\":null,"
    "\"completed_at\":null,\"position\":0,\"project_id\":0,\"assigned_to_id\":null,"
    "\"created_by_id\":0,\"project\":" +
    kEmptyProject + ",\"assigned_to\":null,\"created_by\":" + kEmptyUser +
    ",\"comments\":null,\"files\":null,\"subtasks\":null,\"labels\":null}";

TEST(RecordJsonTest, EmptyRecords) {
  EXPECT_EQ(Json(User{}), kEmptyUser);
  EXPECT_EQ(Json(Project{}), kEmptyProject);
  EXPECT_EQ(Json(Task{}), kEmptyTask);
  EXPECT_EQ(Json(FileUpload{}),
            "{" COMMON0
            "\"file_name\":\"\",\"original_name\":\"\",\"file_path\":\"\",\"file_size\":0,"
            "\"mime_type\":\"\",\"description\":\"\",\"uploaded_by_id\":0,\"project_id\":null,"
            "\"task_id\":null,\"uploaded_by\":" +
                kEmptyUser + ",\"project\":null,\"task\":null}");
  EXPECT_EQ(Json(Comment{}), "{" COMMON0 "\"content\":\"\",\"task_id\":0,\"user_id\":0,\"task\":" +
                                 kEmptyTask + ",\"user\":" + kEmptyUser + "}");
  EXPECT_EQ(Json(ProjectMember{}), "{" COMMON0
                                   "\"project_id\":0,\"user_id\":0,\"role\":\"\","
                                   "\"project\":" +
                                       kEmptyProject + ",\"user\":" + kEmptyUser + "}");
}

TEST(RecordJsonTest, LoadedTask) {
  Time created;
  created.unix_seconds = 1740834309;  // 2025-03-01T13:05:09Z
  // Half a second prints as .5 without trailing zeros. The offset of 3600 moves the printed hour
  // from 13 to 14 and adds +01:00; the instant stays the same.
  created.nanos = 500000000;
  created.offset_seconds = 3600;
  // The same instant without fraction or offset, which prints with a plain Z.
  Time due = created;
  due.nanos = 0;
  due.offset_seconds = 0;

  Task t;
  t.ID = 12;
  t.CreatedAt = created;
  t.UpdatedAt = due;
  t.Title = "<b>Fix</b> & ship";
  t.Status = "done";
  t.Priority = "high";
  t.DueDate = due;
  t.Position = -3;
  t.ProjectID = 7;
  t.AssignedToID = 5;  // a soft-deleted assignee: loaded, but no live row
  t.AssignedTo.reset();
  t.CreatedByID = 2;
  t.CreatedBy.ID = 2;
  t.CreatedBy.Email = "a@b.c";
  // Gives the two searches at the end of the test something to find should the password ever be
  // written.
  t.CreatedBy.Password = "$2a$10$secret-hash";
  t.CreatedBy.Role = "member";
  // A list that is present but empty prints as [], while the files, never set, print as null.
  t.Comments.emplace();
  Subtask s;
  s.ID = 1;
  s.Title = "s";
  s.Status = "todo";
  // Only the parent's id is set. The parent_task of the subtask stays an empty record, so the
  // output does not lead back into t.
  s.ParentTaskID = 12;
  t.Subtasks = std::vector<Subtask>{s};
  Label l;
  l.ID = 4;
  l.Name = "bug";
  l.Color = "#f00";
  l.ProjectID = 7;
  t.Labels = std::vector<Label>{l};

  const std::string json = Json(t);
  EXPECT_EQ(json,
            "{\"id\":12,\"created_at\":\"2025-03-01T14:05:09.5+01:00\","
            "\"updated_at\":\"2025-03-01T13:05:09Z\",\"deleted_at\":null,"
            "\"title\":\"\\u003cb\\u003eFix\\u003c/b\\u003e \\u0026 ship\",\"description\":\"\","
            "\"status\":\"done\",\"priority\":\"high\",\"due_date\":\"2025-03-01T13:05:09Z\","
            "\"completed_at\":null,\"position\":-3,\"project_id\":7,\"assigned_to_id\":5,"
            "\"created_by_id\":2,\"project\":" +
                kEmptyProject +
                ",\"assigned_to\":null,\"created_by\":{\"id\":2,\"created_at\":" ZERO
                ",\"updated_at\":" ZERO
                ",\"deleted_at\":null,\"email\":\"a@b.c\",\"first_name\":\"\",\"last_name\":\"\","
                "\"avatar\":\"\",\"role\":\"member\",\"projects\":null,\"owned_projects\":null,"
                "\"tasks\":null,\"comments\":null,\"file_uploads\":null},"
                "\"comments\":[],\"files\":null,"
                "\"subtasks\":[{\"id\":1,\"created_at\":" ZERO ",\"updated_at\":" ZERO
                ",\"deleted_at\":null,\"title\":\"s\",\"description\":\"\",\"status\":\"todo\","
                "\"position\":0,\"completed_at\":null,\"parent_task_id\":12,"
                "\"assigned_to_id\":null,\"parent_task\":" +
                kEmptyTask +
                ",\"assigned_to\":null}],"
                "\"labels\":[{\"id\":4,\"created_at\":" ZERO ",\"updated_at\":" ZERO
                ",\"deleted_at\":null,\"name\":\"bug\",\"color\":\"#f00\",\"project_id\":7,"
                "\"project\":" +
                kEmptyProject + ",\"tasks\":null}]}");
  // Kept apart from the full comparison, so these still hold if the expected text is changed.
  EXPECT_EQ(json.find("password"), std::string::npos);
  EXPECT_EQ(json.find("secret"), std::string::npos);
}

TEST(RecordJsonTest, ListsOfRecords) {
  std::vector<User> users(2);
  users[1].ID = 3;
  std::string out;
  json::JsonWriter w(out);
  WriteJson(w, users);
  // Position 6 is the digit of the id, right after the six characters {"id": that open the text.
  EXPECT_EQ(out, "[" + kEmptyUser + "," + std::string(kEmptyUser).replace(6, 1, "3") + "]");
  std::string none;
  json::JsonWriter w2(none);
  // A list without a value is null, not an empty array.
  WriteJson(w2, std::optional<std::vector<User>>{});
  EXPECT_EQ(none, "null");
}

}  // namespace
}  // namespace tarnwell::models

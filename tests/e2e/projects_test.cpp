// Projects and their members over the real server: the owner's road, the rights of every
// kind of caller, membership removal and re-adding, the path and body checks, what an update
// and a delete leave alone, and the shape of the project list.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "models/store.h"
#include "support/fixture.h"
#include "support/projects_helpers.h"

namespace tarnwell::testing {
namespace {

// The helpers live in a namespace of their own: every support file links into one library.
using namespace projects;  // NOLINT(build/namespaces)
using web::JsonValue;
using Kind = web::JsonValue::Kind;

const std::vector<std::string> kProjectKeys = {
    "id",          "created_at", "updated_at", "deleted_at", "name",
    "description", "status",     "start_date", "end_date",   "color",
    "owner_id",    "owner",      "members",    "tasks",      "files"};
// A user as JSON: never a password key.
const std::vector<std::string> kUserKeys = {
    "id",     "created_at", "updated_at", "deleted_at",     "email", "first_name", "last_name",
    "avatar", "role",       "projects",   "owned_projects", "tasks", "comments",   "file_uploads"};

std::vector<uint64_t> Sorted(std::vector<uint64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool IsNull(const JsonValue* v) { return v != nullptr && v->kind == Kind::kNull; }
bool IsEmptyArray(const JsonValue* v) {
  return v != nullptr && v->kind == Kind::kArray && v->items.empty();
}
std::string Text(const JsonValue* v) {
  return (v != nullptr && v->kind == Kind::kString) ? v->text : "<not a string>";
}

// Keeps a parsed value alive for the pointer helpers.
std::vector<uint64_t> DataIds(const HttpResult& r) {
  const JsonValue data = Data(r);
  return Ids(&data);
}

class ProjectsTest : public ServerFixture {
 protected:
  TestUser NewUser(std::string_view role = "member") {
    return MakeUser(settings_.signing_key, role);
  }
  static std::string P(uint64_t id) { return "/api/v1/projects/" + std::to_string(id); }
  static std::string Members(uint64_t project_id, const std::string& user_id) {
    return P(project_id) + "/members/" + user_id;
  }
  static std::string AddBody(uint64_t user_id, const std::string& role = "") {
    std::string body = R"({"user_id":)" + std::to_string(user_id);
    if (!role.empty()) body += R"(,"role":")" + role + "\"";
    return body + "}";
  }

  uint64_t CreateViaApi(const TestUser& owner, const std::string& body = R"({"name":"Alpha"})") {
    auto r = Post("/api/v1/projects", body, owner.auth());
    EXPECT_EQ(r.status, 201) << r.body;
    return AsId(Field(Data(r), "id"));
  }

  // A project written straight to the store: the owner's row with role "owner", then
  // one row per (user, role).
  uint64_t Seed(const TestUser& owner, const std::vector<std::pair<uint64_t, std::string>>& rows,
                std::string name = "Seeded") {
    models::Project project;
    project.Name = std::move(name);
    project.OwnerID = owner.id;
    EXPECT_TRUE(models::Insert(project).ok());
    AddRow(project.ID, owner.id, "owner");
    for (const auto& [user_id, role] : rows) AddRow(project.ID, user_id, role);
    return project.ID;
  }
  static uint64_t AddRow(uint64_t project_id, uint64_t user_id, std::string role) {
    models::ProjectMember row;
    row.ProjectID = project_id;
    row.UserID = user_id;
    row.Role = std::move(role);
    EXPECT_TRUE(models::Insert(row).ok());
    return row.ID;
  }

  // Live membership rows of a project, as the store holds them.
  static std::vector<models::ProjectMember> Rows(uint64_t project_id) {
    std::vector<models::ProjectMember> rows;
    EXPECT_TRUE(models::FindAll(rows, "project_id = ?", {models::Value(project_id)}).ok());
    return rows;
  }
  static std::vector<std::string> RolesOf(uint64_t project_id, uint64_t user_id) {
    std::vector<models::ProjectMember> rows;
    EXPECT_TRUE(models::FindAll(rows, "project_id = ? AND user_id = ?",
                                {models::Value(project_id), models::Value(user_id)})
                    .ok());
    std::vector<std::string> roles;
    for (const auto& r : rows) roles.push_back(r.Role);
    return roles;
  }

  // What a request can change about a project: whether it lives, its name, its members.
  struct Snapshot {
    bool live = false;
    std::string name;
    std::vector<uint64_t> members;
    bool operator==(const Snapshot&) const = default;
    friend void PrintTo(const Snapshot& s, std::ostream* os) {
      *os << (s.live ? "live" : "gone") << " name=" << s.name << " members=";
      for (uint64_t id : s.members) *os << id << ",";
    }
  };
  static Snapshot Take(uint64_t project_id) {
    models::Project p;
    Snapshot s;
    if (!models::FirstByID(p, models::Value(project_id), {"Members"}).ok()) return s;
    s.live = true;
    s.name = p.Name;
    for (const auto& m : *p.Members) s.members.push_back(m.ID);
    std::sort(s.members.begin(), s.members.end());
    return s;
  }

  std::vector<uint64_t> ListedIds(const TestUser& user) {
    auto r = Get("/api/v1/projects", user.auth());
    EXPECT_EQ(r.status, 200) << r.body;
    return Sorted(DataIds(r));
  }
};

std::vector<uint64_t> MemberIds(const JsonValue& project) {
  return Sorted(Ids(Field(project, "members")));
}

TEST_F(ProjectsTest, OwnerRoadCreateListReadUpdateDelete) {
  const TestUser owner = NewUser();

  // Create: status is always "active", color defaults; owner and members loaded only.
  auto created =
      Post("/api/v1/projects", R"({"name":"Alpha","description":"First one","status":"archived"})",
           owner.auth());
  ASSERT_EQ(created.status, 201) << created.body;
  const JsonValue env = ParseBody(created.body);
  EXPECT_EQ(Keys(env), (std::vector<std::string>{"success", "message", "data"}));
  EXPECT_EQ(Text(Field(env, "message")), "Project created successfully");
  const JsonValue p = Data(created);
  EXPECT_EQ(Keys(p), kProjectKeys);
  const uint64_t id = AsId(Field(p, "id"));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Text(Field(p, "name")), "Alpha");
  EXPECT_EQ(Text(Field(p, "description")), "First one");
  EXPECT_EQ(Text(Field(p, "status")), "active");
  EXPECT_EQ(Text(Field(p, "color")), "#3b82f6");
  EXPECT_EQ(AsId(Field(p, "owner_id")), owner.id);
  EXPECT_TRUE(IsNull(Field(p, "deleted_at")));
  EXPECT_TRUE(IsNull(Field(p, "start_date")));
  EXPECT_TRUE(IsNull(Field(p, "end_date")));
  ASSERT_NE(Field(p, "owner"), nullptr);
  EXPECT_EQ(Keys(*Field(p, "owner")), kUserKeys);  // no password key
  EXPECT_EQ(AsId(Field(*Field(p, "owner"), "id")), owner.id);
  EXPECT_EQ(Text(Field(*Field(p, "owner"), "email")), owner.email);
  EXPECT_EQ(MemberIds(p), std::vector<uint64_t>{owner.id});
  EXPECT_TRUE(IsNull(Field(p, "tasks")));
  EXPECT_TRUE(IsNull(Field(p, "files")));
  EXPECT_EQ(RolesOf(id, owner.id), std::vector<std::string>{"owner"});
  const std::string created_at = Text(Field(p, "created_at"));
  const std::string updated_at = Text(Field(p, "updated_at"));

  // List: the same associations per entry.
  auto list = Get("/api/v1/projects", owner.auth());
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(Text(Field(ParseBody(list.body), "message")), "Projects retrieved successfully");
  const JsonValue listed = Data(list);
  ASSERT_EQ(listed.kind, Kind::kArray);
  ASSERT_EQ(listed.items.size(), 1u);
  const JsonValue& entry = listed.items[0];
  EXPECT_EQ(Keys(entry), kProjectKeys);
  EXPECT_EQ(AsId(Field(entry, "id")), id);
  EXPECT_EQ(AsId(Field(*Field(entry, "owner"), "id")), owner.id);
  EXPECT_EQ(MemberIds(entry), std::vector<uint64_t>{owner.id});
  EXPECT_TRUE(IsNull(Field(entry, "tasks")));
  EXPECT_TRUE(IsNull(Field(entry, "files")));

  // Read: all four associations, empty lists as [].
  auto read = Get(P(id), owner.auth());
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(Text(Field(ParseBody(read.body), "message")), "Project retrieved successfully");
  JsonValue r = Data(read);
  EXPECT_EQ(Keys(r), kProjectKeys);
  EXPECT_EQ(AsId(Field(*Field(r, "owner"), "id")), owner.id);
  EXPECT_EQ(MemberIds(r), std::vector<uint64_t>{owner.id});
  EXPECT_TRUE(IsEmptyArray(Field(r, "tasks"))) << read.body;
  EXPECT_TRUE(IsEmptyArray(Field(r, "files"))) << read.body;

  // With live and removed tasks and a file, the read lists the live ones only.
  models::Task live_task, gone_task;
  live_task.Title = "live";
  gone_task.Title = "gone";
  for (auto* t : {&live_task, &gone_task}) {
    t->ProjectID = id;
    t->CreatedByID = owner.id;
    ASSERT_TRUE(models::Insert(*t).ok());
  }
  ASSERT_TRUE(models::SoftDelete(gone_task).ok());
  models::FileUpload file;
  file.FileName = "f.txt";
  file.OriginalName = "f.txt";
  file.FilePath = "uploads/f.txt";
  file.FileSize = 3;
  file.MimeType = "text/plain";
  file.UploadedByID = owner.id;
  file.ProjectID = id;
  ASSERT_TRUE(models::Insert(file).ok());
  read = Get(P(id), owner.auth());
  ASSERT_EQ(read.status, 200) << read.body;
  r = Data(read);
  EXPECT_EQ(Ids(Field(r, "tasks")), std::vector<uint64_t>{live_task.ID});
  EXPECT_EQ(Ids(Field(r, "files")), std::vector<uint64_t>{file.ID});
  // One level deep: the task's own creator is not loaded.
  ASSERT_EQ(Field(r, "tasks")->items.size(), 1u);
  EXPECT_EQ(AsId(Field(*Field(Field(r, "tasks")->items[0], "created_by"), "id")), 0u);

  // Update: non-empty values replace, empty ones keep; the owner is the empty record and
  // the members are those the guard loaded.
  auto updated = Put(P(id), R"({"name":"Beta","color":"","status":"paused"})", owner.auth());
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(Text(Field(ParseBody(updated.body), "message")), "Project updated successfully");
  const JsonValue u = Data(updated);
  EXPECT_EQ(Keys(u), kProjectKeys);
  EXPECT_EQ(Text(Field(u, "name")), "Beta");
  EXPECT_EQ(Text(Field(u, "description")), "First one");
  EXPECT_EQ(Text(Field(u, "status")), "paused");
  EXPECT_EQ(Text(Field(u, "color")), "#3b82f6");
  EXPECT_EQ(AsId(Field(u, "owner_id")), owner.id);
  EXPECT_EQ(Text(Field(u, "created_at")), created_at);
  EXPECT_NE(Text(Field(u, "updated_at")), updated_at);
  const JsonValue* empty_owner = Field(u, "owner");
  ASSERT_NE(empty_owner, nullptr);
  EXPECT_EQ(Keys(*empty_owner), kUserKeys);
  EXPECT_EQ(AsId(Field(*empty_owner, "id")), 0u);
  EXPECT_EQ(Text(Field(*empty_owner, "email")), "");
  EXPECT_EQ(Text(Field(*empty_owner, "created_at")), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(IsNull(Field(*empty_owner, "owned_projects")));
  EXPECT_EQ(MemberIds(u), std::vector<uint64_t>{owner.id});
  EXPECT_TRUE(IsNull(Field(u, "tasks")));
  EXPECT_TRUE(IsNull(Field(u, "files")));
  EXPECT_EQ(Text(Field(Data(Get(P(id), owner.auth())), "name")), "Beta");

  // Delete: no data, then the project is gone from the list.
  auto deleted = Delete(P(id), owner.auth());
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"success":true,"message":"Project deleted successfully"})");
  auto after = Get("/api/v1/projects", owner.auth());
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body,
            R"({"success":true,"message":"Projects retrieved successfully","data":[]})");
}

TEST_F(ProjectsTest, CreateBindsAndStoresAsGiven) {
  const TestUser owner = NewUser();
  const std::string kNameRequired =
      "Key: 'CreateProjectRequest.Name' Error:Field validation for 'Name' failed on the "
      "'required' tag";
  struct Bad {
    std::string body;
    std::string binding_error;  // "" when only the kind of failure matters
  } bad[] = {
      {"", "EOF"},
      {"{}", kNameRequired},
      {R"({"name":""})", kNameRequired},
      {R"({"description":"d","color":"red"})", kNameRequired},
      {R"({"name":5})", ""},
      {R"({"name":"x")", "unexpected EOF"},
  };
  for (const auto& c : bad) {
    auto r = Post("/api/v1/projects", c.body, owner.auth());
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(ErrorText(r), "Validation failed") << c.body;
    const std::string err = Text(Field(Data(r), "error"));
    if (!c.binding_error.empty()) {
      EXPECT_EQ(err, c.binding_error) << c.body;
    } else {
      EXPECT_NE(err.find("CreateProjectRequest.name"), std::string::npos) << err;
    }
  }
  std::vector<models::Project> none;
  ASSERT_TRUE(models::FindAll(none, "", {}).ok());
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(Rows(0).empty());

  struct Good {
    std::string body, name, description, color;
  } good[] = {
      {R"({"name":"  spaced  ","color":"not a color"})", "  spaced  ", "", "not a color"},
      {R"({"NAME":"upper","Color":""})", "upper", "", "#3b82f6"},
      {R"({"name":"n","description":"<b>d</b>","color":null})", "n", "<b>d</b>", "#3b82f6"},
  };
  for (const auto& c : good) {
    auto r = Post("/api/v1/projects", c.body, owner.auth());
    ASSERT_EQ(r.status, 201) << r.body;
    // What the store holds, read through the API again.
    const uint64_t id = AsId(Field(Data(r), "id"));
    const JsonValue p = Data(Get(P(id), owner.auth()));
    EXPECT_EQ(Text(Field(p, "name")), c.name) << c.body;
    EXPECT_EQ(Text(Field(p, "description")), c.description) << c.body;
    EXPECT_EQ(Text(Field(p, "color")), c.color) << c.body;
    EXPECT_EQ(Text(Field(p, "status")), "active") << c.body;
    EXPECT_EQ(MemberIds(p), std::vector<uint64_t>{owner.id}) << c.body;
  }
}

TEST_F(ProjectsTest, RightsMatrix) {
  enum Actor { kOwner, kManager, kOwnerRole, kPlainMember, kCapitalManager, kStranger, kAdmin };
  const TestUser users[] = {NewUser(),        NewUser(), NewUser(),       NewUser(),
                            NewUser("admin"), NewUser(), NewUser("admin")};
  const TestUser newcomer = NewUser();

  struct Outcome {
    long status;
    std::string text;  // "message" on success, "error" on failure
  };
  const Outcome kRead{200, "Project retrieved successfully"};
  const Outcome kUpdate{200, "Project updated successfully"};
  const Outcome kDelete{200, "Project deleted successfully"};
  const Outcome kAdd{200, "Member added successfully"};
  const Outcome kRemove{200, "Member removed successfully"};
  const Outcome kDenied{403, "Access denied to project"};
  const Outcome kNoRight{403, "Insufficient permissions"};
  const Outcome kNotOwner{403, "Only project owner can delete project"};
  struct Row {
    Actor actor;
    const char* label;
    Outcome read, update, del, add, remove;
  };
  const Row matrix[] = {
      // Columns: read, update, delete, add member, remove member.
      {kOwner, "owner", kRead, kUpdate, kDelete, kAdd, kRemove},
      {kManager, "manager member", kRead, kUpdate, kNotOwner, kAdd, kRemove},
      {kOwnerRole, "'owner' row, not owner_id", kRead, kUpdate, kNotOwner, kAdd, kRemove},
      {kPlainMember, "plain member", kRead, kNoRight, kNotOwner, kNoRight, kNoRight},
      {kCapitalManager, "role 'Manager' (admin user)", kRead, kNoRight, kNotOwner, kNoRight,
       kNoRight},
      {kStranger, "stranger", kDenied, kDenied, kDenied, kDenied, kDenied},
      {kAdmin, "administrator stranger", kDenied, kDenied, kDenied, kDenied, kDenied},
  };

  enum Op { kOpRead, kOpUpdate, kOpDelete, kOpAdd, kOpRemove };
  for (const Row& row : matrix) {
    const Outcome* outcomes[] = {&row.read, &row.update, &row.del, &row.add, &row.remove};
    for (int op = kOpRead; op <= kOpRemove; ++op) {
      const Outcome& want = *outcomes[op];
      // A fresh project per cell, since the allowed writes change it.
      const uint64_t pid = Seed(users[kOwner], {{users[kManager].id, "manager"},
                                                {users[kOwnerRole].id, "owner"},
                                                {users[kPlainMember].id, "member"},
                                                {users[kCapitalManager].id, "Manager"}});
      const Snapshot before = Take(pid);
      const auto auth = users[row.actor].auth();
      HttpResult r;
      Snapshot expected = before;
      switch (op) {
        case kOpRead:
          r = Get(P(pid), auth);
          break;
        case kOpUpdate:
          r = Put(P(pid), R"({"name":"Renamed"})", auth);
          expected.name = "Renamed";
          break;
        case kOpDelete:
          r = Delete(P(pid), auth);
          expected = Snapshot{};
          break;
        case kOpAdd:
          r = Post(P(pid) + "/members", AddBody(newcomer.id), auth);
          expected.members.push_back(newcomer.id);
          expected.members = Sorted(expected.members);
          break;
        case kOpRemove:
          r = Delete(Members(pid, std::to_string(users[kPlainMember].id)), auth);
          std::erase(expected.members, users[kPlainMember].id);
          break;
      }
      static const char* const kOpNames[] = {"read", "update", "delete", "add member",
                                             "remove member"};
      const std::string where = std::string(row.label) + " / " + kOpNames[op];
      EXPECT_EQ(r.status, want.status) << where << ": " << r.body;
      const JsonValue env = ParseBody(r.body);
      EXPECT_EQ(Text(Field(env, want.status == 200 ? "message" : "error")), want.text) << where;
      // Refused requests change nothing; allowed ones do exactly their own change.
      EXPECT_EQ(Take(pid), want.status == 200 ? expected : before) << where;
    }
  }
}

TEST_F(ProjectsTest, CallersWithoutTheRightGet403WhateverTheBodyOrPath) {
  const TestUser owner = NewUser();
  const TestUser member = NewUser();
  const TestUser odd_role = NewUser();
  const uint64_t pid = Seed(owner, {{member.id, "member"}, {odd_role.id, "manager "}});
  struct Case {
    std::string method, path, body;
  } cases[] = {
      {"PUT", P(pid), "{bad"},
      {"PUT", P(pid), ""},
      {"POST", P(pid) + "/members", "{bad"},
      {"POST", P(pid) + "/members", R"({"user_id":"x"})"},
      {"POST", P(pid) + "/members", AddBody(999999)},
      {"DELETE", Members(pid, "abc"), ""},
      {"DELETE", Members(pid, "4294967296"), ""},
      {"DELETE", Members(pid, std::to_string(owner.id)), ""},
  };
  for (const TestUser* caller : {&member, &odd_role}) {
    for (const auto& c : cases) {
      auto r = Do({c.method, c.path, c.body, caller->auth(), true});
      EXPECT_EQ(r.status, 403) << c.method << " " << c.path << " " << c.body;
      EXPECT_EQ(ErrorText(r), "Insufficient permissions") << c.method << " " << c.path;
    }
  }
  EXPECT_EQ(Take(pid).members, Sorted({owner.id, member.id, odd_role.id}));
}

TEST_F(ProjectsTest, RemovedMemberLosesAccessEverywhereAndCanBeAddedBack) {
  const TestUser owner = NewUser();
  const TestUser user = NewUser();
  const TestUser other = NewUser();
  const uint64_t pid = CreateViaApi(owner);

  auto added = Post(P(pid) + "/members", AddBody(user.id), owner.auth());
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(Text(Field(ParseBody(added.body), "message")), "Member added successfully");
  JsonValue p = Data(added);
  EXPECT_EQ(MemberIds(p), Sorted({owner.id, user.id}));
  EXPECT_EQ(AsId(Field(*Field(p, "owner"), "id")), 0u);  // owner not loaded
  EXPECT_TRUE(IsNull(Field(p, "tasks")));
  EXPECT_TRUE(IsNull(Field(p, "files")));
  EXPECT_EQ(RolesOf(pid, user.id), std::vector<std::string>{"member"});
  EXPECT_EQ(Get(P(pid), user.auth()).status, 200);
  EXPECT_EQ(ListedIds(user), std::vector<uint64_t>{pid});
  // A plain member cannot change the project.
  EXPECT_EQ(Put(P(pid), R"({"name":"x"})", user.auth()).status, 403);

  auto removed = Delete(Members(pid, std::to_string(user.id)), owner.auth());
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(Text(Field(ParseBody(removed.body), "message")), "Member removed successfully");
  p = Data(removed);
  EXPECT_EQ(MemberIds(p), std::vector<uint64_t>{owner.id});
  EXPECT_TRUE(IsNull(Field(p, "tasks")));
  EXPECT_TRUE(RolesOf(pid, user.id).empty());

  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", P(pid)},
                                                        {"PUT", P(pid)},
                                                        {"DELETE", P(pid)},
                                                        {"GET", P(pid) + "/tasks"},
                                                        {"GET", P(pid) + "/files"},
                                                        {"POST", P(pid) + "/members"}}) {
    auto r = Do({method, path, "{}", user.auth(), true});
    EXPECT_EQ(r.status, 403) << method << " " << path;
    EXPECT_EQ(ErrorText(r), "Access denied to project") << method << " " << path;
  }
  EXPECT_TRUE(ListedIds(user).empty());

  auto again = Delete(Members(pid, std::to_string(user.id)), owner.auth());
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(ErrorText(again), "User is not a member of this project");

  // Back with another role: a fresh row, and the rights of that role.
  auto back = Post(P(pid) + "/members", AddBody(user.id, "manager"), owner.auth());
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(MemberIds(Data(back)), Sorted({owner.id, user.id}));
  EXPECT_EQ(RolesOf(pid, user.id), std::vector<std::string>{"manager"});
  EXPECT_EQ(ListedIds(user), std::vector<uint64_t>{pid});
  EXPECT_EQ(Put(P(pid), R"({"name":"by manager"})", user.auth()).status, 200);
  EXPECT_EQ(Post(P(pid) + "/members", AddBody(other.id, "manager"), user.auth()).status, 200);
  // Managers can remove other managers and themselves; the latter ends their access.
  EXPECT_EQ(Delete(Members(pid, std::to_string(other.id)), user.auth()).status, 200);
  EXPECT_EQ(Delete(Members(pid, std::to_string(user.id)), user.auth()).status, 200);
  EXPECT_EQ(ErrorText(Get(P(pid), user.auth())), "Access denied to project");
  EXPECT_EQ(Take(pid).members, std::vector<uint64_t>{owner.id});
}

TEST_F(ProjectsTest, OwnerKeepsEveryRightWithoutTheirOwnRow) {
  const TestUser owner = NewUser();
  const TestUser manager = NewUser();
  const TestUser newcomer = NewUser();
  const uint64_t pid = CreateViaApi(owner);
  ASSERT_EQ(Post(P(pid) + "/members", AddBody(manager.id, "manager"), owner.auth()).status, 200);

  // The manager removes the owner's row.
  auto removed = Delete(Members(pid, std::to_string(owner.id)), manager.auth());
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(MemberIds(Data(removed)), std::vector<uint64_t>{manager.id});

  auto read = Get(P(pid), owner.auth());
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(MemberIds(Data(read)), std::vector<uint64_t>{manager.id});
  EXPECT_EQ(AsId(Field(*Field(Data(read), "owner"), "id")), owner.id);
  EXPECT_EQ(ListedIds(owner), std::vector<uint64_t>{pid});
  EXPECT_EQ(Put(P(pid), R"({"name":"still mine"})", owner.auth()).status, 200);
  EXPECT_EQ(Post(P(pid) + "/members", AddBody(newcomer.id), owner.auth()).status, 200);
  EXPECT_EQ(Delete(Members(pid, std::to_string(newcomer.id)), owner.auth()).status, 200);
  // Removing an already removed owner row is like any other non-member.
  EXPECT_EQ(ErrorText(Delete(Members(pid, std::to_string(owner.id)), owner.auth())),
            "User is not a member of this project");

  auto back = Post(P(pid) + "/members", AddBody(owner.id), owner.auth());
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(MemberIds(Data(back)), Sorted({owner.id, manager.id}));

  // The owner removes their own row again, and still alone may delete.
  ASSERT_EQ(Delete(Members(pid, std::to_string(owner.id)), owner.auth()).status, 200);
  EXPECT_EQ(ErrorText(Delete(P(pid), manager.auth())), "Only project owner can delete project");
  EXPECT_EQ(Delete(P(pid), owner.auth()).status, 200);
}

TEST_F(ProjectsTest, RemovePathUserIdIsAnUnsigned32BitDecimal) {
  const TestUser owner = NewUser();
  const TestUser a = NewUser();
  const TestUser b = NewUser();
  const uint64_t pid = Seed(owner, {{a.id, "member"}, {b.id, "member"}});
  const std::string kInvalid = "Invalid user ID";
  const std::string kNotMember = "User is not a member of this project";
  struct Case {
    std::string segment;  // as sent, percent-encoded
    long status;
    std::string text;
  } cases[] = {
      {"abc", 400, kInvalid},
      {"-1", 400, kInvalid},
      {"+" + std::to_string(a.id), 400, kInvalid},
      {"%20" + std::to_string(a.id), 400, kInvalid},
      {std::to_string(a.id) + "%20", 400, kInvalid},
      {"0x" + std::to_string(a.id), 400, kInvalid},
      {std::to_string(a.id) + "abc", 400, kInvalid},
      {"4294967296", 400, kInvalid},
      {"18446744073709551617", 400, kInvalid},
      {"4294967295", 404, kNotMember},
      {"0", 404, kNotMember},
      {"00" + std::to_string(a.id), 200, "Member removed successfully"},
      {"000000000000" + std::to_string(b.id), 200, "Member removed successfully"},
  };
  for (const auto& c : cases) {
    auto r = Delete(Members(pid, c.segment), owner.auth());
    EXPECT_EQ(r.status, c.status) << c.segment << ": " << r.body;
    EXPECT_EQ(Text(Field(ParseBody(r.body), c.status == 200 ? "message" : "error")), c.text)
        << c.segment;
  }
  EXPECT_EQ(Take(pid).members, std::vector<uint64_t>{owner.id});
}

TEST_F(ProjectsTest, AddMemberBindsAndLooksUpTheUser) {
  const TestUser owner = NewUser();
  const TestUser gone = NewUser();
  {
    models::User record;
    ASSERT_TRUE(models::FirstByID(record, models::Value(gone.id)).ok());
    ASSERT_TRUE(models::SoftDelete(record).ok());
  }
  const uint64_t pid = CreateViaApi(owner);
  const std::string kRequired =
      "Key: 'AddMemberRequest.UserID' Error:Field validation for 'UserID' failed on the "
      "'required' tag";
  struct Case {
    std::string body;
    long status;
    std::string error;
    std::string binding_error;  // "": only that the field is named
  } cases[] = {
      {"", 400, "Validation failed", "EOF"},
      {"{}", 400, "Validation failed", kRequired},
      {R"({"role":"manager"})", 400, "Validation failed", kRequired},
      {R"({"user_id":0})", 400, "Validation failed", kRequired},
      {R"({"user_id":null})", 400, "Validation failed", kRequired},
      {R"({"user_id":"5"})", 400, "Validation failed", ""},
      {R"({"user_id":-1})", 400, "Validation failed", ""},
      {R"({"user_id":1.5})", 400, "Validation failed", ""},
      {AddBody(999999), 404, "User not found", ""},
      {AddBody(gone.id), 404, "User not found", ""},
      {AddBody(owner.id), 409, "User is already a member of this project", ""},
  };
  for (const auto& c : cases) {
    auto r = Post(P(pid) + "/members", c.body, owner.auth());
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    EXPECT_EQ(ErrorText(r), c.error) << c.body;
    if (c.status != 400) {
      EXPECT_EQ(Field(ParseBody(r.body), "data"), nullptr) << c.body;
    } else if (!c.binding_error.empty()) {
      EXPECT_EQ(Text(Field(Data(r), "error")), c.binding_error) << c.body;
    } else {
      EXPECT_NE(Text(Field(Data(r), "error")).find("AddMemberRequest.user_id"), std::string::npos)
          << r.body;
    }
  }
  ASSERT_EQ(Rows(pid).size(), 1u);  // the owner's row only

  // The role is free text; empty or absent means "member".
  struct RoleCase {
    std::string role_json;  // the "role" member, or "" for none
    std::string stored;
  } roles[] = {
      {"", "member"},
      {R"(,"role":"")", "member"},
      {R"(,"role":"Lead <x>")", "Lead <x>"},
      {R"(,"role":"owner")", "owner"},
  };
  for (const auto& c : roles) {
    const TestUser u = NewUser();
    auto r = Post(P(pid) + "/members", R"({"user_id":)" + std::to_string(u.id) + c.role_json + "}",
                  owner.auth());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(RolesOf(pid, u.id), std::vector<std::string>{c.stored}) << c.role_json;
    // The member list shows the user's own system role, never the project role.
    const JsonValue data = Data(r);
    for (const auto& m : Field(data, "members")->items) {
      if (AsId(Field(m, "id")) == u.id) {
        EXPECT_EQ(Text(Field(m, "role")), "member");
      }
    }
    // Added twice: a conflict, and no second row.
    auto twice = Post(P(pid) + "/members", AddBody(u.id, "manager"), owner.auth());
    EXPECT_EQ(twice.status, 409);
    EXPECT_EQ(RolesOf(pid, u.id).size(), 1u);
  }
}

TEST_F(ProjectsTest, UpdatesNeverTouchMembershipRows) {
  const TestUser owner = NewUser();
  const TestUser manager = NewUser();
  const TestUser member = NewUser();
  const TestUser removed = NewUser();
  const uint64_t pid = CreateViaApi(owner, R"({"name":"Keep","description":"D","color":"blue"})");
  for (const auto& [u, role] : std::vector<std::pair<const TestUser*, std::string>>{
           {&manager, "manager"}, {&member, ""}, {&removed, ""}}) {
    ASSERT_EQ(Post(P(pid) + "/members", AddBody(u->id, role), owner.auth()).status, 200);
  }
  ASSERT_EQ(Delete(Members(pid, std::to_string(removed.id)), owner.auth()).status, 200);

  auto key = [](const models::ProjectMember& m) {
    return std::make_tuple(m.ID, m.ProjectID, m.UserID, m.Role, m.CreatedAt.ToRFC3339(),
                           m.UpdatedAt.ToRFC3339(), m.DeletedAt.has_value());
  };
  std::vector<decltype(key(models::ProjectMember{}))> before, after;
  for (const auto& m : Rows(pid)) before.push_back(key(m));
  ASSERT_EQ(before.size(), 3u);

  struct Case {
    const TestUser* caller;
    std::string body;
    std::string name, description, status, color;
  } cases[] = {
      {&owner, "{}", "Keep", "D", "active", "blue"},
      {&owner, R"({"name":"","description":"","status":"","color":""})", "Keep", "D", "active",
       "blue"},
      {&manager, R"({"name":"N2","description":"D2","status":"paused","color":"red"})", "N2", "D2",
       "paused", "red"},
      {&manager, R"({"Name":"N3","members":[],"owner_id":999})", "N3", "D2", "paused", "red"},
  };
  std::string last_updated_at = Text(Field(Data(Get(P(pid), owner.auth())), "updated_at"));
  for (const auto& c : cases) {
    auto r = Put(P(pid), c.body, c.caller->auth());
    ASSERT_EQ(r.status, 200) << c.body << ": " << r.body;
    const JsonValue u = Data(r);
    EXPECT_EQ(MemberIds(u), Sorted({owner.id, manager.id, member.id})) << c.body;
    const JsonValue stored = Data(Get(P(pid), owner.auth()));
    EXPECT_EQ(Text(Field(stored, "name")), c.name) << c.body;
    EXPECT_EQ(Text(Field(stored, "description")), c.description) << c.body;
    EXPECT_EQ(Text(Field(stored, "status")), c.status) << c.body;
    EXPECT_EQ(Text(Field(stored, "color")), c.color) << c.body;
    EXPECT_EQ(AsId(Field(stored, "owner_id")), owner.id) << c.body;
    // Even an update that changes nothing rewrites the row.
    const std::string now_updated_at = Text(Field(stored, "updated_at"));
    EXPECT_NE(now_updated_at, last_updated_at) << c.body;
    EXPECT_EQ(Text(Field(u, "updated_at")), now_updated_at) << c.body;
    last_updated_at = now_updated_at;
  }
  for (const auto& m : Rows(pid)) after.push_back(key(m));
  EXPECT_EQ(after, before);
  EXPECT_EQ(ErrorText(Get(P(pid), removed.auth())), "Access denied to project");
}

TEST_F(ProjectsTest, DeletedProjectIsGoneFromEveryRouteAndItsRowsStay) {
  const TestUser owner = NewUser();
  const TestUser member = NewUser();
  const uint64_t pid = CreateViaApi(owner);
  const uint64_t kept = CreateViaApi(owner, R"({"name":"Kept"})");
  ASSERT_EQ(Post(P(pid) + "/members", AddBody(member.id), owner.auth()).status, 200);
  models::Task task;
  task.Title = "t";
  task.ProjectID = pid;
  task.CreatedByID = owner.id;
  ASSERT_TRUE(models::Insert(task).ok());
  models::FileUpload file;
  file.FileName = "a.txt";
  file.OriginalName = "a.txt";
  file.FilePath = "uploads/a.txt";
  file.FileSize = 1;
  file.MimeType = "text/plain";
  file.UploadedByID = owner.id;
  file.ProjectID = pid;
  ASSERT_TRUE(models::Insert(file).ok());

  ASSERT_EQ(Delete(P(pid), owner.auth()).status, 200);

  const std::string t = P(pid) + "/tasks/" + std::to_string(task.ID);
  const std::string f = P(pid) + "/files/" + std::to_string(file.ID);
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", P(pid)},
      {"PUT", P(pid)},
      {"DELETE", P(pid)},
      {"POST", P(pid) + "/members"},
      {"DELETE", Members(pid, std::to_string(member.id))},
      {"GET", P(pid) + "/tasks"},
      {"POST", P(pid) + "/tasks"},
      {"GET", t},
      {"PUT", t},
      {"DELETE", t},
      {"POST", t + "/comments"},
      {"POST", t + "/subtasks"},
      {"GET", P(pid) + "/files"},
      {"GET", f},
      {"DELETE", f},
  };
  for (const TestUser* caller : {&owner, &member}) {
    for (const auto& [method, path] : routes) {
      auto r =
          Do({method, path, R"({"name":"x","title":"x","content":"x"})", caller->auth(), true});
      EXPECT_EQ(r.status, 404) << method << " " << path;
      EXPECT_EQ(ErrorText(r), "Project not found") << method << " " << path;
    }
  }
  EXPECT_EQ(ListedIds(owner), std::vector<uint64_t>{kept});
  EXPECT_TRUE(ListedIds(member).empty());

  std::vector<models::Task> tasks;
  ASSERT_TRUE(models::FindAll(tasks, "project_id = ?", {models::Value(pid)}).ok());
  EXPECT_EQ(tasks.size(), 1u);
  std::vector<models::FileUpload> files;
  ASSERT_TRUE(models::FindAll(files, "project_id = ?", {models::Value(pid)}).ok());
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(Rows(pid).size(), 2u);
}

TEST_F(ProjectsTest, ListHoldsOwnedAndLiveMembershipsOnceEach) {
  const TestUser me = NewUser();
  const TestUser other = NewUser();
  const TestUser nobody = NewUser();

  const uint64_t owned = CreateViaApi(me);
  const uint64_t member_of = Seed(other, {{me.id, "member"}});
  const uint64_t twice = Seed(other, {{me.id, "member"}, {me.id, "manager"}});
  const uint64_t left = Seed(other, {{me.id, "member"}});
  ASSERT_TRUE(models::SoftDeleteWhere<models::ProjectMember>(
                  "project_id = ? AND user_id = ?", {models::Value(left), models::Value(me.id)})
                  .ok());
  const uint64_t owned_no_row = Seed(me, {});
  ASSERT_TRUE(
      models::SoftDeleteWhere<models::ProjectMember>(
          "project_id = ? AND user_id = ?", {models::Value(owned_no_row), models::Value(me.id)})
          .ok());
  const uint64_t owned_twice = Seed(me, {{me.id, "manager"}});
  for (const uint64_t deleted : {Seed(me, {}), Seed(other, {{me.id, "member"}})}) {
    models::Project p;
    ASSERT_TRUE(models::FirstByID(p, models::Value(deleted)).ok());
    ASSERT_TRUE(models::SoftDelete(p).ok());
  }
  Seed(other, {});  // not mine at all

  auto r = Get("/api/v1/projects", me.auth());
  ASSERT_EQ(r.status, 200) << r.body;
  const JsonValue data = Data(r);
  EXPECT_EQ(Sorted(Ids(&data)), Sorted({owned, member_of, twice, owned_no_row, owned_twice}));
  for (const JsonValue& p : data.items) {
    EXPECT_EQ(AsId(Field(*Field(p, "owner"), "id")), AsId(Field(p, "owner_id")));
    EXPECT_EQ(Field(p, "members")->kind, Kind::kArray);
    EXPECT_TRUE(IsNull(Field(p, "tasks")));
    EXPECT_TRUE(IsNull(Field(p, "files")));
    if (AsId(Field(p, "id")) == twice) {
      // One entry per live membership row.
      EXPECT_EQ(MemberIds(p), Sorted({other.id, me.id, me.id}));
    }
  }

  auto empty = Get("/api/v1/projects", nobody.auth());
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body,
            R"({"success":true,"message":"Projects retrieved successfully","data":[]})");
}

TEST_F(ProjectsTest, ListCostsTheSameStatementsForOneAndTwentyProjects) {
  const TestUser me = NewUser();
  std::vector<TestUser> others;
  for (int i = 0; i < 5; ++i) others.push_back(NewUser());
  Seed(me, {{others[0].id, "member"}});

  auto count_list = [&](size_t expected_projects) {
    const uint64_t start = models::StatementCount();
    auto r = Get("/api/v1/projects", me.auth());
    const uint64_t used = models::StatementCount() - start;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(DataIds(r).size(), expected_projects);
    return used;
  };
  const uint64_t for_one = count_list(1);

  // Nineteen more, half of them owned by others, each with a different set of members.
  for (int i = 1; i < 20; ++i) {
    std::vector<std::pair<uint64_t, std::string>> rows;
    for (int j = 0; j < i % 5; ++j) rows.push_back({others[j].id, "member"});
    if (i % 2 == 0) {
      rows.push_back({me.id, "member"});
      Seed(others[i % 5], rows);
    } else {
      Seed(me, rows);
    }
  }
  EXPECT_EQ(count_list(20), for_one);
}

}  // namespace
}  // namespace tarnwell::testing

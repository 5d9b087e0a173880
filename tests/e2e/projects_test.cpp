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
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

// Drives the project and membership routes over HTTP and compares the answers with what later
// requests and the store show. A test gets its project either through the API or, when it needs
// rows the API would refuse, straight from the store. It then sends requests as different callers
// and checks the status, the text and what the project looks like afterwards. Id lists are sorted
// before they are compared, so row order does not matter there. Steps inside a test build on what
// earlier steps left behind, so their order has to be kept.
const std::vector<std::string> kProjectKeys = {
    "id",          "created_at", "updated_at", "deleted_at", "name",
    "description", "status",     "start_date", "end_date",   "color",
    "owner_id",    "owner",      "members",    "tasks",      "files"};
// A user as JSON: never a password key.
const std::vector<std::string> kUserKeys = {
    "id",     "created_at", "updated_at", "deleted_at",     "email", "first_name", "last_name",
    "avatar", "role",       "projects",   "owned_projects", "tasks", "comments",   "file_uploads"};

// Works on its own copy and keeps duplicates: {3, 1, 3} becomes {1, 3, 3}. That matters to the
// list test, where a project listed twice or a member shown twice has to stay visible in the
// comparison.
std::vector<uint64_t> Sorted(std::vector<uint64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The envelope's "data" and "error" of an answer.
Json Data(const HttpResult& r) { return Json::Parse(r.body)["data"]; }
std::string ErrorText(const HttpResult& r) { return Json::Parse(r.body)["error"].Str(); }

// The "id" of every entry of an array ("members", "data" of a list).
std::vector<uint64_t> Ids(const Json& array) {
  std::vector<uint64_t> ids;
  for (const Json& item : array.Items()) ids.push_back(item["id"].Uint());
  return ids;
}

class ProjectsTest : public ServerFixture {
 protected:
  // A live user with an address of its own and the given system role.
  models::User NewUser(const std::string& role = "member") {
    return InsertUser("user" + std::to_string(++users_made_) + "@example.com", role);
  }
  std::vector<std::string> AuthOf(const models::User& user) const {
    return {BearerFor(user, settings_.signing_key)};
  }
  static std::string P(uint64_t id) { return "/api/v1/projects/" + std::to_string(id); }
  // The user id is a string, not a number, so that tests can also send segments such as abc or %20
  // followed by digits.
  static std::string Members(uint64_t project_id, const std::string& user_id) {
    return P(project_id) + "/members/" + user_id;
  }
  // Puts the JSON together by hand: AddBody(7, "manager") gives {"user_id":7,"role":"manager"},
  // and an empty role leaves the key out altogether. The role is not escaped, so it must not hold
  // quotes or backslashes.
  static std::string AddBody(uint64_t user_id, const std::string& role = "") {
    std::string body = R"({"user_id":)" + std::to_string(user_id);
    if (!role.empty()) body += R"(,"role":")" + role + "\"";
    return body + "}";
  }

  // Goes through the real create route, so the owner's membership row is written by the server.
  // The check is an EXPECT because gtest's fatal ASSERT macros cannot be used in a function that
  // returns a value; after a failure the test goes on.
  uint64_t CreateViaApi(const models::User& owner,
                        const std::string& body = R"({"name":"Alpha"})") {
    auto r = Post("/api/v1/projects", body, AuthOf(owner));
    EXPECT_EQ(r.status, 201) << r.body;
    return Data(r)["id"].Uint();
  }

  // A project written straight to the store: the owner's row with role "owner", then
  // one row per (user, role).
  uint64_t Seed(const models::User& owner,
                const std::vector<std::pair<uint64_t, std::string>>& rows,
                const std::string& name = "Seeded") {
    const models::Project project = InsertProject(name, owner.ID);
    InsertMember(project.ID, owner.ID, "owner");
    // Rows are inserted without looking for an existing one, so a user can be given two live rows
    // in the same project. The API answers 409 to that, which is why the list test seeds it here.
    for (const auto& [user_id, role] : rows) InsertMember(project.ID, user_id, role);
    return project.ID;
  }

  // Live membership rows of a project, as the store holds them.
  static std::vector<models::ProjectMember> Rows(uint64_t project_id) {
    std::vector<models::ProjectMember> rows;
    EXPECT_TRUE(models::FindAll(rows, "project_id = ?", {models::Value(project_id)}).ok());
    return rows;
  }
  // Gives one entry per live row rather than one per user, so an empty result means the user was
  // removed, and a second entry would reveal a duplicate membership.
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
    // Compares the members as an ordered vector, so both sides must be sorted; Take sorts its own,
    // and the tests must do the same for the values they expect.
    bool operator==(const Snapshot&) const = default;
    // gtest finds this function through the argument's type and uses it to print readable
    // snapshots when a comparison fails.
    friend void PrintTo(const Snapshot& s, std::ostream* os) {
      *os << (s.live ? "live" : "gone") << " name=" << s.name << " members=";
      for (uint64_t id : s.members) *os << id << ",";
    }
  };
  // A project that cannot be loaded, for instance after a delete, yields the default snapshot: not
  // live, no name, no members. The rights matrix relies on this when it expects Snapshot{} after
  // an allowed delete.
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

  // Sorting drops the order in which the server lists projects, so the tests that use this say
  // nothing about that order.
  std::vector<uint64_t> ListedIds(const models::User& user) {
    auto r = Get("/api/v1/projects", AuthOf(user));
    EXPECT_EQ(r.status, 200) << r.body;
    return Sorted(Ids(Data(r)));
  }

  int users_made_ = 0;
};

// The entries under "members" are users, so these are user ids and not the ids of membership rows.
std::vector<uint64_t> MemberIds(const Json& project) { return Sorted(Ids(project["members"])); }

TEST_F(ProjectsTest, OwnerRoadCreateListReadUpdateDelete) {
  const models::User owner = NewUser();

  // Create: status is always "active", color defaults; owner and members loaded only.
  auto created =
      Post("/api/v1/projects", R"({"name":"Alpha","description":"First one","status":"archived"})",
           AuthOf(owner));
  ASSERT_EQ(created.status, 201) << created.body;
  const Json env = Json::Parse(created.body);
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(env.Keys(), (std::vector<std::string>{"success", "message", "data"}));
  EXPECT_EQ(env["message"].Str(), "Project created successfully");
  const Json p = Data(created);
  EXPECT_EQ(p.Keys(), kProjectKeys);
  const uint64_t id = p["id"].Uint();
  // Fatal, because the requests below put this id into their paths.
  ASSERT_NE(id, 0u);
  EXPECT_EQ(p["name"].Str(), "Alpha");
  EXPECT_EQ(p["description"].Str(), "First one");
  EXPECT_EQ(p["status"].Str(), "active");
  EXPECT_EQ(p["color"].Str(), "#3b82f6");
  EXPECT_EQ(p["owner_id"].Uint(), owner.ID);
  EXPECT_TRUE(p["deleted_at"].IsNull());
  EXPECT_TRUE(p["start_date"].IsNull());
  EXPECT_TRUE(p["end_date"].IsNull());
  ASSERT_TRUE(p["owner"].Exists());
  EXPECT_EQ(p["owner"].Keys(), kUserKeys);  // no password key
  EXPECT_EQ(p["owner"]["id"].Uint(), owner.ID);
  EXPECT_EQ(p["owner"]["email"].Str(), owner.Email);
  EXPECT_EQ(MemberIds(p), std::vector<uint64_t>{owner.ID});
  // Null stands for an association this answer did not load. The read further down gives [] for
  // the same empty project, so the two must not be treated alike.
  EXPECT_TRUE(p["tasks"].IsNull());
  EXPECT_TRUE(p["files"].IsNull());
  // Creating a project also writes a membership row for its owner, and exactly one.
  EXPECT_EQ(RolesOf(id, owner.ID), std::vector<std::string>{"owner"});
  // Both times are kept for the update step: created_at has to survive it, while updated_at has to
  // change.
  const std::string created_at = p["created_at"].Str();
  const std::string updated_at = p["updated_at"].Str();

  // List: the same associations per entry.
  auto list = Get("/api/v1/projects", AuthOf(owner));
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(Json::Parse(list.body)["message"].Str(), "Projects retrieved successfully");
  const Json listed = Data(list);
  ASSERT_TRUE(listed.IsArray());
  ASSERT_EQ(listed.size(), 1u);
  const Json entry = listed[0];
  EXPECT_EQ(entry.Keys(), kProjectKeys);
  EXPECT_EQ(entry["id"].Uint(), id);
  EXPECT_EQ(entry["owner"]["id"].Uint(), owner.ID);
  EXPECT_EQ(MemberIds(entry), std::vector<uint64_t>{owner.ID});
  EXPECT_TRUE(entry["tasks"].IsNull());
  EXPECT_TRUE(entry["files"].IsNull());

  // Read: all four associations, empty lists as [].
  auto read = Get(P(id), AuthOf(owner));
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(Json::Parse(read.body)["message"].Str(), "Project retrieved successfully");
  Json r = Data(read);
  EXPECT_EQ(r.Keys(), kProjectKeys);
  EXPECT_EQ(r["owner"]["id"].Uint(), owner.ID);
  EXPECT_EQ(MemberIds(r), std::vector<uint64_t>{owner.ID});
  EXPECT_TRUE(r["tasks"].IsArray() && r["tasks"].size() == 0) << read.body;
  EXPECT_TRUE(r["files"].IsArray() && r["files"].size() == 0) << read.body;

  // With live and removed tasks and a file, the read lists the live ones only.
  models::Task live_task, gone_task;
  live_task.Title = "live";
  gone_task.Title = "gone";
  // Loops over pointers so that Insert works on the two original objects; live_task.ID is read
  // from one of them further down.
  for (auto* t : {&live_task, &gone_task}) {
    t->ProjectID = id;
    t->CreatedByID = owner.ID;
    ASSERT_TRUE(models::Insert(*t).ok());
  }
  ASSERT_TRUE(models::SoftDelete(gone_task).ok());
  models::FileUpload file = InsertFile("f.txt", 3, id, owner.ID);
  read = Get(P(id), AuthOf(owner));
  ASSERT_EQ(read.status, 200) << read.body;
  r = Data(read);
  EXPECT_EQ(Ids(r["tasks"]), std::vector<uint64_t>{live_task.ID});
  EXPECT_EQ(Ids(r["files"]), std::vector<uint64_t>{file.ID});
  // One level deep: the task's own creator is not loaded.
  ASSERT_EQ(r["tasks"].size(), 1u);
  // The task was stored with the owner as its creator, yet the nested record shows id 0, which is
  // how a single record that was not loaded appears.
  EXPECT_EQ(r["tasks"][0]["created_by"]["id"].Uint(), 0u);

  // Update: non-empty values replace, empty ones keep; the owner is the empty record and
  // the members are those the guard loaded.
  auto updated = Put(P(id), R"({"name":"Beta","color":"","status":"paused"})", AuthOf(owner));
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(Json::Parse(updated.body)["message"].Str(), "Project updated successfully");
  const Json u = Data(updated);
  EXPECT_EQ(u.Keys(), kProjectKeys);
  EXPECT_EQ(u["name"].Str(), "Beta");
  EXPECT_EQ(u["description"].Str(), "First one");
  EXPECT_EQ(u["status"].Str(), "paused");
  EXPECT_EQ(u["color"].Str(), "#3b82f6");
  EXPECT_EQ(u["owner_id"].Uint(), owner.ID);
  EXPECT_EQ(u["created_at"].Str(), created_at);
  EXPECT_NE(u["updated_at"].Str(), updated_at);
  const Json empty_owner = u["owner"];
  ASSERT_TRUE(empty_owner.Exists());
  EXPECT_EQ(empty_owner.Keys(), kUserKeys);
  EXPECT_EQ(empty_owner["id"].Uint(), 0u);
  EXPECT_EQ(empty_owner["email"].Str(), "");
  // The empty record's times are written as the first moment of year 1 and not as null, unlike
  // deleted_at or the project's dates.
  EXPECT_EQ(empty_owner["created_at"].Str(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(empty_owner["owned_projects"].IsNull());
  EXPECT_EQ(MemberIds(u), std::vector<uint64_t>{owner.ID});
  EXPECT_TRUE(u["tasks"].IsNull());
  EXPECT_TRUE(u["files"].IsNull());
  // Reads the project again, since the update's own answer would not prove that the new name was
  // stored.
  EXPECT_EQ(Data(Get(P(id), AuthOf(owner)))["name"].Str(), "Beta");

  // Delete: no data, then the project is gone from the list.
  auto deleted = Delete(P(id), AuthOf(owner));
  EXPECT_EQ(deleted.status, 200);
  // Comparing the whole body also proves that there is no "data" key, not even a null one.
  EXPECT_EQ(deleted.body, R"({"success":true,"message":"Project deleted successfully"})");
  auto after = Get("/api/v1/projects", AuthOf(owner));
  EXPECT_EQ(after.status, 200);
  // With no projects left, "data" is still present as [] rather than null or missing.
  EXPECT_EQ(after.body,
            R"({"success":true,"message":"Projects retrieved successfully","data":[]})");
}

TEST_F(ProjectsTest, CreateBindsAndStoresAsGiven) {
  const models::User owner = NewUser();
  // One text serves both a missing and an empty name, because the required rule treats an empty
  // string as no value.
  const std::string kNameRequired =
      "Key: 'CreateProjectRequest.Name' Error:Field validation for 'Name' failed on the "
      "'required' tag";
  // The two end-of-input texts differ on purpose. An empty body stops before any value begins and
  // gives EOF, while {"name":"x" stops inside an open object and gives unexpected EOF.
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
    auto r = Post("/api/v1/projects", c.body, AuthOf(owner));
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(ErrorText(r), "Validation failed") << c.body;
    const std::string err = Data(r)["error"].Str();
    if (!c.binding_error.empty()) {
      EXPECT_EQ(err, c.binding_error) << c.body;
    } else {
      // A value of the wrong type is reported under the JSON key, name in lower case, whereas the
      // required rule reports the field as Name. The search is therefore for the lower-case form.
      EXPECT_NE(err.find("CreateProjectRequest.name"), std::string::npos) << err;
    }
  }
  // The empty condition selects without a filter, so one project stored by any of the refused
  // bodies would show up here.
  std::vector<models::Project> none;
  ASSERT_TRUE(models::FindAll(none, "", {}).ok());
  EXPECT_TRUE(none.empty());
  // A membership row written without a project would carry project id 0, so this looks for
  // leftovers of a create that stopped halfway.
  EXPECT_TRUE(Rows(0).empty());

  // These bodies show what create leaves as it is and what it fills in. Outer spaces, HTML and a
  // color that is no color are stored unchanged, keys match in any letter case, and an empty or
  // null color becomes the default.
  struct Good {
    std::string body, name, description, color;
  } good[] = {
      {R"({"name":"  spaced  ","color":"not a color"})", "  spaced  ", "", "not a color"},
      {R"({"NAME":"upper","Color":""})", "upper", "", "#3b82f6"},
      {R"({"name":"n","description":"<b>d</b>","color":null})", "n", "<b>d</b>", "#3b82f6"},
  };
  for (const auto& c : good) {
    auto r = Post("/api/v1/projects", c.body, AuthOf(owner));
    ASSERT_EQ(r.status, 201) << r.body;
    // What the store holds, read through the API again.
    const uint64_t id = Data(r)["id"].Uint();
    const Json p = Data(Get(P(id), AuthOf(owner)));
    EXPECT_EQ(p["name"].Str(), c.name) << c.body;
    EXPECT_EQ(p["description"].Str(), c.description) << c.body;
    EXPECT_EQ(p["color"].Str(), c.color) << c.body;
    EXPECT_EQ(p["status"].Str(), "active") << c.body;
    EXPECT_EQ(MemberIds(p), std::vector<uint64_t>{owner.ID}) << c.body;
  }
}

TEST_F(ProjectsTest, RightsMatrix) {
  // The values are indexes into the users array below, so both must keep the same order:
  // kCapitalManager is 4 and picks the fifth user, kAdmin is 6 and picks the seventh.
  enum Actor { kOwner, kManager, kOwnerRole, kPlainMember, kCapitalManager, kStranger, kAdmin };
  // Two of these hold the system role admin. One has a project role that differs from manager by a
  // capital letter, the other has no membership, so the matrix shows that the system role gives no
  // project rights in either case.
  const models::User users[] = {NewUser(),        NewUser(), NewUser(),       NewUser(),
                                NewUser("admin"), NewUser(), NewUser("admin")};
  const models::User newcomer = NewUser();

  struct Outcome {
    long status;
    std::string text;  // "message" on success, "error" on failure
  };
  const Outcome kRead{200, "Project retrieved successfully"};
  const Outcome kUpdate{200, "Project updated successfully"};
  const Outcome kDelete{200, "Project deleted successfully"};
  const Outcome kAdd{200, "Member added successfully"};
  const Outcome kRemove{200, "Member removed successfully"};
  // The refusal depends on how the caller relates to the project. Someone with no tie to it gets
  // the access text, while a member whose role is too weak gets the permissions text, or the owner
  // text when deleting.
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

  // The order must match the pointer array, the operation names and the matrix columns, since the
  // value indexes into them.
  enum Op { kOpRead, kOpUpdate, kOpDelete, kOpAdd, kOpRemove };
  for (const Row& row : matrix) {
    // Lays the row's named fields out as an array, so one loop can run the five operations. Seven
    // actors times five operations make 35 cells.
    const Outcome* outcomes[] = {&row.read, &row.update, &row.del, &row.add, &row.remove};
    for (int op = kOpRead; op <= kOpRemove; ++op) {
      const Outcome& want = *outcomes[op];
      // A fresh project per cell, since the allowed writes change it.
      const uint64_t pid = Seed(users[kOwner], {{users[kManager].ID, "manager"},
                                                {users[kOwnerRole].ID, "owner"},
                                                {users[kPlainMember].ID, "member"},
                                                {users[kCapitalManager].ID, "Manager"}});
      // Taken after seeding and before the request, so it serves both as the expected state of a
      // refused cell and as the base for an allowed one.
      const Snapshot before = Take(pid);
      const auto auth = AuthOf(users[row.actor]);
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
          // Take returns a default snapshot for a project it can no longer load, so an empty one
          // stands for deleted.
          expected = Snapshot{};
          break;
        case kOpAdd:
          r = Post(P(pid) + "/members", AddBody(newcomer.ID), auth);
          expected.members.push_back(newcomer.ID);
          // The newcomer was created last and is appended at the end, but the comparison needs
          // sorted ids, so this does not lean on ids growing.
          expected.members = Sorted(expected.members);
          break;
        case kOpRemove:
          // The target is the plain member for each actor. In the plain member's own row this is
          // therefore a request to leave the project, and it is refused like any other removal.
          r = Delete(Members(pid, std::to_string(users[kPlainMember].ID)), auth);
          std::erase(expected.members, users[kPlainMember].ID);
          break;
      }
      static const char* const kOpNames[] = {"read", "update", "delete", "add member",
                                             "remove member"};
      const std::string where = std::string(row.label) + " / " + kOpNames[op];
      EXPECT_EQ(r.status, want.status) << where << ": " << r.body;
      const Json env = Json::Parse(r.body);
      // The envelope carries its text under a different key for success and for failure, so the
      // wanted status picks the key.
      EXPECT_EQ(env[want.status == 200 ? "message" : "error"].Str(), want.text) << where;
      // Refused requests change nothing; allowed ones do exactly their own change.
      EXPECT_EQ(Take(pid), want.status == 200 ? expected : before) << where;
    }
  }
}

TEST_F(ProjectsTest, CallersWithoutTheRightGet403WhateverTheBodyOrPath) {
  const models::User owner = NewUser();
  const models::User member = NewUser();
  const models::User odd_role = NewUser();
  // The second role ends in a space. It gives no manager rights, so roles are compared exactly and
  // not trimmed first.
  const uint64_t pid = Seed(owner, {{member.ID, "member"}, {odd_role.ID, "manager "}});
  // Each request has a second problem or a sensitive target: broken JSON, an unknown user, a user
  // id that is no number or is too large, or the owner as the one to remove. Getting 403 for them
  // shows that the caller's role is checked before the body, the path's user id or the target.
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
      {"DELETE", Members(pid, std::to_string(owner.ID)), ""},
  };
  for (const models::User* caller : {&member, &odd_role}) {
    for (const auto& c : cases) {
      auto r = Do({c.method, c.path, c.body, AuthOf(*caller), true});
      EXPECT_EQ(r.status, 403) << c.method << " " << c.path << " " << c.body;
      EXPECT_EQ(ErrorText(r), "Insufficient permissions") << c.method << " " << c.path;
    }
  }
  // Shows that none of the refused requests added or removed a member, including the ones aimed at
  // the owner.
  EXPECT_EQ(Take(pid).members, Sorted({owner.ID, member.ID, odd_role.ID}));
}

TEST_F(ProjectsTest, RemovedMemberLosesAccessEverywhereAndCanBeAddedBack) {
  const models::User owner = NewUser();
  const models::User user = NewUser();
  const models::User other = NewUser();
  const uint64_t pid = CreateViaApi(owner);

  auto added = Post(P(pid) + "/members", AddBody(user.ID), AuthOf(owner));
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(Json::Parse(added.body)["message"].Str(), "Member added successfully");
  Json p = Data(added);
  EXPECT_EQ(MemberIds(p), Sorted({owner.ID, user.ID}));
  EXPECT_EQ(p["owner"]["id"].Uint(), 0u);  // owner not loaded
  EXPECT_TRUE(p["tasks"].IsNull());
  EXPECT_TRUE(p["files"].IsNull());
  // The body named no role, so the stored row falls back to "member".
  EXPECT_EQ(RolesOf(pid, user.ID), std::vector<std::string>{"member"});
  EXPECT_EQ(Get(P(pid), AuthOf(user)).status, 200);
  EXPECT_EQ(ListedIds(user), std::vector<uint64_t>{pid});
  // A plain member cannot change the project.
  EXPECT_EQ(Put(P(pid), R"({"name":"x"})", AuthOf(user)).status, 403);

  auto removed = Delete(Members(pid, std::to_string(user.ID)), AuthOf(owner));
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(Json::Parse(removed.body)["message"].Str(), "Member removed successfully");
  p = Data(removed);
  EXPECT_EQ(MemberIds(p), std::vector<uint64_t>{owner.ID});
  EXPECT_TRUE(p["tasks"].IsNull());
  // RolesOf reads live rows, so an empty result means the membership is gone from the store's view
  // as well as from the answer.
  EXPECT_TRUE(RolesOf(pid, user.ID).empty());

  // Goes through the project itself and the routes nested below it, since each of them has to
  // notice that the membership has ended.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", P(pid)},
                                                        {"PUT", P(pid)},
                                                        {"DELETE", P(pid)},
                                                        {"GET", P(pid) + "/tasks"},
                                                        {"GET", P(pid) + "/files"},
                                                        {"POST", P(pid) + "/members"}}) {
    // The empty object would fail the add-member checks for a permitted caller. Here the answer is
    // still 403, because access to the project is decided first.
    auto r = Do({method, path, "{}", AuthOf(user), true});
    EXPECT_EQ(r.status, 403) << method << " " << path;
    EXPECT_EQ(ErrorText(r), "Access denied to project") << method << " " << path;
  }
  EXPECT_TRUE(ListedIds(user).empty());

  // Removing the same user twice is not a silent success: with no live row left to end, the second
  // call answers 404.
  auto again = Delete(Members(pid, std::to_string(user.ID)), AuthOf(owner));
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(ErrorText(again), "User is not a member of this project");

  // Back with another role: a fresh row, and the rights of that role.
  auto back = Post(P(pid) + "/members", AddBody(user.ID, "manager"), AuthOf(owner));
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(MemberIds(Data(back)), Sorted({owner.ID, user.ID}));
  // Exactly one role comes back, so the earlier "member" row did not return to life beside the new
  // one.
  EXPECT_EQ(RolesOf(pid, user.ID), std::vector<std::string>{"manager"});
  EXPECT_EQ(ListedIds(user), std::vector<uint64_t>{pid});
  EXPECT_EQ(Put(P(pid), R"({"name":"by manager"})", AuthOf(user)).status, 200);
  EXPECT_EQ(Post(P(pid) + "/members", AddBody(other.ID, "manager"), AuthOf(user)).status, 200);
  // Managers can remove other managers and themselves; the latter ends their access.
  EXPECT_EQ(Delete(Members(pid, std::to_string(other.ID)), AuthOf(user)).status, 200);
  // This has to come after the other manager's removal. Once the user's own row is gone, so is the
  // right to remove anyone.
  EXPECT_EQ(Delete(Members(pid, std::to_string(user.ID)), AuthOf(user)).status, 200);
  EXPECT_EQ(ErrorText(Get(P(pid), AuthOf(user))), "Access denied to project");
  EXPECT_EQ(Take(pid).members, std::vector<uint64_t>{owner.ID});
}

TEST_F(ProjectsTest, OwnerKeepsEveryRightWithoutTheirOwnRow) {
  const models::User owner = NewUser();
  const models::User manager = NewUser();
  const models::User newcomer = NewUser();
  const uint64_t pid = CreateViaApi(owner);
  ASSERT_EQ(Post(P(pid) + "/members", AddBody(manager.ID, "manager"), AuthOf(owner)).status, 200);

  // The manager removes the owner's row.
  auto removed = Delete(Members(pid, std::to_string(owner.ID)), AuthOf(manager));
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(MemberIds(Data(removed)), std::vector<uint64_t>{manager.ID});

  auto read = Get(P(pid), AuthOf(owner));
  // The owner has no membership row at this point, so the access comes from the project's
  // owner_id.
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(MemberIds(Data(read)), std::vector<uint64_t>{manager.ID});
  EXPECT_EQ(Data(read)["owner"]["id"].Uint(), owner.ID);
  // The list has to find projects by owner_id too; a search through membership rows alone would
  // leave this one out.
  EXPECT_EQ(ListedIds(owner), std::vector<uint64_t>{pid});
  EXPECT_EQ(Put(P(pid), R"({"name":"still mine"})", AuthOf(owner)).status, 200);
  EXPECT_EQ(Post(P(pid) + "/members", AddBody(newcomer.ID), AuthOf(owner)).status, 200);
  EXPECT_EQ(Delete(Members(pid, std::to_string(newcomer.ID)), AuthOf(owner)).status, 200);
  // Removing an already removed owner row is like any other non-member.
  EXPECT_EQ(ErrorText(Delete(Members(pid, std::to_string(owner.ID)), AuthOf(owner))),
            "User is not a member of this project");

  // No role is sent, so the owner's new row is a plain "member" one. The next step still lets them
  // remove it, so a weak row does not lower the owner's rights.
  auto back = Post(P(pid) + "/members", AddBody(owner.ID), AuthOf(owner));
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(MemberIds(Data(back)), Sorted({owner.ID, manager.ID}));

  // The owner removes their own row again, and still alone may delete.
  ASSERT_EQ(Delete(Members(pid, std::to_string(owner.ID)), AuthOf(owner)).status, 200);
  // The manager's attempt must come before the owner's delete, because afterwards the project
  // would no longer be found and the answer would be a different one.
  EXPECT_EQ(ErrorText(Delete(P(pid), AuthOf(manager))), "Only project owner can delete project");
  EXPECT_EQ(Delete(P(pid), AuthOf(owner)).status, 200);
}

TEST_F(ProjectsTest, RemovePathUserIdIsAnUnsigned32BitDecimal) {
  const models::User owner = NewUser();
  const models::User a = NewUser();
  const models::User b = NewUser();
  const uint64_t pid = Seed(owner, {{a.ID, "member"}, {b.ID, "member"}});
  // Expected for text that is not plain decimal digits or whose value does not fit. Signs, spaces,
  // a 0x prefix and trailing letters are refused rather than skipped, and %20 reaches the check as
  // a space.
  const std::string kInvalid = "Invalid user ID";
  // Expected for a number that is valid but has no live row in the project. Both 0 and 4294967295
  // get this far, so they pass the parsing and fail at the lookup.
  const std::string kNotMember = "User is not a member of this project";
  // The large values sit around the limits. 4294967295 is the highest 32-bit number and 4294967296
  // is one too many; cut to 32 bits it would turn into 0. 18446744073709551617 is 2 to the power
  // 64 plus 1, so arithmetic that wraps would read it as user 1. Leading zeros are accepted and
  // still mean decimal, even when they make the text longer than the ten digits of the limit.
  struct Case {
    std::string segment;  // as sent, percent-encoded
    long status;
    std::string text;
  } cases[] = {
      {"abc", 400, kInvalid},
      {"-1", 400, kInvalid},
      {"+" + std::to_string(a.ID), 400, kInvalid},
      {"%20" + std::to_string(a.ID), 400, kInvalid},
      {std::to_string(a.ID) + "%20", 400, kInvalid},
      {"0x" + std::to_string(a.ID), 400, kInvalid},
      {std::to_string(a.ID) + "abc", 400, kInvalid},
      {"4294967296", 400, kInvalid},
      {"18446744073709551617", 400, kInvalid},
      {"4294967295", 404, kNotMember},
      {"0", 404, kNotMember},
      {"00" + std::to_string(a.ID), 200, "Member removed successfully"},
      {"000000000000" + std::to_string(b.ID), 200, "Member removed successfully"},
  };
  // The cases share one project and run in order. The refused ones come first, while both users
  // are still members, and the last two remove one user each.
  for (const auto& c : cases) {
    auto r = Delete(Members(pid, c.segment), AuthOf(owner));
    EXPECT_EQ(r.status, c.status) << c.segment << ": " << r.body;
    EXPECT_EQ(Json::Parse(r.body)[c.status == 200 ? "message" : "error"].Str(), c.text)
        << c.segment;
  }
  // Both zero-padded ids removed the user they name, and the owner's row was left alone.
  EXPECT_EQ(Take(pid).members, std::vector<uint64_t>{owner.ID});
}

TEST_F(ProjectsTest, AddMemberBindsAndLooksUpTheUser) {
  const models::User owner = NewUser();
  const models::User gone = NewUser();
  {
    // The user is const, so the row is loaded into a separate record for the soft delete. The
    // original object keeps the id that the cases below need.
    models::User record;
    ASSERT_TRUE(models::FirstByID(record, models::Value(gone.ID)).ok());
    ASSERT_TRUE(models::SoftDelete(record).ok());
  }
  const uint64_t pid = CreateViaApi(owner);
  const std::string kRequired =
      "Key: 'AddMemberRequest.UserID' Error:Field validation for 'UserID' failed on the "
      "'required' tag";
  // Covers the three stages in turn. Zero and null count as missing under the required rule, while
  // a string, a negative number or a fraction fails on its type. A well-formed id then has to
  // belong to a live user, so unknown and removed users both give 404. The owner already has a row
  // from the create, which makes the last case a conflict.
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
      {AddBody(gone.ID), 404, "User not found", ""},
      {AddBody(owner.ID), 409, "User is already a member of this project", ""},
  };
  for (const auto& c : cases) {
    auto r = Post(P(pid) + "/members", c.body, AuthOf(owner));
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    EXPECT_EQ(ErrorText(r), c.error) << c.body;
    // Binding failures carry their details under "data"; the 404 and 409 answers must not have
    // that key at all.
    if (c.status != 400) {
      EXPECT_FALSE(Json::Parse(r.body).Has("data")) << c.body;
    } else if (!c.binding_error.empty()) {
      EXPECT_EQ(Data(r)["error"].Str(), c.binding_error) << c.body;
    } else {
      EXPECT_NE(Data(r)["error"].Str().find("AddMemberRequest.user_id"), std::string::npos)
          << r.body;
    }
  }
  ASSERT_EQ(Rows(pid).size(), 1u);  // the owner's row only

  // The role is free text; empty or absent means "member".
  struct RoleCase {
    // Pasted right behind the user id, so a non-empty value has to start with a comma: for user 7
    // the last case sends {"user_id":7,"role":"owner"}.
    std::string role_json;  // the "role" member, or "" for none
    std::string stored;
  } roles[] = {
      {"", "member"},
      {R"(,"role":"")", "member"},
      {R"(,"role":"Lead <x>")", "Lead <x>"},
      {R"(,"role":"owner")", "owner"},
  };
  for (const auto& c : roles) {
    const models::User u = NewUser();
    auto r = Post(P(pid) + "/members", R"({"user_id":)" + std::to_string(u.ID) + c.role_json + "}",
                  AuthOf(owner));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(RolesOf(pid, u.ID), std::vector<std::string>{c.stored}) << c.role_json;
    // The member list shows the user's own system role, never the project role.
    const Json data = Data(r);
    for (const Json& m : data["members"].Items()) {
      // NewUser gives the system role "member" by default, so the cases that store "Lead <x>" or
      // "owner" would fail here if the project role leaked into the list.
      if (m["id"].Uint() == u.ID) {
        EXPECT_EQ(m["role"].Str(), "member");
      }
    }
    // Added twice: a conflict, and no second row.
    auto twice = Post(P(pid) + "/members", AddBody(u.ID, "manager"), AuthOf(owner));
    EXPECT_EQ(twice.status, 409);
    EXPECT_EQ(RolesOf(pid, u.ID).size(), 1u);
  }
}

TEST_F(ProjectsTest, UpdatesNeverTouchMembershipRows) {
  const models::User owner = NewUser();
  const models::User manager = NewUser();
  const models::User member = NewUser();
  const models::User removed = NewUser();
  const uint64_t pid = CreateViaApi(owner, R"({"name":"Keep","description":"D","color":"blue"})");
  // An empty role makes AddBody leave the key out, so those two users are stored as plain members.
  for (const auto& [u, role] : std::vector<std::pair<const models::User*, std::string>>{
           {&manager, "manager"}, {&member, ""}, {&removed, ""}}) {
    ASSERT_EQ(Post(P(pid) + "/members", AddBody(u->ID, role), AuthOf(owner)).status, 200);
  }
  // One membership is ended before the updates start, so the checks at the end can tell whether an
  // update brought it back.
  ASSERT_EQ(Delete(Members(pid, std::to_string(removed.ID)), AuthOf(owner)).status, 200);

  // Flattens a row into values that can be compared with ==. UpdatedAt is part of it, so a row
  // saved again with the same content would still be noticed.
  auto key = [](const models::ProjectMember& m) {
    return std::make_tuple(m.ID, m.ProjectID, m.UserID, m.Role, m.CreatedAt.ToRFC3339(),
                           m.UpdatedAt.ToRFC3339(), m.DeletedAt.has_value());
  };
  // The call inside decltype is not run; it just supplies the tuple type for the two vectors.
  std::vector<decltype(key(models::ProjectMember{}))> before, after;
  for (const auto& m : Rows(pid)) before.push_back(key(m));
  // The owner, the manager and the member remain; the removed user's row is not among the live
  // ones.
  ASSERT_EQ(before.size(), 3u);

  // The cases build on each other. The first two change none of the four values, the third sets
  // them, and the fourth changes the name alone, so it still expects D2, paused and red from the
  // third. Its "members" and "owner_id" keys must have no effect.
  struct Case {
    const models::User* caller;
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
  std::string last_updated_at = Data(Get(P(pid), AuthOf(owner)))["updated_at"].Str();
  for (const auto& c : cases) {
    auto r = Put(P(pid), c.body, AuthOf(*c.caller));
    ASSERT_EQ(r.status, 200) << c.body << ": " << r.body;
    const Json u = Data(r);
    // The empty "members" list in the last case must not empty the project, so the same three ids
    // are expected after each update.
    EXPECT_EQ(MemberIds(u), Sorted({owner.ID, manager.ID, member.ID})) << c.body;
    const Json stored = Data(Get(P(pid), AuthOf(owner)));
    EXPECT_EQ(stored["name"].Str(), c.name) << c.body;
    EXPECT_EQ(stored["description"].Str(), c.description) << c.body;
    EXPECT_EQ(stored["status"].Str(), c.status) << c.body;
    EXPECT_EQ(stored["color"].Str(), c.color) << c.body;
    EXPECT_EQ(stored["owner_id"].Uint(), owner.ID) << c.body;
    // Even an update that changes nothing rewrites the row.
    const std::string now_updated_at = stored["updated_at"].Str();
    // Compares the times as text, so it needs a resolution fine enough to tell two updates in
    // quick succession apart.
    EXPECT_NE(now_updated_at, last_updated_at) << c.body;
    // The time in the answer has to be the one that was stored, not a value that differs from what
    // the next read returns.
    EXPECT_EQ(u["updated_at"].Str(), now_updated_at) << c.body;
    last_updated_at = now_updated_at;
  }
  for (const auto& m : Rows(pid)) after.push_back(key(m));
  // Vectors are equal only in the same order, so this also expects the store to return the rows in
  // the order it gave before.
  EXPECT_EQ(after, before);
  EXPECT_EQ(ErrorText(Get(P(pid), AuthOf(removed))), "Access denied to project");
}

TEST_F(ProjectsTest, DeletedProjectIsGoneFromEveryRouteAndItsRowsStay) {
  const models::User owner = NewUser();
  const models::User member = NewUser();
  const uint64_t pid = CreateViaApi(owner);
  // A second project of the same owner, to show that the delete takes away just the one it names.
  const uint64_t kept = CreateViaApi(owner, R"({"name":"Kept"})");
  ASSERT_EQ(Post(P(pid) + "/members", AddBody(member.ID), AuthOf(owner)).status, 200);
  models::Task task;
  task.Title = "t";
  task.ProjectID = pid;
  task.CreatedByID = owner.ID;
  ASSERT_TRUE(models::Insert(task).ok());
  models::FileUpload file = InsertFile("a.txt", 1, pid, owner.ID);

  ASSERT_EQ(Delete(P(pid), AuthOf(owner)).status, 200);

  const std::string t = P(pid) + "/tasks/" + std::to_string(task.ID);
  const std::string f = P(pid) + "/files/" + std::to_string(file.ID);
  // Covers the project, its members, its tasks with comments and subtasks, and its files. The
  // nested ids belong to rows that still exist, so a 404 here has to come from the missing
  // project.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", P(pid)},
      {"PUT", P(pid)},
      {"DELETE", P(pid)},
      {"POST", P(pid) + "/members"},
      {"DELETE", Members(pid, std::to_string(member.ID))},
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
  // Both the former owner and a former member get 404, not the 403 of a caller without access, so
  // the project lookup comes before the access check.
  for (const models::User* caller : {&owner, &member}) {
    for (const auto& [method, path] : routes) {
      // One body carries a name, a title and a content, so the same request loop can serve routes
      // that expect different fields.
      auto r =
          Do({method, path, R"({"name":"x","title":"x","content":"x"})", AuthOf(*caller), true});
      EXPECT_EQ(r.status, 404) << method << " " << path;
      EXPECT_EQ(ErrorText(r), "Project not found") << method << " " << path;
    }
  }
  EXPECT_EQ(ListedIds(owner), std::vector<uint64_t>{kept});
  EXPECT_TRUE(ListedIds(member).empty());

  std::vector<models::Task> tasks;
  ASSERT_TRUE(models::FindAll(tasks, "project_id = ?", {models::Value(pid)}).ok());
  // The task is still found as a live row, so deleting a project does not delete what belongs to
  // it; the routes above just no longer reach it.
  EXPECT_EQ(tasks.size(), 1u);
  std::vector<models::FileUpload> files;
  ASSERT_TRUE(models::FindAll(files, "project_id = ?", {models::Value(pid)}).ok());
  EXPECT_EQ(files.size(), 1u);
  // The rows of the owner and the added member both stay live, although the project no longer
  // appears in either user's list.
  EXPECT_EQ(Rows(pid).size(), 2u);
}

TEST_F(ProjectsTest, ListHoldsOwnedAndLiveMembershipsOnceEach) {
  const models::User me = NewUser();
  const models::User other = NewUser();
  const models::User nobody = NewUser();

  const uint64_t owned = CreateViaApi(me);
  const uint64_t member_of = Seed(other, {{me.ID, "member"}});
  // Two live rows for the same user in one project: a search that goes through membership rows
  // would meet this project twice, and the list must still show it once.
  const uint64_t twice = Seed(other, {{me.ID, "member"}, {me.ID, "manager"}});
  // The membership is ended directly in the store right after seeding, so this project must not
  // appear in the list.
  const uint64_t left = Seed(other, {{me.ID, "member"}});
  ASSERT_TRUE(models::SoftDeleteWhere<models::ProjectMember>(
                  "project_id = ? AND user_id = ?", {models::Value(left), models::Value(me.ID)})
                  .ok());
  // Seed writes an owner row, which is removed in the next statement. What remains is a project
  // that can be found through owner_id alone.
  const uint64_t owned_no_row = Seed(me, {});
  ASSERT_TRUE(
      models::SoftDeleteWhere<models::ProjectMember>(
          "project_id = ? AND user_id = ?", {models::Value(owned_no_row), models::Value(me.ID)})
          .ok());
  // Here the caller matches three times over, as owner_id and through two membership rows, and the
  // project must still be listed once.
  const uint64_t owned_twice = Seed(me, {{me.ID, "manager"}});
  // Seeds one deleted project that the caller owned and one where they were a member. Their
  // membership rows stay live, so the list has to look at the project's own state.
  for (const uint64_t deleted : {Seed(me, {}), Seed(other, {{me.ID, "member"}})}) {
    models::Project p;
    ASSERT_TRUE(models::FirstByID(p, models::Value(deleted)).ok());
    ASSERT_TRUE(models::SoftDelete(p).ok());
  }
  Seed(other, {});  // not mine at all

  auto r = Get("/api/v1/projects", AuthOf(me));
  ASSERT_EQ(r.status, 200) << r.body;
  const Json data = Data(r);
  // Sorted keeps duplicates, so a project listed twice would make the left side longer than the
  // five expected ids and fail.
  EXPECT_EQ(Sorted(Ids(data)), Sorted({owned, member_of, twice, owned_no_row, owned_twice}));
  for (const Json& p : data.Items()) {
    EXPECT_EQ(p["owner"]["id"].Uint(), p["owner_id"].Uint());
    EXPECT_TRUE(p["members"].IsArray());
    EXPECT_TRUE(p["tasks"].IsNull());
    EXPECT_TRUE(p["files"].IsNull());
    // The members inside an entry are not merged: the project has three live rows, so the expected
    // list holds the caller's id twice although the project itself appears once.
    if (p["id"].Uint() == twice) {
      // One entry per live membership row.
      EXPECT_EQ(MemberIds(p), Sorted({other.ID, me.ID, me.ID}));
    }
  }

  auto empty = Get("/api/v1/projects", AuthOf(nobody));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body,
            R"({"success":true,"message":"Projects retrieved successfully","data":[]})");
}

TEST_F(ProjectsTest, ListCostsTheSameStatementsForOneAndTwentyProjects) {
  const models::User me = NewUser();
  std::vector<models::User> others;
  for (int i = 0; i < 5; ++i) others.push_back(NewUser());
  Seed(me, {{others[0].ID, "member"}});

  auto count_list = [&](size_t expected_projects) {
    // The counter is read before and after the request and subtracted, so the statements spent on
    // seeding do not enter the result.
    const uint64_t start = models::StatementCount();
    auto r = Get("/api/v1/projects", AuthOf(me));
    const uint64_t used = models::StatementCount() - start;
    EXPECT_EQ(r.status, 200);
    // Makes sure the two measurements really cover 1 and 20 projects; equal costs would mean
    // little if the second list were short.
    EXPECT_EQ(Ids(Data(r)).size(), expected_projects);
    return used;
  };
  // Has to be measured before the loop below adds more projects.
  const uint64_t for_one = count_list(1);

  // Nineteen more, half of them owned by others, each with a different set of members.
  for (int i = 1; i < 20; ++i) {
    std::vector<std::pair<uint64_t, std::string>> rows;
    // Gives between zero and four members. For i = 8, 8 % 5 is 3, so others 0, 1 and 2 join, and
    // others 3 becomes the owner. The owner's index is thus one past the last member's, which
    // keeps anyone from getting two rows.
    for (int j = 0; j < i % 5; ++j) rows.push_back({others[j].ID, "member"});
    // Even values from 2 to 18 give nine projects owned by others, where the caller needs a row of
    // their own to see them. The ten odd ones belong to the caller, and with the first project
    // that makes 20.
    if (i % 2 == 0) {
      rows.push_back({me.ID, "member"});
      Seed(others[i % 5], rows);
    } else {
      Seed(me, rows);
    }
  }
  // A query per project, or per project's owner or members, would make the second count grow with
  // the list, so equality shows that the associations are loaded in bulk.
  EXPECT_EQ(count_list(20), for_one);
}

}  // namespace
}  // namespace tarnwell::testing

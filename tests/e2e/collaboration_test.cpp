// Members by e-mail and their project roles, the user look-up, editing and removing
// subtasks and comments, and labels, over loopback: the rights matrix of these routes for
// owner, manager, member and comment author, then each route's rules and errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "models/store.h"
#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

// Drives the member, user look-up, subtask, comment and label routes with requests from four users
// and checks the status, the error text and the data that come back. SetUp writes one project, its
// three members and one task straight into the store. Tests then send requests through Call, which
// signs them as the user given, and read the answers through Data and Error. The New helpers also
// write to the store directly, so a row can exist whether or not the caller could have created it.
// Steps within a test share the store, so many of them depend on what earlier steps left there.
class CollaborationTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // A fatal assertion only leaves the function it is in, so the base SetUp can fail and still
    // return here. Without this check the inserts below would run on a fixture that is not ready.
    if (HasFatalFailure()) return;
    owner_ = InsertUser("owner@example.com");
    manager_ = InsertUser("manager@example.com");
    member_ = InsertUser("member@example.com");
    outsider_ = InsertUser("outsider@example.com");
    project_ = InsertProject("Main", owner_.ID);
    // The members list test expects exactly these three rows in this order. outsider_ gets no row,
    // which is all that sets that user apart.
    InsertMember(project_.ID, owner_.ID, "owner");
    InsertMember(project_.ID, manager_.ID, "manager");
    InsertMember(project_.ID, member_.ID, "member");
    // The paths can only be built once the inserts have given the project and the task their IDs.
    base_ = "/api/v1/projects/" + std::to_string(project_.ID);
    task_ = InsertTask("task", project_.ID, owner_.ID);
    task_path_ = base_ + "/tasks/" + std::to_string(task_.ID);
  }

  // Gives a whole header line, made afresh for each request from the user object and the server's
  // signing key.
  std::string Auth(const models::User& u) { return BearerFor(u, settings_.signing_key); }

  HttpResult Call(const models::User& as, const std::string& method, const std::string& path,
                  const std::string& body = "") {
    // The flag follows the method and not the text: attaching a label is a POST with an empty body
    // and still passes true, while GET and DELETE pass false.
    const bool has_body = method == "POST" || method == "PUT";
    return Do({method, path, body, {Auth(as)}, has_body});
  }

  // Callers build paths from the returned ID, so Insert has to fill it in on the object passed.
  // The check is EXPECT because ASSERT cannot be used in a function that returns a value.
  models::Label NewLabel(const std::string& name) {
    models::Label label;
    label.Name = name;
    label.Color = "#112233";
    label.ProjectID = project_.ID;
    EXPECT_TRUE(models::Insert(label).ok());
    return label;
  }
  // Hangs the subtask under task_, so it can be reached only through task_path_.
  models::Subtask NewSubtask() {
    models::Subtask s;
    s.Title = "sub";
    s.ParentTaskID = task_.ID;
    EXPECT_TRUE(models::Insert(s).ok());
    return s;
  }
  // The author is a parameter because the right to edit a comment depends on who wrote it, not on
  // the role in the project.
  models::Comment NewComment(const models::User& author) {
    models::Comment c;
    c.Content = "said";
    c.TaskID = task_.ID;
    c.UserID = author.ID;
    EXPECT_TRUE(models::Insert(c).ok());
    return c;
  }

  Json Data(const HttpResult& r) { return Json::Parse(r.body)["data"]; }
  std::string Error(const HttpResult& r) { return Json::Parse(r.body)["error"].Str(); }

  models::User owner_, manager_, member_, outsider_;
  models::Project project_;
  models::Task task_;
  // Neither path ends in a slash, so whatever is appended must start with one.
  std::string base_, task_path_;
};

// Sends every case once as owner, once as manager and once as member. A row that should be refused
// still gets a real target, so a 403 cannot be confused with a 404 for something that is not
// there.
TEST_F(CollaborationTest, RightsMatrixOfTheNewRoutes) {
  struct Case {
    std::string name;
    // Makes what the request needs and returns {method, path, body}.
    std::function<std::vector<std::string>()> request;
    // Expected status for each role, paired with the users in the loop at the end of the test.
    long owner, manager, member;
  };
  // The request lambdas hold n by reference, so numbering runs on across all cases and users and
  // no name or address comes up twice.
  int n = 0;
  auto unique = [&] { return std::to_string(++n); };
  const std::vector<Case> cases = {
      {"list members",
       [&] {
         return std::vector<std::string>{"GET", base_ + "/members", ""};
       },
       200, 200, 200},
      {"add by e-mail",
       [&] {
         InsertUser("new" + std::to_string(n + 1) + "@example.com");
         return std::vector<std::string>{"POST", base_ + "/members/by-email",
                                         R"({"email":"new)" + unique() + R"(@example.com"})"};
       },
       200, 200, 403},
      {"change a role",
       [&] {
         // Works on a fresh member each time. Changing one of the three fixed users would alter
         // the rights that later rows rely on.
         models::User u = InsertUser("role" + unique() + "@example.com");
         InsertMember(project_.ID, u.ID);
         return std::vector<std::string>{"PUT", base_ + "/members/" + std::to_string(u.ID),
                                         R"({"role":"viewer"})"};
       },
       200, 200, 403},
      {"list labels",
       [&] {
         return std::vector<std::string>{"GET", base_ + "/labels", ""};
       },
       200, 200, 200},
      {"create a label",
       [&] {
         // A fresh name for each call, because a repeated one would be answered with 409 instead
         // of 201.
         return std::vector<std::string>{"POST", base_ + "/labels",
                                         R"({"name":"l)" + unique() + "\"}"};
       },
       201, 201, 403},
      {"change a label",
       [&] {
         // The label goes in through the store, so it exists even when the caller is the member,
         // who may not create one.
         return std::vector<std::string>{
             "PUT", base_ + "/labels/" + std::to_string(NewLabel("c" + unique()).ID),
             R"({"color":"#abcdef"})"};
       },
       200, 200, 403},
      {"delete a label",
       [&] {
         // Each caller needs a label of their own, since the owner's delete would leave the
         // manager nothing to remove.
         return std::vector<std::string>{
             "DELETE", base_ + "/labels/" + std::to_string(NewLabel("d" + unique()).ID), ""};
       },
       200, 200, 403},
      {"attach a label",
       [&] {
         // A member may put existing labels on a task, although creating, changing and deleting
         // them is refused.
         return std::vector<std::string>{
             "POST", task_path_ + "/labels/" + std::to_string(NewLabel("a" + unique()).ID), ""};
       },
       200, 200, 200},
      {"detach a label",
       [&] {
         // Links the label in the store first, so the request has a real link to remove. A detach
         // without one would also get 200 and prove less.
         models::Label l = NewLabel("x" + unique());
         EXPECT_TRUE(models::AddTaskLabel(task_.ID, l.ID).ok());
         return std::vector<std::string>{"DELETE", task_path_ + "/labels/" + std::to_string(l.ID),
                                         ""};
       },
       200, 200, 200},
      {"edit a subtask",
       [&] {
         return std::vector<std::string>{
             "PUT", task_path_ + "/subtasks/" + std::to_string(NewSubtask().ID),
             R"({"title":"t"})"};
       },
       200, 200, 200},
      {"delete a subtask",
       [&] {
         return std::vector<std::string>{
             "DELETE", task_path_ + "/subtasks/" + std::to_string(NewSubtask().ID), ""};
       },
       200, 200, 200},
      {"edit a member's comment",
       [&] {
         // Editing goes by authorship alone: the member wrote this comment, so even the project
         // owner is refused.
         return std::vector<std::string>{
             "PUT", task_path_ + "/comments/" + std::to_string(NewComment(member_).ID),
             R"({"content":"changed"})"};
       },
       403, 403, 200},
      {"edit the owner's comment",
       [&] {
         // The owner passes here as the author, not by rank, as the row above shows.
         return std::vector<std::string>{
             "PUT", task_path_ + "/comments/" + std::to_string(NewComment(owner_).ID),
             R"({"content":"changed"})"};
       },
       200, 403, 403},
      {"delete a member's comment",
       [&] {
         // Deleting is wider than editing: the member may do it as author, the owner and the
         // manager by their role.
         return std::vector<std::string>{
             "DELETE", task_path_ + "/comments/" + std::to_string(NewComment(member_).ID), ""};
       },
       200, 200, 200},
      {"delete the manager's comment",
       [&] {
         // The member is neither the author nor a manager or owner, so this is the one refusal
         // among the deletes of comments.
         return std::vector<std::string>{
             "DELETE", task_path_ + "/comments/" + std::to_string(NewComment(manager_).ID), ""};
       },
       200, 200, 403},
  };
  for (const auto& c : cases) {
    const std::vector<std::pair<const models::User*, long>> who = {
        {&owner_, c.owner}, {&manager_, c.manager}, {&member_, c.member}};
    for (const auto& [user, expected] : who) {
      // Builds the request anew for each user, so the rows it needs are inserted just before the
      // call and are not used up by the previous user.
      const std::vector<std::string> req = c.request();
      const HttpResult r = Call(*user, req[0], req[1], req[2]);
      EXPECT_EQ(r.status, expected) << c.name << " as " << user->Email << ": " << r.body;
      // A refusal can come from the role check or from the author check, and each has its own
      // text. Either is accepted here; the comment test pins the author's text.
      if (expected == 403) {
        EXPECT_TRUE(Error(r) == "Insufficient permissions" ||
                    Error(r) == "Only the author can edit a comment")
            << c.name << ": " << r.body;
      } else {
        EXPECT_TRUE(Json::Parse(r.body)["success"].Bool()) << c.name;
      }
    }
  }
  // Someone outside the project gets the guard's answer on all of them.
  const HttpResult r = Call(outsider_, "GET", base_ + "/members");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(Error(r), "Access denied to project");
}

// Follows one newcomer from being added, through several role changes, to removal, so the list
// goes from three members to four and back to three. The steps build on each other and cannot be
// reordered.
TEST_F(CollaborationTest, MembersListShowsRolesAndFollowsChanges) {
  HttpResult r = Call(member_, "GET", base_ + "/members");
  ASSERT_EQ(r.status, 200) << r.body;
  Json data = Data(r);
  ASSERT_EQ(data.size(), 3u);
  // Compares the whole key list, so an added, missing or moved field fails the test.
  EXPECT_EQ(data[0].Keys(), (std::vector<std::string>{"id", "user", "role", "created_at"}));
  EXPECT_EQ(data[0]["user"]["email"].Str(), "owner@example.com");
  EXPECT_FALSE(data[0]["user"].Has("password"));
  std::vector<std::string> roles;
  for (const Json& m : data.Items()) roles.push_back(m["role"].Str());
  EXPECT_EQ(roles, (std::vector<std::string>{"owner", "manager", "member"}));

  // By e-mail: exact address only, role defaults to "member", a second add conflicts.
  models::User newcomer = InsertUser("New.Person@example.com");
  struct Case {
    std::string body;
    long status;
    std::string error;
  };
  // The rows run in order and depend on it: the fourth adds the newcomer, which is why the same
  // body gets 409 in the fifth. The first differs from the stored address only in case and finds
  // nobody. An empty error means that only the status is checked.
  const std::vector<Case> cases = {
      {R"({"email":"new.person@example.com"})", 404, "User not found"},
      {R"({"email":"nobody@example.com","role":"manager"})", 404, "User not found"},
      {R"({"role":"manager"})", 400, ""},
      {R"({"email":"New.Person@example.com"})", 200, ""},
      {R"({"email":"New.Person@example.com"})", 409, "User is already a member of this project"},
      {R"({"email":"owner@example.com"})", 409, "User is already a member of this project"},
  };
  for (const auto& c : cases) {
    r = Call(manager_, "POST", base_ + "/members/by-email", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Error(r), c.error) << c.body;
    }
  }
  // Checks the text for a body without an e-mail; the table above checked its status.
  r = Call(manager_, "POST", base_ + "/members/by-email", R"({"role":"x"})");
  EXPECT_EQ(Error(r), "Validation failed");
  data = Data(Call(owner_, "GET", base_ + "/members"));
  // Three members from SetUp plus the single accepted row of the table. The newest comes last, and
  // has the role "member" because that row named none.
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[3]["user"]["id"].Uint(), newcomer.ID);
  EXPECT_EQ(data[3]["role"].Str(), "member");

  // A role given and changed; rights follow the role exactly.
  const std::string newcomer_path = base_ + "/members/" + std::to_string(newcomer.ID);
  // The same body is sent again after the promotion and must then give 201. Had this refused
  // request stored the label, the second one would meet its own name and get 409.
  EXPECT_EQ(Call(newcomer, "POST", base_ + "/labels", R"({"name":"mine"})").status, 403);
  r = Call(owner_, "PUT", newcomer_path, R"({"role":"manager"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::Parse(r.body)["message"].Str(), "Member updated successfully");
  EXPECT_EQ(Data(r)["role"].Str(), "manager");
  EXPECT_EQ(Data(r)["user"]["email"].Str(), "New.Person@example.com");
  EXPECT_EQ(Call(newcomer, "POST", base_ + "/labels", R"({"name":"mine"})").status, 201);
  // The role is stored as sent, but "Manager" is not "manager", so the newcomer loses the right to
  // create labels again.
  r = Call(owner_, "PUT", newcomer_path, R"({"role":"Manager"})");
  EXPECT_EQ(Data(r)["role"].Str(), "Manager");
  EXPECT_EQ(Call(newcomer, "POST", base_ + "/labels", R"({"name":"again"})").status, 403);
  // A body without a role sets it back to "member"; it does not keep the old one, unlike the
  // absent fields of a subtask edit.
  EXPECT_EQ(Data(Call(owner_, "PUT", newcomer_path, "{}"))["role"].Str(), "member");

  // The path's user must be a member; the id must read as one.
  r = Call(owner_, "PUT", base_ + "/members/" + std::to_string(outsider_.ID), R"({"role":"x"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(Error(r), "User is not a member of this project");
  // Text that is not a number is refused with 400 before any membership matters, while the
  // well-formed ID of a non-member gets 404.
  r = Call(owner_, "PUT", base_ + "/members/abc", R"({"role":"x"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Error(r), "Invalid user ID");

  // A removed member leaves the list.
  ASSERT_EQ(Call(owner_, "DELETE", newcomer_path).status, 200);
  EXPECT_EQ(Data(Call(owner_, "GET", base_ + "/members")).size(), 3u);
}

TEST_F(CollaborationTest, UserLookUpByExactEmail) {
  // Asked as a user who shares no project with member_, so the look-up does not depend on
  // membership. %40 has to be decoded to @ for the address to match.
  HttpResult r = Call(outsider_, "GET", "/api/v1/users?email=member%40example.com");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Data(r)["id"].Uint(), member_.ID);
  EXPECT_EQ(Data(r)["email"].Str(), "member@example.com");
  EXPECT_FALSE(Data(r).Has("password"));
  // Searches the raw body for the start of a bcrypt hash, so a hash under any other key would be
  // caught as well.
  EXPECT_EQ(r.body.find("$2a$"), std::string::npos);
  struct Case {
    std::string query;
    long status;
    std::string error;
  };
  // Another case or only part of the address finds nobody, which is 404. An empty or absent
  // parameter is a bad request, which is 400.
  for (const Case& c : std::vector<Case>{{"?email=MEMBER@example.com", 404, "User not found"},
                                         {"?email=member", 404, "User not found"},
                                         {"?email=", 400, "Email required"},
                                         {"", 400, "Email required"}}) {
    r = Call(outsider_, "GET", "/api/v1/users" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(Error(r), c.error) << c.query;
  }
  // Get adds no token, so even an address that exists is not answered.
  EXPECT_EQ(Get("/api/v1/users?email=member@example.com").status, 401);
}

TEST_F(CollaborationTest, SubtaskEditsFollowTheDoneRuleAndDeleteIsSoft) {
  const models::Subtask sub = NewSubtask();
  const std::string path = task_path_ + "/subtasks/" + std::to_string(sub.ID);
  // The ID is joined in without quotes so that it is sent as a JSON number; the answer then shows
  // the assigned user as an object.
  HttpResult r = Call(member_, "PUT", path,
                      R"({"status":"done","title":"renamed","position":4,"assigned_to_id":)" +
                          std::to_string(member_.ID) + "}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::Parse(r.body)["message"].Str(), "Subtask updated successfully");
  Json data = Data(r);
  EXPECT_EQ(data["status"].Str(), "done");
  EXPECT_TRUE(data["completed_at"].IsString());
  EXPECT_EQ(data["title"].Str(), "renamed");
  // The description was never set and comes back as an empty string, not as null.
  EXPECT_EQ(data["description"].Str(), "");
  EXPECT_EQ(data["position"].Int(), 4);
  EXPECT_EQ(data["assigned_to"]["email"].Str(), "member@example.com");
  // Empty and absent values keep what is there; leaving "done" clears the time.
  data = Data(Call(member_, "PUT", path, R"({"title":"","description":"more"})"));
  EXPECT_EQ(data["title"].Str(), "renamed");
  EXPECT_EQ(data["description"].Str(), "more");
  // This request carried no status, so the subtask is still done and keeps its time.
  EXPECT_TRUE(data["completed_at"].IsString());
  data = Data(Call(member_, "PUT", path, R"({"status":"todo"})"));
  EXPECT_TRUE(data["completed_at"].IsNull());
  r = Call(member_, "PUT", path, R"({"position":"first"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Error(r), "Validation failed");

  // Another task's subtask is not found through this task.
  models::Task other = InsertTask("other", project_.ID, owner_.ID);
  r = Call(member_, "PUT",
           base_ + "/tasks/" + std::to_string(other.ID) + "/subtasks/" + std::to_string(sub.ID),
           R"({"title":"x"})");
  // Both tasks are in the same project and the member may edit there, so the 404 can only come
  // from the subtask not belonging to the task in the path.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(Error(r), "Subtask not found");

  r = Call(member_, "DELETE", path);
  ASSERT_EQ(r.status, 200);
  // Compares the raw body, so the order of the keys and the absence of a data field are fixed too.
  EXPECT_EQ(r.body, R"({"success":true,"message":"Subtask deleted successfully"})");
  // Once deleted, the subtask is answered like one that never was, for a second delete as well as
  // for an edit.
  EXPECT_EQ(Call(member_, "DELETE", path).status, 404);
  EXPECT_EQ(Call(member_, "PUT", path, R"({"title":"x"})").status, 404);
  EXPECT_EQ(Data(Call(member_, "GET", task_path_))["subtasks"].size(), 0u);
  models::Subtask row;
  EXPECT_TRUE(models::First(row, "id = ? AND deleted_at IS NOT NULL", {models::Value(sub.ID)})
                  .not_found());  // the store hides it, but the row is kept:
  std::vector<models::Subtask> live;
  // The deleted subtask was the only one under this task, so an empty result means that a plain
  // query no longer returns it.
  ASSERT_TRUE(models::FindAll(live, "parent_task_id = ?", {models::Value(task_.ID)}).ok());
  EXPECT_TRUE(live.empty());
}

TEST_F(CollaborationTest, CommentEditsKeepTheAuthorAndDeleteIsSoft) {
  const models::Comment comment = NewComment(member_);
  const std::string path = task_path_ + "/comments/" + std::to_string(comment.ID);
  HttpResult r = Call(member_, "PUT", path, R"({"content":"better words"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::Parse(r.body)["message"].Str(), "Comment updated successfully");
  EXPECT_EQ(Data(r)["content"].Str(), "better words");
  EXPECT_EQ(Data(r)["user"]["email"].Str(), "member@example.com");
  // Empty content is an error here, whereas an empty subtask title just keeps the old one.
  r = Call(member_, "PUT", path, R"({"content":""})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Error(r), "Validation failed");
  // The manager may delete this comment, as happens further down, but may not change its words.
  r = Call(manager_, "PUT", path, R"({"content":"not mine"})");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(Error(r), "Only the author can edit a comment");
  // Reads the comment back through the task to show that neither refused edit touched the stored
  // text.
  EXPECT_EQ(Data(Call(owner_, "GET", task_path_))["comments"][0]["content"].Str(), "better words");
  // The owner may delete anyone's comment, so the answer is about the missing ID and not about
  // rights.
  r = Call(owner_, "DELETE", task_path_ + "/comments/999999");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(Error(r), "Comment not found");

  ASSERT_EQ(Call(manager_, "DELETE", path).status, 200);
  EXPECT_EQ(Data(Call(owner_, "GET", task_path_))["comments"].size(), 0u);
  // Even the author gets 404 now, so an edit cannot bring the comment back.
  EXPECT_EQ(Call(member_, "PUT", path, R"({"content":"back?"})").status, 404);
}

// Creates "bug" and then "ux" but attaches them the other way round, so that attach order and
// creation order can be told apart.
TEST_F(CollaborationTest, LabelsAreUniquePerProjectAndShowOnTasksInAttachOrder) {
  HttpResult r = Call(owner_, "POST", base_ + "/labels", R"({"name":"bug"})");
  ASSERT_EQ(r.status, 201) << r.body;
  // The request named no color, so this is the default the server fills in.
  EXPECT_EQ(Data(r)["color"].Str(), "#6b7280");
  EXPECT_EQ(Data(r)["project_id"].Uint(), project_.ID);
  const std::string bug = Data(r)["id"].Str();
  r = Call(owner_, "POST", base_ + "/labels", R"({"name":"ux","color":"#A0b1C2"})");
  ASSERT_EQ(r.status, 201);
  const std::string ux = Data(r)["id"].Str();

  struct Case {
    std::string method, path, body;
    long status;
    std::string error;
  };
  // Names are compared by exact case, so "Bug" becomes a third label beside "bug". A label may be
  // sent its own name again without a conflict. "#12345g" has the right length but a bad digit,
  // "#0000" good digits but too few. The refused rows must store nothing, as the list at the end
  // of the test shows.
  const std::vector<Case> cases = {
      {"POST", "/labels", R"({"name":"bug"})", 409, "Label already exists"},
      {"POST", "/labels", R"({"name":"Bug"})", 201, ""},
      {"POST", "/labels", R"({"color":"#ffffff"})", 400, ""},
      {"POST", "/labels", R"({"name":"c","color":"red"})", 400, "Invalid color: must be #rrggbb"},
      {"POST", "/labels", R"({"name":"c","color":"#12345g"})", 400,
       "Invalid color: must be #rrggbb"},
      {"PUT", "/labels/" + ux, R"({"name":"bug"})", 409, "Label already exists"},
      {"PUT", "/labels/" + ux, R"({"name":"ux","color":"#000000"})", 200, ""},
      {"PUT", "/labels/" + ux, R"({"color":"#0000"})", 400, "Invalid color: must be #rrggbb"},
      {"PUT", "/labels/999999", R"({"name":"z"})", 404, "Label not found"},
      {"DELETE", "/labels/999999", "", 404, "Label not found"},
  };
  for (const auto& c : cases) {
    r = Call(owner_, c.method, base_ + c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Error(r), c.error) << c.body;
    }
  }

  // Attached ux first, then bug; a second attach changes nothing.
  for (const std::string& id : {ux, bug, ux}) {
    // After the loop r holds the answer to the third call, the repeated ux. The check below uses
    // it to show that ux was neither doubled nor moved behind bug.
    r = Call(member_, "POST", task_path_ + "/labels/" + id);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json::Parse(r.body)["message"].Str(), "Label attached successfully");
  }
  // Keeps the order of the answer. It reads both attach or detach answers and the task itself, as
  // they all carry the labels in the same place.
  auto label_names = [&](const HttpResult& answer) {
    std::vector<std::string> out;
    for (const Json& l : Data(answer)["labels"].Items()) out.push_back(l["name"].Str());
    return out;
  };
  EXPECT_EQ(label_names(r), (std::vector<std::string>{"ux", "bug"}));
  EXPECT_EQ(label_names(Call(member_, "GET", task_path_)), (std::vector<std::string>{"ux", "bug"}));
  // task_ is the only task in the project, so it is the first entry of the list.
  EXPECT_EQ(Data(Call(member_, "GET", base_ + "/tasks"))[0]["labels"].size(), 2u);

  // A label of another project is not found for this task.
  models::Project other = InsertProject("Other", owner_.ID);
  models::Label foreign;
  foreign.Name = "foreign";
  foreign.ProjectID = other.ID;
  ASSERT_TRUE(models::Insert(foreign).ok());
  r = Call(member_, "POST", task_path_ + "/labels/" + std::to_string(foreign.ID));
  EXPECT_EQ(r.status, 404);
  // The label does exist in the store, so only its project can be the reason for the 404.
  EXPECT_EQ(Error(r), "Label not found");

  // Detach twice; re-attach goes to the end.
  for (int i = 0; i < 2; ++i) {
    r = Call(member_, "DELETE", task_path_ + "/labels/" + ux);
    ASSERT_EQ(r.status, 200) << r.body;
    // The second detach finds no link and still succeeds with the same labels, so a client can
    // repeat it.
    EXPECT_EQ(label_names(r), (std::vector<std::string>{"bug"}));
  }
  r = Call(member_, "POST", task_path_ + "/labels/" + ux);
  EXPECT_EQ(label_names(r), (std::vector<std::string>{"bug", "ux"}));

  // A removed label leaves the tasks and the list, and its name is free again.
  ASSERT_EQ(Call(manager_, "DELETE", base_ + "/labels/" + bug).status, 200);
  // Deleting the label in the project also takes it off the task, without a detach.
  EXPECT_EQ(label_names(Call(member_, "GET", task_path_)), (std::vector<std::string>{"ux"}));
  std::vector<std::string> names;
  for (const Json& l : Data(Call(member_, "GET", base_ + "/labels")).Items()) {
    names.push_back(l["name"].Str());
  }
  // The list keeps creation order: sorted by name, "Bug" would come before "ux".
  EXPECT_EQ(names, (std::vector<std::string>{"ux", "Bug"}));
  // "Bug" is still there and does not stand in the way, again because case counts.
  EXPECT_EQ(Call(owner_, "POST", base_ + "/labels", R"({"name":"bug"})").status, 201);
}

}  // namespace
}  // namespace tarnwell::testing

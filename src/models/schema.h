// The column and association tables of the eight records, declared once. Migration, insert,
// save, select and the JSON form are all driven from these tables. Internal to the data
// store, but for IsAssociationPath, with which callers check their preload names when
// compiled.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "models/records.h"

namespace tarnwell::models::schema {

// Ties each record field to its column through a member pointer, so generic code can walk a
// record's columns and associations without naming its fields. A Schema<T> specialization holds
// the table name, the columns built by Col, the foreign keys, the indexes and a tuple of
// associations, all of them compile-time constants with no run-time state. Table and column names
// appear as plain strings in several of these tables at once, so a renaming has to be carried
// through columns, keys, indexes and associations together. AssociationTarget turns an association
// into the record it loads, and IsAssociationPath uses that to step from one Schema to the next
// along a dotted name.
enum class Decl { kInteger, kText, kDatetime };

// The return after the switch is reached only by a value outside the three enumerators, which then
// reads as text.
constexpr std::string_view DeclName(Decl decl) {
  switch (decl) {
    case Decl::kInteger:
      return "integer";
    case Decl::kText:
      return "text";
    case Decl::kDatetime:
      return "datetime";
  }
  return "text";
}

// The alternative held tells generic code the C++ type of the field, and so how to read or write
// it. The std::optional alternatives are for fields that can be absent.
template <class T>
using Member = std::variant<uint64_t T::*, int64_t T::*, std::string T::*,
                            std::optional<uint64_t> T::*, Time T::*, std::optional<Time> T::*>;

template <class T>
struct Column {
  std::string_view name;  // the column name, also the JSON key
  Decl decl;
  Member<T> member;
  // Set by hand for each column; nothing here compares it with the member's type. A required key
  // such as owner_id pairs kNotNull with a plain uint64_t, a nullable one such as assigned_to_id
  // leaves it out and uses an optional.
  bool not_null = false;
  // The default as a value: the text itself for a text column, digits for a number.
  std::optional<std::string_view> default_value;
  // Never written as JSON and masked in the store log (the password hash).
  bool secret = false;
};

// Gives the bare bool argument of Col a readable name in the column lists.
inline constexpr bool kNotNull = true;

// T has to be spelled out while M is deduced from the member pointer. The trailing arguments are
// positional, so a later one needs the earlier ones written: "role" in users passes false to reach
// its default "member", and "password" passes std::nullopt to reach secret.
template <class T, class M>
constexpr Column<T> Col(std::string_view name, Decl decl, M T::*member, bool not_null = false,
                        std::optional<std::string_view> default_value = std::nullopt,
                        bool secret = false) {
  // The conversion picks the variant alternative with the field's own type, so a field of a type
  // that Member does not list stops the build here.
  return Column<T>{name, decl, Member<T>(member), not_null, default_value, secret};
}

// The four columns every record table begins with.
#define TARNWELL_COMMON_COLUMNS(T)                                                            \
  Col<T>("id", Decl::kInteger, &T::ID), Col<T>("created_at", Decl::kDatetime, &T::CreatedAt), \
      Col<T>("updated_at", Decl::kDatetime, &T::UpdatedAt),                                   \
      Col<T>("deleted_at", Decl::kDatetime, &T::DeletedAt)

// OpenSqlite turns foreign_keys off on the connections it opens, so SQLite does not enforce a
// constraint declared from these while that setting stands. Code that writes or deletes rows has
// to keep the references valid itself.
struct ForeignKey {
  // Where the referenced record has a HasMany list over the key, the name is that table plus the
  // list: fk_users_owned_projects sits on projects. Otherwise it is the holding table plus the
  // association, as in fk_tasks_created_by.
  std::string_view name;
  std::string_view column;
  std::string_view ref_table;  // always referencing its `id`
};

struct Index {
  // SQLite keeps index names in one namespace for the whole database, not per table, so each name
  // carries its table: deleted_at is indexed in every record table under a different name.
  std::string_view name;
  std::string_view column;
  bool unique = false;
};

// A single record tied by a column of the owner holding the target's id. Slot is the target
// (embedded: empty when not loaded) or std::optional of it (absent when not loaded).
template <class Owner, class Slot, class Key>
struct BelongsTo {
  // Compared exactly, case included, by IsAssociationPath: "Owner" matches and "owner" does not.
  // Names must differ within one record's associations, because the lookup stops at the first one
  // that resolves.
  std::string_view name;      // the association name callers preload ("Owner")
  std::string_view json_key;  // "owner"
  // Task shows both forms: CreatedBy is a plain User because each task has a creator, AssignedTo a
  // std::optional<User> because a task may have no assignee.
  Slot Owner::*member;
  // Follows the slot in the tables below: a plain slot goes with a uint64_t key, an optional slot
  // with a std::optional<uint64_t> that may hold no id at all.
  Key Owner::*key;
};

// A list held by the other side: the target's `foreign_column` holds the owner's id.
template <class Owner, class Target, class Key>
struct HasMany {
  std::string_view name;
  std::string_view json_key;
  // The optional lets a list that was not loaded be told apart from one that was loaded and is
  // empty.
  std::optional<std::vector<Target>> Owner::*member;
  // Key is the type of the target's field, not of the owner's id: User's OwnedProjects goes
  // through the plain Project::OwnerID, its Tasks through the optional Task::AssignedToID.
  Key Target::*foreign_key;
  // Has to name the column that foreign_key is mapped to in the target's kColumns, since the
  // string and the member pointer describe the same field.
  std::string_view foreign_column;
};

// A list through a link table: `owner_column` holds the owner's id, `target_column` the
// target's. Entries come in the order of `link_order` (the link rows' id).
template <class Owner, class Target>
struct ManyToMany {
  std::string_view name;
  std::string_view json_key;
  std::optional<std::vector<Target>> Owner::*member;
  std::string_view link_table;
  // The two ends of a link swap these columns: User's Projects has user_id here and project_id as
  // target, Project's Members the reverse. Swapping them by mistake still compiles, as both are
  // strings.
  std::string_view owner_column;
  std::string_view target_column;
  // May be true only where the link table has a deleted_at column: project_members has one through
  // the common columns, task_labels has just its two ids.
  bool link_soft_deleted;       // link rows carry deleted_at and dead ones do not count
  // "rowid" is SQLite's implicit row number, which a table created WITHOUT ROWID does not have, so
  // task_labels must stay an ordinary rowid table.
  std::string_view link_order;  // "id", or "rowid" for a link table without an id
};

// Declared without a body, so using a record that has no specialization fails to compile. The
// specializations name one another's record fields but not one another's Schema, so their order
// does not matter.
template <class T>
struct Schema;

template <>
struct Schema<User> {
  static constexpr std::string_view kTable = "users";
  // std::to_array counts the entries itself, so a column can be added without changing a size.
  static constexpr auto kColumns = std::to_array<Column<User>>({
      TARNWELL_COMMON_COLUMNS(User),
      Col<User>("email", Decl::kText, &User::Email, kNotNull),
      Col<User>("password", Decl::kText, &User::Password, kNotNull, std::nullopt, true),
      Col<User>("first_name", Decl::kText, &User::FirstName, kNotNull),
      Col<User>("last_name", Decl::kText, &User::LastName, kNotNull),
      Col<User>("avatar", Decl::kText, &User::Avatar),
      Col<User>("role", Decl::kText, &User::Role, false, "member"),
  });
  // The element type and zero size are written out because neither can be deduced from an empty
  // list.
  static constexpr std::array<ForeignKey, 0> kForeignKeys{};
  static constexpr std::array kIndexes{Index{"idx_users_deleted_at", "deleted_at"},
                                       Index{"idx_users_email", "email", true}};
  // A tuple, because the associations have different types; readers visit it with std::apply.
  // Projects and OwnedProjects are separate routes: the first goes through project_members, the
  // second through owner_id, so an owner without a member row is found only by the second.
  static constexpr auto kAssociations = std::make_tuple(
      ManyToMany<User, Project>{"Projects", "projects", &User::Projects, "project_members",
                                "user_id", "project_id", true, "id"},
      HasMany<User, Project, uint64_t>{"OwnedProjects", "owned_projects", &User::OwnedProjects,
                                       &Project::OwnerID, "owner_id"},
      HasMany<User, Task, std::optional<uint64_t>>{"Tasks", "tasks", &User::Tasks,
                                                   &Task::AssignedToID, "assigned_to_id"},
      HasMany<User, Comment, uint64_t>{"Comments", "comments", &User::Comments, &Comment::UserID,
                                       "user_id"},
      HasMany<User, FileUpload, uint64_t>{"FileUploads", "file_uploads", &User::FileUploads,
                                          &FileUpload::UploadedByID, "uploaded_by_id"});
};

template <>
struct Schema<Project> {
  static constexpr std::string_view kTable = "projects";
  static constexpr auto kColumns = std::to_array<Column<Project>>({
      TARNWELL_COMMON_COLUMNS(Project),
      Col<Project>("name", Decl::kText, &Project::Name, kNotNull),
      Col<Project>("description", Decl::kText, &Project::Description),
      Col<Project>("status", Decl::kText, &Project::Status, false, "active"),
      Col<Project>("start_date", Decl::kDatetime, &Project::StartDate),
      Col<Project>("end_date", Decl::kDatetime, &Project::EndDate),
      Col<Project>("color", Decl::kText, &Project::Color, false, "#3b82f6"),
      Col<Project>("owner_id", Decl::kInteger, &Project::OwnerID, kNotNull),
  });
  static constexpr std::array kForeignKeys{
      ForeignKey{"fk_users_owned_projects", "owner_id", "users"}};
  // The owner_id index serves the lookup behind User's OwnedProjects, which selects projects by
  // that column.
  static constexpr std::array kIndexes{Index{"idx_projects_deleted_at", "deleted_at"},
                                       Index{"idx_projects_owner_id", "owner_id"}};
  static constexpr auto kAssociations = std::make_tuple(
      BelongsTo<Project, User, uint64_t>{"Owner", "owner", &Project::Owner, &Project::OwnerID},
      ManyToMany<Project, User>{"Members", "members", &Project::Members, "project_members",
                                "project_id", "user_id", true, "id"},
      HasMany<Project, Task, uint64_t>{"Tasks", "tasks", &Project::Tasks, &Task::ProjectID,
                                       "project_id"},
      HasMany<Project, FileUpload, std::optional<uint64_t>>{"Files", "files", &Project::Files,
                                                            &FileUpload::ProjectID, "project_id"});
};

// The link table behind User's Projects and Project's Members, and also a record in its own right
// with a role. That is why those links can skip soft-deleted rows and sort by id.
template <>
struct Schema<ProjectMember> {
  static constexpr std::string_view kTable = "project_members";
  static constexpr auto kColumns = std::to_array<Column<ProjectMember>>({
      TARNWELL_COMMON_COLUMNS(ProjectMember),
      Col<ProjectMember>("project_id", Decl::kInteger, &ProjectMember::ProjectID, kNotNull),
      Col<ProjectMember>("user_id", Decl::kInteger, &ProjectMember::UserID, kNotNull),
      Col<ProjectMember>("role", Decl::kText, &ProjectMember::Role, false, "member"),
  });
  static constexpr std::array kForeignKeys{
      ForeignKey{"fk_project_members_project", "project_id", "projects"},
      ForeignKey{"fk_project_members_user", "user_id", "users"}};
  // The link is read from both ends, by project_id for a project's members and by user_id for a
  // user's projects, so each column has its own index.
  static constexpr std::array kIndexes{Index{"idx_project_members_deleted_at", "deleted_at"},
                                       Index{"idx_project_members_project_id", "project_id"},
                                       Index{"idx_project_members_user_id", "user_id"}};
  static constexpr auto kAssociations = std::make_tuple(
      BelongsTo<ProjectMember, Project, uint64_t>{"Project", "project", &ProjectMember::Project,
                                                  &ProjectMember::ProjectID},
      BelongsTo<ProjectMember, User, uint64_t>{"User", "user", &ProjectMember::User,
                                               &ProjectMember::UserID});
};

template <>
struct Schema<Task> {
  static constexpr std::string_view kTable = "tasks";
  // The default of position is the text "0", since a default is held as digits even for an integer
  // column.
  static constexpr auto kColumns = std::to_array<Column<Task>>({
      TARNWELL_COMMON_COLUMNS(Task),
      Col<Task>("title", Decl::kText, &Task::Title, kNotNull),
      Col<Task>("description", Decl::kText, &Task::Description),
      Col<Task>("status", Decl::kText, &Task::Status, false, "todo"),
      Col<Task>("priority", Decl::kText, &Task::Priority, false, "medium"),
      Col<Task>("due_date", Decl::kDatetime, &Task::DueDate),
      Col<Task>("completed_at", Decl::kDatetime, &Task::CompletedAt),
      Col<Task>("position", Decl::kInteger, &Task::Position, false, "0"),
      Col<Task>("project_id", Decl::kInteger, &Task::ProjectID, kNotNull),
      Col<Task>("assigned_to_id", Decl::kInteger, &Task::AssignedToID),
      Col<Task>("created_by_id", Decl::kInteger, &Task::CreatedByID, kNotNull),
  });
  // Two of the keys reference users, so the referenced table alone does not identify an
  // association; AssignedTo and CreatedBy are told apart by column and name.
  static constexpr std::array kForeignKeys{
      ForeignKey{"fk_projects_tasks", "project_id", "projects"},
      ForeignKey{"fk_users_tasks", "assigned_to_id", "users"},
      ForeignKey{"fk_tasks_created_by", "created_by_id", "users"}};
  static constexpr std::array kIndexes{Index{"idx_tasks_deleted_at", "deleted_at"},
                                       Index{"idx_tasks_project_id", "project_id"},
                                       Index{"idx_tasks_assigned_to_id", "assigned_to_id"}};
  // Labels passes false and "rowid" because task_labels has neither deleted_at nor id. The other
  // lists go through a key in the target's own table.
  static constexpr auto kAssociations = std::make_tuple(
      BelongsTo<Task, Project, uint64_t>{"Project", "project", &Task::Project, &Task::ProjectID},
      BelongsTo<Task, std::optional<User>, std::optional<uint64_t>>{
          "AssignedTo", "assigned_to", &Task::AssignedTo, &Task::AssignedToID},
      BelongsTo<Task, User, uint64_t>{"CreatedBy", "created_by", &Task::CreatedBy,
                                      &Task::CreatedByID},
      HasMany<Task, Comment, uint64_t>{"Comments", "comments", &Task::Comments, &Comment::TaskID,
                                       "task_id"},
      HasMany<Task, FileUpload, std::optional<uint64_t>>{"Files", "files", &Task::Files,
                                                         &FileUpload::TaskID, "task_id"},
      HasMany<Task, Subtask, uint64_t>{"Subtasks", "subtasks", &Task::Subtasks,
                                       &Subtask::ParentTaskID, "parent_task_id"},
      ManyToMany<Task, Label>{"Labels", "labels", &Task::Labels, "task_labels", "task_id",
                              "label_id", false, "rowid"});
};

template <>
struct Schema<Subtask> {
  static constexpr std::string_view kTable = "subtasks";
  // The parent key is parent_task_id, unlike the task_id of comments and file uploads, and Task's
  // Subtasks has to name it the same way.
  static constexpr auto kColumns = std::to_array<Column<Subtask>>({
      TARNWELL_COMMON_COLUMNS(Subtask),
      Col<Subtask>("title", Decl::kText, &Subtask::Title, kNotNull),
      Col<Subtask>("description", Decl::kText, &Subtask::Description),
      Col<Subtask>("status", Decl::kText, &Subtask::Status, false, "todo"),
      Col<Subtask>("position", Decl::kInteger, &Subtask::Position, false, "0"),
      Col<Subtask>("completed_at", Decl::kDatetime, &Subtask::CompletedAt),
      Col<Subtask>("parent_task_id", Decl::kInteger, &Subtask::ParentTaskID, kNotNull),
      Col<Subtask>("assigned_to_id", Decl::kInteger, &Subtask::AssignedToID),
  });
  static constexpr std::array kForeignKeys{
      ForeignKey{"fk_tasks_subtasks", "parent_task_id", "tasks"},
      ForeignKey{"fk_subtasks_assigned_to", "assigned_to_id", "users"}};
  static constexpr std::array kIndexes{Index{"idx_subtasks_deleted_at", "deleted_at"},
                                       Index{"idx_subtasks_parent_task_id", "parent_task_id"}};
  // ParentTask leads back to Task, so associations form cycles; how deep a load goes is set by the
  // path given, not by these tables.
  static constexpr auto kAssociations = std::make_tuple(
      BelongsTo<Subtask, Task, uint64_t>{"ParentTask", "parent_task", &Subtask::ParentTask,
                                         &Subtask::ParentTaskID},
      BelongsTo<Subtask, std::optional<User>, std::optional<uint64_t>>{
          "AssignedTo", "assigned_to", &Subtask::AssignedTo, &Subtask::AssignedToID});
};

template <>
struct Schema<Comment> {
  static constexpr std::string_view kTable = "comments";
  static constexpr auto kColumns = std::to_array<Column<Comment>>({
      TARNWELL_COMMON_COLUMNS(Comment),
      Col<Comment>("content", Decl::kText, &Comment::Content, kNotNull),
      Col<Comment>("task_id", Decl::kInteger, &Comment::TaskID, kNotNull),
      Col<Comment>("user_id", Decl::kInteger, &Comment::UserID, kNotNull),
  });
  static constexpr std::array kForeignKeys{ForeignKey{"fk_tasks_comments", "task_id", "tasks"},
                                           ForeignKey{"fk_users_comments", "user_id", "users"}};
  // The task_id index serves the loading of a task's comments.
  static constexpr std::array kIndexes{Index{"idx_comments_deleted_at", "deleted_at"},
                                       Index{"idx_comments_task_id", "task_id"}};
  static constexpr auto kAssociations = std::make_tuple(
      BelongsTo<Comment, Task, uint64_t>{"Task", "task", &Comment::Task, &Comment::TaskID},
      BelongsTo<Comment, User, uint64_t>{"User", "user", &Comment::User, &Comment::UserID});
};

template <>
struct Schema<Label> {
  static constexpr std::string_view kTable = "labels";
  static constexpr auto kColumns = std::to_array<Column<Label>>({
      TARNWELL_COMMON_COLUMNS(Label),
      Col<Label>("name", Decl::kText, &Label::Name, kNotNull),
      Col<Label>("color", Decl::kText, &Label::Color, false, "#6b7280"),
      Col<Label>("project_id", Decl::kInteger, &Label::ProjectID, kNotNull),
  });
  static constexpr std::array kForeignKeys{
      ForeignKey{"fk_labels_project", "project_id", "projects"}};
  static constexpr std::array kIndexes{Index{"idx_labels_deleted_at", "deleted_at"},
                                       Index{"idx_labels_project_id", "project_id"}};
  // The way back is not declared: Project has no Labels association, so "Labels" is a valid path
  // on Task but not on Project. Tasks mirrors Task's Labels with the two link columns swapped.
  static constexpr auto kAssociations = std::make_tuple(
      BelongsTo<Label, Project, uint64_t>{"Project", "project", &Label::Project, &Label::ProjectID},
      ManyToMany<Label, Task>{"Tasks", "tasks", &Label::Tasks, "task_labels", "label_id", "task_id",
                              false, "rowid"});
};

template <>
struct Schema<FileUpload> {
  static constexpr std::string_view kTable = "file_uploads";
  static constexpr auto kColumns = std::to_array<Column<FileUpload>>({
      TARNWELL_COMMON_COLUMNS(FileUpload),
      Col<FileUpload>("file_name", Decl::kText, &FileUpload::FileName, kNotNull),
      Col<FileUpload>("original_name", Decl::kText, &FileUpload::OriginalName, kNotNull),
      Col<FileUpload>("file_path", Decl::kText, &FileUpload::FilePath, kNotNull),
      Col<FileUpload>("file_size", Decl::kInteger, &FileUpload::FileSize, kNotNull),
      Col<FileUpload>("mime_type", Decl::kText, &FileUpload::MimeType, kNotNull),
      Col<FileUpload>("description", Decl::kText, &FileUpload::Description),
      Col<FileUpload>("uploaded_by_id", Decl::kInteger, &FileUpload::UploadedByID, kNotNull),
      Col<FileUpload>("project_id", Decl::kInteger, &FileUpload::ProjectID),
      Col<FileUpload>("task_id", Decl::kInteger, &FileUpload::TaskID),
  });
  // Only the uploader is required. project_id and task_id are both nullable, so a row can carry
  // either, both or neither.
  static constexpr std::array kForeignKeys{
      ForeignKey{"fk_users_file_uploads", "uploaded_by_id", "users"},
      ForeignKey{"fk_projects_files", "project_id", "projects"},
      ForeignKey{"fk_tasks_files", "task_id", "tasks"}};
  // file_path: the private-uploads guard finds a stored file's record by its path.
  static constexpr std::array kIndexes{Index{"idx_file_uploads_deleted_at", "deleted_at"},
                                       Index{"idx_file_uploads_project_id", "project_id"},
                                       Index{"idx_file_uploads_task_id", "task_id"},
                                       Index{"idx_file_uploads_file_path", "file_path"}};
  // Project and Task sit in optional slots to match their nullable keys, while UploadedBy is a
  // plain User.
  static constexpr auto kAssociations = std::make_tuple(
      BelongsTo<FileUpload, User, uint64_t>{"UploadedBy", "uploaded_by", &FileUpload::UploadedBy,
                                            &FileUpload::UploadedByID},
      BelongsTo<FileUpload, std::optional<Project>, std::optional<uint64_t>>{
          "Project", "project", &FileUpload::Project, &FileUpload::ProjectID},
      BelongsTo<FileUpload, std::optional<Task>, std::optional<uint64_t>>{
          "Task", "task", &FileUpload::Task, &FileUpload::TaskID});
};

#undef TARNWELL_COMMON_COLUMNS

// The link table between tasks and labels: no record of its own, only read.
struct LinkColumn {
  // No member pointer goes with the name, as there is no record struct whose field it could point
  // to.
  std::string_view name;
  Decl decl;
};
struct LinkTable {
  std::string_view name;
  // Being the primary key, the pair admits a given label on a given task only once.
  std::array<LinkColumn, 2> columns;  // also the primary key, in this order
  std::array<ForeignKey, 2> foreign_keys;
  // The primary key leads with label_id; reads by task need their own index.
  std::array<Index, 1> indexes;
};
// The table and column names here must agree with the strings in Task's Labels and Label's Tasks,
// which read this table from its two ends.
inline constexpr LinkTable kTaskLabels{
    "task_labels",
    {LinkColumn{"label_id", Decl::kInteger}, LinkColumn{"task_id", Decl::kInteger}},
    {ForeignKey{"fk_task_labels_label", "label_id", "labels"},
     ForeignKey{"fk_task_labels_task", "task_id", "tasks"}},
    {Index{"idx_task_labels_task_id", "task_id"}}};

// The record type an association loads.
template <class A>
struct AssociationTarget;
// Takes a BelongsTo whose slot is the record itself, such as Task's CreatedBy.
template <class Owner, class Slot, class Key>
struct AssociationTarget<BelongsTo<Owner, Slot, Key>> {
  using type = Slot;
};
// More specialized than the one above, so it wins for an optional slot and strips the wrapper:
// Task's AssignedTo gives User. Without it the type would be std::optional<User>, which has no
// Schema, and IsAssociationPath would not compile.
template <class Owner, class Slot, class Key>
struct AssociationTarget<BelongsTo<Owner, std::optional<Slot>, Key>> {
  using type = Slot;
};
// Key plays no part in the result; it is listed so that lists with plain and optional keys both
// match.
template <class Owner, class Target, class Key>
struct AssociationTarget<HasMany<Owner, Target, Key>> {
  using type = Target;
};
template <class Owner, class Target>
struct AssociationTarget<ManyToMany<Owner, Target>> {
  using type = Target;
};

// True when `path` ("Comments", "Comments.User") names an association of T and, after each
// dot, one of the record that association loads.
template <class T>
constexpr bool IsAssociationPath(std::string_view path) {
  // Without a dot, find gives npos and head is the whole path. For "Comments.User" dot is 8, head
  // is "Comments" and the rest is "User".
  const size_t dot = path.find('.');
  const std::string_view head = path.substr(0, dot);
  bool found = false;
  std::apply(
      [&](const auto&... a) {
        // A generic lambda, because Target differs for each association. std::decay_t removes the
        // const and the reference from the parameter's type, without which no AssociationTarget
        // specialization would match.
        auto check = [&](const auto& assoc) {
          using Target = typename AssociationTarget<std::decay_t<decltype(assoc)>>::type;
          // The fold below visits every association, so this test makes the remaining calls do
          // nothing once one has resolved.
          if (found || assoc.name != head) return;
          // The last segment needs only its name to match; otherwise the rest must resolve from
          // Target. Each level drops a segment, so the recursion ends even though the records
          // refer to each other in cycles. As the call is compiled for every association, every
          // record that can be reached needs a Schema.
          found = dot == std::string_view::npos || IsAssociationPath<Target>(path.substr(dot + 1));
        };
        (check(a), ...);
      },
      Schema<T>::kAssociations);
  // Starting from Task, "Comments.User" is true because Comment has a User association, and
  // "Comments.Labels" is false because Comment has no Labels. An unknown first name leaves found
  // at false, as does a trailing dot.
  return found;
}

}  // namespace tarnwell::models::schema

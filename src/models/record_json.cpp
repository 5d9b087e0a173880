// The JSON form of the records, driven by the column and association tables.
#include <type_traits>

#include "models/schema.h"

namespace tarnwell::models {

namespace {

using json::JsonWriter;

// Writes a time as a JSON string, formatted by AppendRFC3339 into the thread's shared buffer.
void WriteTime(JsonWriter& w, const Time& t) {
  // A list of records writes thousands of times: one buffer per thread, no allocation each.
  thread_local std::string text;
  // The buffer still holds the text of this thread's previous call, and AppendRFC3339 adds to its
  // end; without the clear, two times would run together.
  text.clear();
  t.AppendRFC3339(text);
  w.String(text);
}

// Tells at compile time whether a BelongsTo slot may be absent. A slot held by value has no null
// test, so both forms cannot share one branch.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Writes keys and values in kColumns order, each through the member pointer held in the column's
// variant. It opens no object, so the caller must have one open.
template <class T>
void WriteFields(JsonWriter& w, const T& record) {
  for (const auto& column : schema::Schema<T>::kColumns) {
    // Drops key and value together, in the full form and the summary form alike, since both come
    // through here.
    if (column.secret) continue;
    w.Key(column.name);
    std::visit(
        [&](auto member) {
          const auto& value = record.*member;
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, uint64_t>) {
            w.Uint(value);
          } else if constexpr (std::is_same_v<V, int64_t>) {
            w.Int(value);
          } else if constexpr (std::is_same_v<V, std::string>) {
            w.String(value);
          } else if constexpr (std::is_same_v<V, std::optional<uint64_t>>) {
            if (value) {
              w.Uint(*value);
            } else {
              w.Null();
            }
          } else if constexpr (std::is_same_v<V, Time>) {
            WriteTime(w, value);
          } else {
            // What remains by elimination is an optional Time. A column of a new type needs its
            // own branch above.
            if (value) {
              WriteTime(w, *value);
            } else {
              w.Null();
            }
          }
        },
        column.member);
  }
}

// The key is written even when nothing is loaded: a task without AssignedTo gets null there, while
// an unloaded Project held by value gets the full object of an empty project.
template <class Owner, class Slot, class Key>
void WriteAssociation(JsonWriter& w, const Owner& record,
                      const schema::BelongsTo<Owner, Slot, Key>& a) {
  w.Key(a.json_key);
  const Slot& slot = record.*a.member;
  if constexpr (IsOptional<Slot>::value) {
    if (slot) {
      WriteJson(w, *slot);
    } else {
      w.Null();
    }
  } else {
    WriteJson(w, slot);
  }
}

template <class Owner, class Target, class Key>
void WriteAssociation(JsonWriter& w, const Owner& record,
                      const schema::HasMany<Owner, Target, Key>& a) {
  w.Key(a.json_key);
  WriteJson(w, record.*a.member);
}

template <class Owner, class Target>
void WriteAssociation(JsonWriter& w, const Owner& record,
                      const schema::ManyToMany<Owner, Target>& a) {
  w.Key(a.json_key);
  WriteJson(w, record.*a.member);
}

// Declared ahead because it and AssociationIsEmpty call each other for slots held by value.
template <class T>
bool IsEmptyRecord(const T& record);

// Secret columns are tested too, although WriteFields skips them.
template <class T>
bool FieldsAreZero(const T& record) {
  for (const auto& column : schema::Schema<T>::kColumns) {
    const bool zero = std::visit(
        [&](auto member) {
          const auto& value = record.*member;
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, uint64_t> || std::is_same_v<V, int64_t>) {
            return value == 0;
          } else if constexpr (std::is_same_v<V, std::string>) {
            return value.empty();
          } else if constexpr (std::is_same_v<V, Time>) {
            // The cached empty form is made from a default Time, so a zero time with another
            // offset must not pass for it.
            return value.IsZero() && value.offset_seconds == 0;
          } else {
            // An optional that holds 0 is not empty: it is written as 0, where the empty form has
            // null.
            return !value.has_value();
          }
        },
        column.member);
    if (!zero) return false;
  }
  return true;
}

// A present optional counts as content even if its record is empty, because it is written as an
// object and not as null. A slot held by value is checked recursively.
template <class Owner, class Slot, class Key>
bool AssociationIsEmpty(const Owner& record, const schema::BelongsTo<Owner, Slot, Key>& a) {
  const Slot& slot = record.*a.member;
  if constexpr (IsOptional<Slot>::value) {
    return !slot.has_value();
  } else {
    return IsEmptyRecord(slot);
  }
}

template <class Owner, class Target, class Key>
bool AssociationIsEmpty(const Owner& record, const schema::HasMany<Owner, Target, Key>& a) {
  // A list that was loaded but has no rows still counts as loaded.
  return !(record.*a.member).has_value();
}

template <class Owner, class Target>
bool AssociationIsEmpty(const Owner& record, const schema::ManyToMany<Owner, Target>& a) {
  return !(record.*a.member).has_value();
}

// A record still as it was made: every field zero, nothing loaded.
template <class T>
bool IsEmptyRecord(const T& record) {
  // The ID test lets a stored record leave before its columns are walked.
  if (record.ID != 0 || !FieldsAreZero(record)) return false;
  return std::apply([&](const auto&... a) { return (AssociationIsEmpty(record, a) && ...); },
                    schema::Schema<T>::kAssociations);
}

template <class T>
void WriteRecordFields(JsonWriter& w, const T& record) {
  w.BeginObject();
  WriteFields(w, record);
  // The comma fold runs left to right, so association keys follow the fields in kAssociations
  // order.
  std::apply([&](const auto&... a) { (WriteAssociation(w, record, a), ...); },
             schema::Schema<T>::kAssociations);
  w.EndObject();
}

// Empty records stand in every answer wherever an embedded record was not loaded (a list of
// tasks holds several per task), and their form never changes: it is written once.
template <class T>
const std::string& EmptyRecordJson() {
  // Built on first use, once per record type. It must call WriteRecordFields: WriteRecord would
  // find T{} empty and re-enter this unfinished initialiser.
  static const std::string json = [] {
    std::string out;
    JsonWriter w(out);
    WriteRecordFields(w, T{});
    return out;
  }();
  return json;
}

template <class T>
void WriteRecord(JsonWriter& w, const T& record) {
  if (IsEmptyRecord(record)) {
    w.Raw(EmptyRecordJson<T>());
    return;
  }
  WriteRecordFields(w, record);
}

}  // namespace

// Nested records come back through these overloads, so the output goes as deep as the loaded data
// does.
void WriteJson(JsonWriter& w, const User& r) { WriteRecord(w, r); }
void WriteJson(JsonWriter& w, const Project& r) { WriteRecord(w, r); }
void WriteJson(JsonWriter& w, const ProjectMember& r) { WriteRecord(w, r); }
void WriteJson(JsonWriter& w, const Task& r) { WriteRecord(w, r); }
void WriteJson(JsonWriter& w, const Subtask& r) { WriteRecord(w, r); }
void WriteJson(JsonWriter& w, const Comment& r) { WriteRecord(w, r); }
void WriteJson(JsonWriter& w, const Label& r) { WriteRecord(w, r); }
void WriteJson(JsonWriter& w, const FileUpload& r) { WriteRecord(w, r); }

namespace {

// A record's own fields only, without its association keys: what a card shows of a user or
// a label, at a fraction of the full form's size.
template <class T>
void WriteOwnFields(JsonWriter& w, const T& record) {
  w.BeginObject();
  WriteFields(w, record);
  w.EndObject();
}

}  // namespace

void WriteSummaryJson(JsonWriter& w, const Task& task, const TaskCounts& counts) {
  w.BeginObject();
  WriteFields(w, task);
  w.Key("assigned_to");
  if (task.AssignedTo) {
    WriteOwnFields(w, *task.AssignedTo);
  } else {
    w.Null();
  }
  w.Key("created_by");
  // Held by value, so an unloaded creator appears as an object of zero fields, never as null.
  WriteOwnFields(w, task.CreatedBy);
  w.Key("labels").BeginArray();
  // Labels that were not loaded give an empty array, the same as a task without labels.
  if (task.Labels) {
    for (const Label& label : *task.Labels) WriteOwnFields(w, label);
  }
  w.EndArray();
  // The numbers come from the caller's counts; the task's own loaded lists are not consulted.
  w.Key("comment_count").Uint(counts.comments);
  w.Key("subtask_count").Uint(counts.subtasks);
  w.Key("subtasks_done").Uint(counts.subtasks_done);
  w.Key("file_count").Uint(counts.files);
  w.EndObject();
}

}  // namespace tarnwell::models

// Request binding: a JSON body read into a request record, then the record's declarative
// rules ("required", "email", "min=N") checked. The failure texts are part of the API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/status.h"
#include "json/json.h"

namespace tarnwell::json {

// One bound field of a request record of type T.
template <class T>
struct BindField {
  using Member = std::variant<std::string T::*, uint64_t T::*, int64_t T::*,
                              std::optional<uint64_t> T::*, std::optional<int64_t> T::*>;
  const char* name;      // the field's name in the record, as rule failures name it ("Email")
  const char* json_key;  // "email"
  Member member;
  const char* rules;  // comma-separated, in order: "required,email"; "" for none
};

// The binding description of a request record: its type name ("RegisterRequest", or "" for
// a record without a name of its own) and its fields in declaration order.
template <class T>
struct BindSchema {
  const char* type_name;
  std::vector<BindField<T>> fields;
};

// Type-erased form used by the implementation, so the work is not instantiated per record.
struct ErasedField {
  enum class Type { kText, kUint64, kInt64, kOptUint64, kOptInt64 };
  const char* name;
  const char* json_key;
  Type type;
  void* target;
  const char* rules;
};

// Maps an already parsed value onto the fields (exact key match, else case-insensitive; the
// later of duplicate keys wins; null leaves a field unchanged) and checks the rules. A
// failure's message is the binding error text that the API answers with.
Status BindValue(const JsonValue& value, std::string_view type_name,
                 std::vector<ErasedField>& fields, bool check_rules);

// Reads the first JSON value of `body` and binds it.
Status BindBody(std::string_view body, std::string_view type_name, std::vector<ErasedField>& fields,
                bool check_rules);

template <class T>
std::vector<ErasedField> EraseFields(const BindSchema<T>& schema, T& record) {
  std::vector<ErasedField> out;
  out.reserve(schema.fields.size());
  for (const auto& f : schema.fields) {
    ErasedField e{f.name, f.json_key, ErasedField::Type::kText, nullptr, f.rules};
    std::visit(
        [&](auto member) {
          using M = std::remove_reference_t<decltype(record.*member)>;
          e.target = &(record.*member);
          if constexpr (std::is_same_v<M, std::string>) e.type = ErasedField::Type::kText;
          if constexpr (std::is_same_v<M, uint64_t>) e.type = ErasedField::Type::kUint64;
          if constexpr (std::is_same_v<M, int64_t>) e.type = ErasedField::Type::kInt64;
          if constexpr (std::is_same_v<M, std::optional<uint64_t>>)
            e.type = ErasedField::Type::kOptUint64;
          if constexpr (std::is_same_v<M, std::optional<int64_t>>)
            e.type = ErasedField::Type::kOptInt64;
        },
        f.member);
    out.push_back(e);
  }
  return out;
}

// Binds `body` into `record`, which must provide `static const BindSchema<T>& Schema()`.
// A failure's message is the binding error text.
template <class T>
Status Bind(std::string_view body, T& record) {
  const BindSchema<T>& schema = T::Schema();
  auto fields = EraseFields(schema, record);
  return BindBody(body, schema.type_name, fields, /*check_rules=*/true);
}

// The "email" rule on its own (exposed for tests).
bool IsValidEmail(std::string_view text);

}  // namespace tarnwell::json

/*
 * Binds JSON texts to small records and compares the stored values and the exact error texts. Each
 * record carries a static schema that ties JSON keys to its members and their rules; Bind uses it
 * directly, while EraseFields turns it into the field list that BindBody and BindValue take. The
 * tests follow a body through the stages in which it can fail: reading the JSON, storing values by
 * key and type, then checking the rules. An error at one stage keeps the later ones from being
 * reported. The email rule is also tested by itself at the end.
 */
#include "json/binding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace tarnwell::json {
namespace {

// A record of strings only, all of them required; most of the rule tests use it.
struct RegisterRecord {
  std::string Email;
  std::string Password;
  std::string FirstName;
  std::string LastName;

  // Each row gives the name used in rule errors, the JSON key used in type errors, the member to
  // fill and its rules. The first string is the type name that error texts show, not the name of
  // the C++ struct. Row order matters, because rule failures are reported in it. The static local
  // is built on the first call and shared by later ones.
  static const BindSchema<RegisterRecord>& Schema() {
    static const BindSchema<RegisterRecord> kSchema{
        "RegisterRequest",
        {
            {"Email", "email", &RegisterRecord::Email, "required,email"},
            {"Password", "password", &RegisterRecord::Password, "required,min=6"},
            {"FirstName", "first_name", &RegisterRecord::FirstName, "required"},
            {"LastName", "last_name", &RegisterRecord::LastName, "required"},
        }};
    return kSchema;
  }
};

// Pairs a required unsigned number with a string that has no rules.
struct MemberRecord {
  uint64_t UserID = 0;
  std::string Role;

  static const BindSchema<MemberRecord>& Schema() {
    static const BindSchema<MemberRecord> kSchema{
        "AddMemberRequest",
        {
            {"UserID", "user_id", &MemberRecord::UserID, "required"},
            {"Role", "role", &MemberRecord::Role, ""},
        }};
    return kSchema;
  }
};

// Has signed numbers and optionals and no rules, so a body that leaves keys out still binds.
struct TaskRecord {
  std::string Title;
  int64_t Position = 0;
  // An optional tells an absent or null value from a given 0, which the plain Position cannot do.
  std::optional<uint64_t> AssignedToID;
  std::optional<int64_t> Estimate;

  static const BindSchema<TaskRecord>& Schema() {
    static const BindSchema<TaskRecord> kSchema{
        "UpdateTaskRequest",
        {
            {"Title", "title", &TaskRecord::Title, ""},
            {"Position", "position", &TaskRecord::Position, ""},
            {"AssignedToID", "assigned_to_id", &TaskRecord::AssignedToID, ""},
            {"Estimate", "estimate", &TaskRecord::Estimate, ""},
        }};
    return kSchema;
  }
};

// A record without a type name of its own.
struct PasswordRecord {
  std::string CurrentPassword;
  std::string NewPassword;

  // With an empty type name, errors give the field name without a prefix, or "struct" where the
  // type itself has to be named.
  static const BindSchema<PasswordRecord>& Schema() {
    static const BindSchema<PasswordRecord> kSchema{
        "",
        {
            {"CurrentPassword", "current_password", &PasswordRecord::CurrentPassword, "required"},
            {"NewPassword", "new_password", &PasswordRecord::NewPassword, "required,min=6"},
        }};
    return kSchema;
  }
};

// Two keys that differ only in letter case: an exact match must win over an earlier
// case-insensitive one.
struct CaseRecord {
  std::string Lower;
  std::string Upper;

  // Declaration order matters here: "key" comes first, so it is the one that takes a key matching
  // both only without regard to case.
  static const BindSchema<CaseRecord>& Schema() {
    static const BindSchema<CaseRecord> kSchema{"CaseRequest",
                                                {
                                                    {"Lower", "key", &CaseRecord::Lower, ""},
                                                    {"Upper", "KEY", &CaseRecord::Upper, ""},
                                                }};
    return kSchema;
  }
};

// Satisfies every rule of RegisterRecord; "secret" has exactly the six characters that min=6 asks
// for.
constexpr char kValidRegistration[] =
    R"({"email":"ann@example.com","password":"secret","first_name":"Ann","last_name":"Lee"})";

// Builds one expected line, such as "Key: 'RegisterRequest.Email' Error:Field validation for
// 'Email' failed on the 'required' tag". It adds no line break, so tests that expect several
// failures join the lines with "\n".
std::string RuleLine(const std::string& path, const std::string& field, const std::string& tag) {
  return "Key: '" + path + "' Error:Field validation for '" + field + "' failed on the '" + tag +
         "' tag";
}

TEST(BindingTest, KeysMatchExactlyOrWithoutRegardToCase) {
  struct Case {
    std::string body;
    std::string email;
    std::string first_name;
  };
  const Case cases[] = {
      {R"({"email":"a@b.co","first_name":"Ann"})", "a@b.co", "Ann"},
      {R"({"EMAIL":"a@b.co","First_Name":"Ann"})", "a@b.co", "Ann"},
      {R"({"eMaIl":"a@b.co","FIRST_NAME":"Ann"})", "a@b.co", "Ann"},
      // Escaped keys are compared after decoding.
      {R"({"\u0065mail":"a@b.co"})", "a@b.co", ""},
      // Near misses bind nothing.
      {R"({"e-mail":"a@b.co","firstname":"Ann","email ":"x"})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    RegisterRecord r;
    auto fields = EraseFields(RegisterRecord::Schema(), r);
    // Rules are off because these bodies leave out required fields; with rules on, each of them
    // would fail and hide whether the keys matched.
    EXPECT_TRUE(BindBody(c.body, "RegisterRequest", fields, false).ok());
    EXPECT_EQ(r.Email, c.email);
    EXPECT_EQ(r.FirstName, c.first_name);
  }
}

TEST(BindingTest, ExactKeyWinsOverCaseInsensitiveOne) {
  struct Case {
    std::string body;
    std::string lower;
    std::string upper;
  };
  // The first row is the critical one: "KEY" also matches the earlier field "key" without regard
  // to case, yet must go to Upper.
  const Case cases[] = {
      {R"({"KEY":"u"})", "", "u"},
      {R"({"key":"l"})", "l", ""},
      // No exact match: the first field in declaration order takes it.
      {R"({"Key":"x"})", "x", ""},
      // The Kelvin sign folds onto "k".
      {R"({"\u212Aey":"kelvin"})", "kelvin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CaseRecord r;
    EXPECT_TRUE(Bind(c.body, r).ok());
    EXPECT_EQ(r.Lower, c.lower);
    EXPECT_EQ(r.Upper, c.upper);
  }
}

TEST(BindingTest, LaterDuplicatesWinAndNullChangesNothing) {
  MemberRecord m;
  // Duplicates are judged by the field they reach and not by their spelling, so "ROLE" overwrites
  // what "role" stored.
  EXPECT_TRUE(Bind(R"({"role":"a","ROLE":"b","user_id":4,"user_id":5})", m).ok());
  EXPECT_EQ(m.Role, "b");
  EXPECT_EQ(m.UserID, 5u);

  MemberRecord kept;
  // For plain members a null is skipped, so the 7 and the "x" stored earlier in the same body
  // survive.
  EXPECT_TRUE(Bind(R"({"user_id":7,"role":"x","user_id":null,"role":null})", kept).ok());
  EXPECT_EQ(kept.UserID, 7u);
  EXPECT_EQ(kept.Role, "x");

  TaskRecord t;
  EXPECT_TRUE(Bind(R"({"title":null,"position":null,"assigned_to_id":null,"estimate":0})", t).ok());
  EXPECT_EQ(t.Title, "");
  EXPECT_EQ(t.Position, 0);
  EXPECT_EQ(t.AssignedToID, std::nullopt);
  // A 0 in the body makes the optional present with value 0, unlike the null beside it.
  EXPECT_EQ(t.Estimate, std::optional<int64_t>(0));

  // A later null makes an optional absent again.
  TaskRecord again;
  // Unlike the plain members above, an optional that already holds 3 is emptied by the null.
  EXPECT_TRUE(Bind(R"({"assigned_to_id":3,"assigned_to_id":null,"estimate":-2})", again).ok());
  EXPECT_EQ(again.AssignedToID, std::nullopt);
  EXPECT_EQ(again.Estimate, std::optional<int64_t>(-2));
}

TEST(BindingTest, UnknownKeysAreIgnoredWhateverTheyHold) {
  MemberRecord m;
  // The unknown values are nested, of mixed types, and include a number that would not fit an
  // integer field; none of that causes an error.
  EXPECT_TRUE(Bind(R"({"zzz":[1,{"a":[true]}],"user_id":9,"extra":"x","n":-1.5e3})", m).ok());
  EXPECT_EQ(m.UserID, 9u);
}

TEST(BindingTest, NumbersBindWithinTheirRange) {
  MemberRecord m;
  // The largest uint64, 2^64 - 1. It would not survive a detour through a double, so the digits
  // have to be converted exactly.
  EXPECT_TRUE(Bind(R"({"user_id":18446744073709551615})", m).ok());
  EXPECT_EQ(m.UserID, UINT64_MAX);

  TaskRecord t;
  // Both ends of the int64 range are included. The two adjacent literals form one body.
  EXPECT_TRUE(Bind(R"({"position":-9223372036854775808,"estimate":9223372036854775807,)"
                   R"("assigned_to_id":0})",
                   t)
                  .ok());
  EXPECT_EQ(t.Position, INT64_MIN);
  EXPECT_EQ(t.Estimate, std::optional<int64_t>(INT64_MAX));
  EXPECT_EQ(t.AssignedToID, std::optional<uint64_t>(0));
}

TEST(BindingTest, TypeMismatchesNameKindFieldAndType) {
  struct Case {
    std::string body;
    std::string error;
  };
  // For a string field the message names only the kind "number", without its digits. The key is
  // shown as the schema spells it: a body key "Email" is reported as "email".
  const Case register_cases[] = {
      {R"({"email":1})",
       "json: cannot unmarshal number into field RegisterRequest.email of type string"},
      {R"({"email":true})",
       "json: cannot unmarshal bool into field RegisterRequest.email of type string"},
      {R"({"email":["a"]})",
       "json: cannot unmarshal array into field RegisterRequest.email of type string"},
      {R"({"Email":{}})",
       "json: cannot unmarshal object into field RegisterRequest.email of type string"},
  };
  for (const auto& c : register_cases) {
    SCOPED_TRACE(c.body);
    RegisterRecord r;
    EXPECT_EQ(Bind(c.body, r).message(), c.error);
  }
  // For an integer field the message quotes the number as it was written. The form counts as well
  // as the value: -0, 2.0 and 1e2 are refused although they equal whole numbers. The last number
  // is 2^64, one above the largest uint64.
  const Case member_cases[] = {
      {R"({"user_id":"5"})",
       "json: cannot unmarshal string into field AddMemberRequest.user_id of type uint64"},
      {R"({"user_id":false})",
       "json: cannot unmarshal bool into field AddMemberRequest.user_id of type uint64"},
      {R"({"USER_ID":[]})",
       "json: cannot unmarshal array into field AddMemberRequest.user_id of type uint64"},
      {R"({"user_id":-1})",
       "json: cannot unmarshal number -1 into field AddMemberRequest.user_id of type uint64"},
      {R"({"user_id":-0})",
       "json: cannot unmarshal number -0 into field AddMemberRequest.user_id of type uint64"},
      {R"({"user_id":1.5})",
       "json: cannot unmarshal number 1.5 into field AddMemberRequest.user_id of type uint64"},
      {R"({"user_id":2.0})",
       "json: cannot unmarshal number 2.0 into field AddMemberRequest.user_id of type uint64"},
      {R"({"user_id":1e2})",
       "json: cannot unmarshal number 1e2 into field AddMemberRequest.user_id of type uint64"},
      {R"({"user_id":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into field AddMemberRequest.user_id "
       "of type uint64"},
  };
  for (const auto& c : member_cases) {
    SCOPED_TRACE(c.body);
    MemberRecord m;
    EXPECT_EQ(Bind(c.body, m).message(), c.error);
  }
  // The first two numbers lie one step outside the int64 range at either end. Optional members are
  // reported under the type they hold, uint64 or int64, with no sign that they are optional.
  const Case task_cases[] = {
      {R"({"position":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field UpdateTaskRequest.position "
       "of type int64"},
      {R"({"position":-9223372036854775809})",
       "json: cannot unmarshal number -9223372036854775809 into field "
       "UpdateTaskRequest.position of type int64"},
      {R"({"position":"1"})",
       "json: cannot unmarshal string into field UpdateTaskRequest.position of type int64"},
      {R"({"assigned_to_id":-2})",
       "json: cannot unmarshal number -2 into field UpdateTaskRequest.assigned_to_id of type "
       "uint64"},
      {R"({"assigned_to_id":{"id":1}})",
       "json: cannot unmarshal object into field UpdateTaskRequest.assigned_to_id of type "
       "uint64"},
      {R"({"estimate":"soon"})",
       "json: cannot unmarshal string into field UpdateTaskRequest.estimate of type int64"},
      {R"({"estimate":0.5})",
       "json: cannot unmarshal number 0.5 into field UpdateTaskRequest.estimate of type int64"},
      {R"({"title":7})",
       "json: cannot unmarshal number into field UpdateTaskRequest.title of type string"},
  };
  for (const auto& c : task_cases) {
    SCOPED_TRACE(c.body);
    TaskRecord t;
    EXPECT_EQ(Bind(c.body, t).message(), c.error);
  }
  // Without a type name the path is the bare key, with no leading dot.
  PasswordRecord p;
  EXPECT_EQ(Bind(R"({"current_password":5})", p).message(),
            "json: cannot unmarshal number into field current_password of type string");
}

TEST(BindingTest, BodiesThatAreNotObjectsNameTheRecordType) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Both booleans are reported as "bool". A null body is missing from this list because it binds
  // like an empty object, as a later test shows.
  const Case cases[] = {
      {"[]", "json: cannot unmarshal array into value of type RegisterRequest"},
      {R"(["a"])", "json: cannot unmarshal array into value of type RegisterRequest"},
      {R"("text")", "json: cannot unmarshal string into value of type RegisterRequest"},
      {"42", "json: cannot unmarshal number into value of type RegisterRequest"},
      {"true", "json: cannot unmarshal bool into value of type RegisterRequest"},
      {"false", "json: cannot unmarshal bool into value of type RegisterRequest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    RegisterRecord r;
    EXPECT_EQ(Bind(c.body, r).message(), c.error);
  }
  PasswordRecord p;
  // "struct" stands in for the empty type name.
  EXPECT_EQ(Bind("[1]", p).message(), "json: cannot unmarshal array into value of type struct");
}

TEST(BindingTest, FirstMismatchIsReportedAndLaterFieldsAreStillBound) {
  RegisterRecord r;
  // The second mismatch, on "password", is not reported. Nor is the rule failure of the password
  // that stayed empty: a type error ends the work before the rules are checked.
  EXPECT_EQ(
      Bind(R"({"email":1,"password":true,"first_name":"Ann","last_name":"Lee"})", r).message(),
      "json: cannot unmarshal number into field RegisterRequest.email of type string");
  EXPECT_EQ(r.FirstName, "Ann");
  EXPECT_EQ(r.LastName, "Lee");

  TaskRecord t;
  // "First" means first in the body and not in the schema: Position is declared before Estimate,
  // but "estimate" comes earlier here, so its error is the one returned. The fields on both sides
  // of the bad values are stored.
  EXPECT_EQ(Bind(R"({"title":"T","estimate":"x","position":1.5,"assigned_to_id":8})", t).message(),
            "json: cannot unmarshal string into field UpdateTaskRequest.estimate of type int64");
  EXPECT_EQ(t.Title, "T");
  EXPECT_EQ(t.AssignedToID, std::optional<uint64_t>(8));
}

TEST(BindingTest, ReaderErrorsComeFirst) {
  struct Case {
    std::string body;
    std::string error;
  };
  // A body with nothing but blanks gives "EOF"; one that breaks off inside a value gives
  // "unexpected EOF". The unfinished array in the last row is reported as a reading error, not as
  // the wrong kind of value.
  const Case cases[] = {
      {"", "EOF"},
      {"  \n", "EOF"},
      {R"({"email":"a@b.co")", "unexpected EOF"},
      // The whole value is read before anything is stored: a later syntax error wins over an
      // earlier type mismatch, and rules are never reached.
      {R"({"email":1,"password":})", "invalid character '}' looking for beginning of value"},
      {R"({"email":1 "x":2})", "invalid character '\"' after object key:value pair"},
      {R"([1,2)", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    RegisterRecord r;
    EXPECT_EQ(Bind(c.body, r).message(), c.error);
  }
}

TEST(BindingTest, TextAfterTheBodyIsIgnored) {
  RegisterRecord r;
  // The open brace after the object would be a syntax error if reading went on past the first
  // complete value.
  EXPECT_TRUE(Bind(std::string(kValidRegistration) + " trailing {", r).ok());
  EXPECT_EQ(r.Email, "ann@example.com");
  EXPECT_EQ(r.LastName, "Lee");
}

TEST(BindingTest, EmptyRecordReportsEveryRequiredFieldInOrder) {
  // Four lines in schema order, with line breaks between them and none at the end.
  const std::string expected = RuleLine("RegisterRequest.Email", "Email", "required") + "\n" +
                               RuleLine("RegisterRequest.Password", "Password", "required") + "\n" +
                               RuleLine("RegisterRequest.FirstName", "FirstName", "required") +
                               "\n" + RuleLine("RegisterRequest.LastName", "LastName", "required");
  // A null body acts like an object without members, so the rules still run. " null x" also has
  // text after the value, which is ignored here too.
  for (const std::string body : {"{}", "null", " null x", R"({"email":null,"unknown":1})"}) {
    SCOPED_TRACE(body);
    RegisterRecord r;
    EXPECT_EQ(Bind(body, r).message(), expected);
  }
}

TEST(BindingTest, RulesReportTheFirstFailureOfEachField) {
  struct Case {
    std::string body;
    std::optional<std::string> error;
  };
  // Pieces of valid JSON, so that each row spells out only the field it tests. kPassword ends with
  // a comma and must be followed by another member; kNames does not and goes last.
  const std::string kPassword = "\"password\":\"secret\",";
  const std::string kNames = "\"first_name\":\"Ann\",\"last_name\":\"Lee\"";
  // In the code point rows, five two-byte letters are 10 bytes but only 5 characters, so min=6
  // fails. Adding one three-byte character makes 6 characters, and the password passes. In the
  // last row each field gives one line, and the missing first name is reported along with the
  // others.
  const Case cases[] = {
      {kValidRegistration, std::nullopt},
      // Blanks are a value.
      {R"({"email":"a@example.com",)" + kPassword + R"("first_name":"  ","last_name":" "})",
       std::nullopt},
      // "required" fails before "email" is tried.
      {"{\"email\":\"\"," + kPassword + kNames + "}",
       RuleLine("RegisterRequest.Email", "Email", "required")},
      {"{\"email\":\"not-an-address\"," + kPassword + kNames + "}",
       RuleLine("RegisterRequest.Email", "Email", "email")},
      // "min" counts code points, not bytes.
      {R"({"email":"a@example.com","password":"12345",)" + kNames + "}",
       RuleLine("RegisterRequest.Password", "Password", "min")},
      {"{\"email\":\"a@example.com\",\"password\":\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"," +
           kNames + "}",
       RuleLine("RegisterRequest.Password", "Password", "min")},
      {"{\"email\":\"a@example.com\",\"password\":\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xe2\x82\xac\"," +
           kNames + "}",
       std::nullopt},
      {R"({"email":"a@example.com","password":"123456",)" + kNames + "}", std::nullopt},
      // Several fields fail at once, in declaration order.
      {R"({"email":"bad","password":"x","last_name":"L"})",
       RuleLine("RegisterRequest.Email", "Email", "email") + "\n" +
           RuleLine("RegisterRequest.Password", "Password", "min") + "\n" +
           RuleLine("RegisterRequest.FirstName", "FirstName", "required")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    RegisterRecord r;
    const Status bound = Bind(c.body, r);
    // Status and text are checked separately, so a success that carries a message fails as well.
    EXPECT_EQ(bound.ok(), !c.error.has_value());
    EXPECT_EQ(bound.message(), c.error.value_or(""));
  }
}

TEST(BindingTest, RequiredNumberMustNotBeZero) {
  MemberRecord zero;
  // A plain integer holds 0 when its key is missing, so "required" cannot tell the two apart and
  // refuses both.
  EXPECT_EQ(Bind(R"({"user_id":0})", zero).message(),
            RuleLine("AddMemberRequest.UserID", "UserID", "required"));
  MemberRecord one;
  EXPECT_TRUE(Bind(R"({"user_id":1})", one).ok());
}

TEST(BindingTest, RecordWithoutTypeNameUsesFieldNamesAlone) {
  PasswordRecord p;
  // With no type name, the key part of each line is the same as the field part.
  EXPECT_EQ(Bind("{}", p).message(), RuleLine("CurrentPassword", "CurrentPassword", "required") +
                                         "\n" + RuleLine("NewPassword", "NewPassword", "required"));
  PasswordRecord short_password;
  // The value is present, so "required" passes; its three characters then fall short of min=6.
  EXPECT_EQ(Bind(R"({"current_password":"old","new_password":"abc"})", short_password).message(),
            RuleLine("NewPassword", "NewPassword", "min"));
}

TEST(BindingTest, RulesAreSkippedWhenNotAsked) {
  RegisterRecord r;
  auto fields = EraseFields(RegisterRecord::Schema(), r);
  // The same body gives four "required" failures when rules are checked.
  EXPECT_TRUE(BindBody("{}", "RegisterRequest", fields, /*check_rules=*/false).ok());
  // Only the rules are switched off: a value of the wrong type is still an error.
  EXPECT_EQ(BindBody(R"({"email":2})", "RegisterRequest", fields, false).message(),
            "json: cannot unmarshal number into field RegisterRequest.email of type string");
}

TEST(BindingTest, BindValueLeavesTheParsedValueIntact) {
  const JsonParseResult parsed = ParseJson(kValidRegistration);
  ASSERT_TRUE(parsed.ok);
  RegisterRecord r;
  auto fields = EraseFields(RegisterRecord::Schema(), r);
  // Binds from a value that was parsed beforehand, this time with the rules on.
  EXPECT_TRUE(BindValue(parsed.value, "RegisterRequest", fields, true).ok());
  EXPECT_EQ(r.Email, "ann@example.com");
  EXPECT_EQ(r.Password, "secret");
  ASSERT_EQ(parsed.value.members.size(), 4u);
  // The string must be copied into the record and not moved out, so that the caller can go on
  // using the parsed value.
  EXPECT_EQ(parsed.value.members[0].second.text, "ann@example.com");
}

TEST(EmailRuleTest, AddressesThatPass) {
  // Covers the characters allowed without quotes, and quoted local parts, where a space, an
  // escaped quote or an "@" may appear. Non-ASCII letters are accepted on both sides of the "@".
  // The last label may contain a digit as long as it does not end in one: "c0m" passes here, "co1"
  // fails below.
  const std::string cases[] = {
      "user@example.com",
      "john.doe@mail.example.co.uk",
      "user+tag@example.org",
      "o'brien@example.ie",
      "first_last-1@sub-domain.example.com",
      "#!$%&'*+-/=?^_`{}|~@example.org",
      "x@a.b",
      "user@xn--bcher-kva.ch",
      "user@example.c0m",
      "\"john doe\"@example.com",
      "\"a\\\"b\"@example.com",
      "\"a@b\"@example.com",
      "\xc3\xbc\xc3\xb1\xc3\xad@example.com",                                        // üñí
      "user@m\xc3\xbcnchen.example",                                                 // münchen
      "\xe7\x94\xa8\xe6\x88\xb7@\xe4\xbe\x8b\xe5\xad\x90.\xe5\x85\xac\xe5\x8f\xb8",  // CJK
  };
  for (const auto& c : cases) EXPECT_TRUE(IsValidEmail(c)) << c;
}

TEST(EmailRuleTest, AddressesThatFail) {
  // The address with a NUL byte is built with its length, 15, because a plain literal would end at
  // the NUL and leave just "a". That would test the missing "@" instead of the control character.
  const std::string cases[] = {
      "",
      " ",
      "userexample.com",
      "@example.com",
      "user@",
      "user@localhost",    // no dot after "@"
      "user@example.co1",  // last label ends in a digit
      "user@192.168.0.1",
      "user@[192.168.0.1]",           // IP literal
      "John Doe <john@example.com>",  // display name and angle brackets
      "<john@example.com>",
      "john@example.com (John)",
      ".user@example.com",
      "user.@example.com",
      "us..er@example.com",
      "user@.example.com",
      "user@example..com",  // the pattern alone would accept it
      "user@example.com.",  // likewise: a trailing dot is no dot-atom
      "user@-example.com",
      "user@example-.com",
      "user @example.com",
      "user@ example.com",
      " user@example.com",
      "user@example.com ",
      "us er@example.com",
      "user@exam_ple.com",
      "a@b@example.com",
      "\"a\"b\"@example.com",  // the pattern alone would accept it
      "\"\"@example.com",
      "\xf0\x9f\x98\x80@example.com",  // beyond the allowed code points
      "\xc2\x85user@example.com",      // a C1 control
      "\xff@example.com",              // invalid UTF-8
      std::string("a\0b@example.com", 15),
      "group: user@example.com;",
  };
  // PrintToString escapes control characters and invalid bytes, so a failing case can be
  // recognised in the output.
  for (const auto& c : cases) EXPECT_FALSE(IsValidEmail(c)) << testing::PrintToString(c);
}

}  // namespace
}  // namespace tarnwell::json

// The JSON writer's bytes: compact output, commas, and the escaping clients rely on.
#include <gtest/gtest.h>

#include "api/response.h"
#include "json/json.h"

namespace tarnwell::json {
namespace {

// AppendJsonString adds to the end of its target, so the string starts empty and holds just the
// quoted literal, quotes included.
std::string Quote(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

TEST(JsonWriterTest, EscapesStrings) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"<b>&</b>", "\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\""},
      {"quote\" back\\slash", "\"quote\\\" back\\\\slash\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
      // Invalid UTF-8: a lone continuation byte, a truncated sequence, an overlong form, a
      // surrogate and a code point past U+10FFFF each become U+FFFD per byte.
      {"a\x80z", "\"a\\ufffdz\""},
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

// No call here asks for a comma or colon: the writer places them from the order of calls. Raw
// copies its argument as it is, so the caller must hand it valid JSON.
TEST(JsonWriterTest, WritesCompactNestedValues) {
  std::string out;
  JsonWriter w(out);
  w.BeginObject()
      .Key("a")
      .Int(-5)
      .Key("b")
      .Uint(18446744073709551615ull)
      .Key("c")
      .BeginArray()
      .Bool(true)
      .Null()
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .EndArray()
      .Key("d")
      .String("x")
      .Key("e")
      .Raw("{\"r\":1}")
      .EndObject();
  EXPECT_EQ(out, R"({"a":-5,"b":18446744073709551615,"c":[true,null,{},[]],"d":"x","e":{"r":1}})");
}

// An empty message is still written, but error and data appear only when set.
TEST(EnvelopeTest, ThreeForms) {
  api::APIResponse failure;
  failure.Error = "Invalid token";
  EXPECT_EQ(failure.ToJson(), R"({"success":false,"message":"","error":"Invalid token"})");

  api::APIResponse success;
  success.Success = true;
  success.Message = "Password changed successfully";
  EXPECT_EQ(success.ToJson(), R"({"success":true,"message":"Password changed successfully"})");

  api::APIResponse with_data;
  with_data.Success = true;
  with_data.Message = "ok";
  // Data holds finished JSON, so [] comes out as an array and not as a quoted string.
  with_data.Data = "[]";
  EXPECT_EQ(with_data.ToJson(), R"({"success":true,"message":"ok","data":[]})");
}

}  // namespace
}  // namespace tarnwell::json

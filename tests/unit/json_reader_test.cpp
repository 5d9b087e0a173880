/*
 * Holds ParseJson to exact error texts and to the exact tree it builds. Refused inputs go through
 * ExpectErrors as pairs of input and message, and accepted ones are compared by kind, text,
 * boolean and children. The parser reads one value and stops, so the same bytes can pass at the
 * top level and fail inside a container: 01 reads as 0, while [01] is an error. The depth tests
 * build their input with Repeat, measure it with NestingDepth, and use RunOnSmallStack to show
 * that depth costs no stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <string_view>

#include "json/json.h"

namespace tarnwell::json {
namespace {

using Kind = JsonValue::Kind;

// The input is a std::string rather than a C string so that a case can hold a NUL byte.
struct ErrorCase {
  std::string input;
  std::string error;
};

// Uses EXPECT rather than ASSERT so that one wrong message does not hide the cases after it.
// PrintToString escapes control bytes, which keeps the trace readable.
void ExpectErrors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "input: " << testing::PrintToString(c.input));
    const JsonParseResult r = ParseJson(c.input);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

// Before any value has begun the message is plain "EOF". Once a value has started it becomes
// "unexpected EOF", so callers can tell an empty body from a cut one.
TEST(JsonReaderTest, NothingButBlanksIsEof) {
  ExpectErrors({{"", "EOF"}, {" ", "EOF"}, {" \t\r\n ", "EOF"}});
}

// A number counts as unfinished only where its grammar still needs a digit: "-", "1." and "1e"
// fail, while "12" may end with the input. The lone surrogate escape fails for want of a closing
// quote, not for being half a pair.
TEST(JsonReaderTest, InputEndingInsideAValueIsUnexpectedEof) {
  ExpectErrors({
      {"{", "unexpected EOF"},
      {" [ ", "unexpected EOF"},
      {"[1", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"{\"a\"", "unexpected EOF"},
      {"{\"a\" ", "unexpected EOF"},
      {"{\"a\":", "unexpected EOF"},
      {"{\"a\":1", "unexpected EOF"},
      {"{\"a\":1,", "unexpected EOF"},
      {"{\"a\":[{}", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"\"a\\", "unexpected EOF"},
      {"\"\\u12", "unexpected EOF"},
      {"\"\\ud800", "unexpected EOF"},
      {"\"\\ud83d\\ude00", "unexpected EOF"},
      {"t", "unexpected EOF"},
      {"fals", "unexpected EOF"},
      {"nul", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e", "unexpected EOF"},
      {"1E-", "unexpected EOF"},
      {"[-", "unexpected EOF"},
  });
}

// The document opens with a blank and closes with the brace of its outer object, so a prefix that
// includes the first brace is always unfinished.
TEST(JsonReaderTest, EveryTruncationOfADocumentIsUnexpectedEof) {
  const std::string doc =
      R"( {"a":[1,-2.5e+3,0,true,false,null,"x\u00e9\ud83d\ude00\n"],"b" : {"c":{},"d":[]}})";
  // Shows that the whole text is valid, so that a failure below can come only from the cut.
  ASSERT_TRUE(ParseJson(doc).ok);
  // Starts at 2 because lengths 0 and 1 hold nothing but the leading blank at most, and those give
  // "EOF" instead.
  for (size_t n = 2; n < doc.size(); ++n) {
    SCOPED_TRACE(doc.substr(0, n));
    const JsonParseResult r = ParseJson(doc.substr(0, n));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "unexpected EOF");
  }
}

// The message depends on what the parser was waiting for when the byte came. In [01] the 0 is
// already a complete number, so the 1 is reported as following an array element, not as part of a
// bad number. In [1.5.3] the second point is reported the same way, while [1.] fails inside the
// number because a digit must follow the point.
TEST(JsonReaderTest, SyntaxErrorsNameTheByteAndTheContext) {
  ExpectErrors({
      {"x", "invalid character 'x' looking for beginning of value"},
      {"  }", "invalid character '}' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":}", "invalid character '}' looking for beginning of value"},
      {"[1,x", "invalid character 'x' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\",1}", "invalid character ',' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"[1.5.3]", "invalid character '.' after array element"},
      {"[truex]", "invalid character 'x' after array element"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"[-]", "invalid character ']' in numeric literal"},
      {"[1.]", "invalid character ']' after decimal point in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"[1E]", "invalid character ']' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"tru ", "invalid character ' ' in literal true (expecting 'e')"},
      {"fx", "invalid character 'x' in literal false (expecting 'a')"},
      {"falsy", "invalid character 'y' in literal false (expecting 'e')"},
      {"nUll", "invalid character 'U' in literal null (expecting 'u')"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l')"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\U0041\"", "invalid character 'U' in string escape code"},
      {"\"\\'\"", "invalid character '\\'' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\\u\"", "invalid character '\"' in \\u hexadecimal character escape"},
      // A malformed escape right after a high surrogate is still reported.
      {"\"\\ud800\\u12\"", "invalid character '\"' in \\u hexadecimal character escape"},
  });
}

// The first input gives its length, 5, because a string built from the bare literal would end at
// the NUL. The range runs up to 0x1f, and the last case shows that keys obey the same rule as
// values.
TEST(JsonReaderTest, ControlCharactersInStringsAreRejected) {
  ExpectErrors({
      {std::string("\"a\0b\"", 5), "invalid character '\\x00' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\r\"", "invalid character '\\r' in string literal"},
      {"\"\x1f\"", "invalid character '\\x1f' in string literal"},
      {"{\"k\x01\":1}", "invalid character '\\x01' in string literal"},
  });
}

TEST(JsonReaderTest, OffendingBytesAreQuotedAsEscapedCharacters) {
  ExpectErrors({
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      {"'", "invalid character '\\'' looking for beginning of value"},
      {"\x7f", "invalid character '\\x7f' looking for beginning of value"},
      {"\x07", "invalid character '\\a' looking for beginning of value"},
      {"\x08", "invalid character '\\b' looking for beginning of value"},
      {"\x0b", "invalid character '\\v' looking for beginning of value"},
      {"\x0c", "invalid character '\\f' looking for beginning of value"},
      {"\x1b", "invalid character '\\x1b' looking for beginning of value"},
      // Bytes from 0x80 up are shown as the code point of the same number.
      {"\xc3\xa9", "invalid character '\xc3\x83' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
      {"\xff", "invalid character '\xc3\xbf' looking for beginning of value"},
      {"\x85", "invalid character '\\u0085' looking for beginning of value"},
      {"\xa0", "invalid character '\\u00a0' looking for beginning of value"},
      {"\xad", "invalid character '\\u00ad' looking for beginning of value"},
      {"[1\xa1]", "invalid character '\xc2\xa1' after array element"},
  });
}

// The count must not be negative, because the cast would turn it into a huge size for reserve.
std::string Repeat(std::string_view piece, int n) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Follows the first element or member down and counts the containers on the way.
int NestingDepth(const JsonValue& v) {
  int depth = 0;
  // Walks with a pointer instead of recursing, since it also runs on the small stack in
  // DeepValuesNeedNoDeepStack. An empty container is counted before the loop ends and a scalar is
  // not, so [[]] gives 2 and {"a":1} gives 1.
  const JsonValue* p = &v;
  while (p->kind == Kind::kArray || p->kind == Kind::kObject) {
    ++depth;
    if (p->kind == Kind::kArray) {
      if (p->items.empty()) break;
      p = &p->items.front();
    } else {
      if (p->members.empty()) break;
      p = &p->members.front().second;
    }
  }
  return depth;
}

TEST(JsonReaderTest, TenThousandLevelsAreReadAndOneMoreIsRefused) {
  {
    const JsonParseResult r = ParseJson(Repeat("[", 10000) + Repeat("]", 10000));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(NestingDepth(r.value), 10000);
  }
  {
    // The innermost {} is a level of its own: 9999 + 1 = 10000.
    const JsonParseResult r = ParseJson(Repeat("{\"a\":", 9999) + "{}" + Repeat("}", 9999));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(NestingDepth(r.value), 10000);
  }
  {
    // Each piece opens an array and an object, so 5000 pieces make 10000 levels, and the scalar in
    // the middle adds none.
    const JsonParseResult r = ParseJson(Repeat("[{\"k\":", 5000) + "1" + Repeat("}]", 5000));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(NestingDepth(r.value), 10000);
  }
  // Arrays and objects share one limit, as the case with 10000 arrays followed by a brace shows.
  // The message names the bracket that went over.
  ExpectErrors({
      {Repeat("[", 10001) + Repeat("]", 10001), "invalid character '[' exceeded max depth"},
      {Repeat("{\"a\":", 10001) + "1" + Repeat("}", 10001),
       "invalid character '{' exceeded max depth"},
      // The refusal comes at the offending byte, before the missing end is noticed.
      {Repeat("[", 10001), "invalid character '[' exceeded max depth"},
      {Repeat("[", 10000) + "{", "invalid character '{' exceeded max depth"},
      {Repeat("[", 200000), "invalid character '[' exceeded max depth"},
  });
}

// Runs `fn` on a thread with a 256 KiB stack: reading or freeing a deep value with one
// stack frame per level would overflow it long before 10000 levels.
template <class Fn>
void RunOnSmallStack(Fn fn) {
  // The callable is a parameter of this function and the thread gets only its address, so the join
  // below has to come before the return.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // The size must be set before pthread_create, which reads it from the attributes.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer. This lambda captures nothing, so it converts to
  // one, and the callable travels through the void pointer instead.
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  // A failed ASSERT leaves only this helper, not the test that called it. The caller then still
  // holds its starting values of 0 and an empty text, and its own checks fail as well.
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
  // Also makes what the callable wrote visible to the calling thread.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(JsonReaderTest, DeepValuesNeedNoDeepStack) {
  const std::string arrays = Repeat("[", 10000) + Repeat("]", 10000);
  const std::string mixed = Repeat("[{\"k\":", 5000) + "1" + Repeat("}]", 5000);
  const std::string too_deep = Repeat("[", 200000);
  // The callable only fills these in. They are compared after the thread has ended, back on the
  // test's own thread.
  int arrays_depth = 0;
  int mixed_depth = 0;
  std::string too_deep_error;
  RunOnSmallStack([&] {
    // Whatever is still held in here when the callable returns is destroyed on the small stack
    // too, so teardown is tested along with reading.
    JsonParseResult a = ParseJson(arrays);
    arrays_depth = NestingDepth(a.value);
    // Moving a deep value and assigning over it free it level by level too.
    JsonValue moved = std::move(a.value);
    // The moved value still owns 10000 nested arrays, and the assignment has to release them
    // before or while it takes the new tree.
    moved = ParseJson(mixed).value;
    mixed_depth = NestingDepth(moved);
    too_deep_error = ParseJson(too_deep).error;
  });
  EXPECT_EQ(arrays_depth, 10000);
  EXPECT_EQ(mixed_depth, 10000);
  EXPECT_EQ(too_deep_error, "invalid character '[' exceeded max depth");
}

// A number keeps its spelling in text and is not converted, so -0, trailing zeros and
// 18446744073709551616, which is 2^64, survive unchanged. Booleans and null leave text empty.
TEST(JsonReaderTest, ScalarsAndNumberLiteralsAreKept) {
  struct Case {
    std::string input;
    Kind kind;
    std::string text;
    bool boolean;
  };
  const Case cases[] = {
      {"0", Kind::kNumber, "0", false},
      {"-0", Kind::kNumber, "-0", false},
      {"12", Kind::kNumber, "12", false},
      {" \n12", Kind::kNumber, "12", false},
      {"-12.50e+03", Kind::kNumber, "-12.50e+03", false},
      {"1E2", Kind::kNumber, "1E2", false},
      {"18446744073709551616", Kind::kNumber, "18446744073709551616", false},
      {"true", Kind::kBool, "", true},
      {"false", Kind::kBool, "", false},
      {"null", Kind::kNull, "", false},
      {"\"\"", Kind::kString, "", false},
      // Only the first value counts: whatever follows it is never looked at.
      {"12x", Kind::kNumber, "12", false},
      {"01", Kind::kNumber, "0", false},
      {"1.5.3", Kind::kNumber, "1.5", false},
      {"truex", Kind::kBool, "", true},
      {"null,", Kind::kNull, "", false},
      {"\"s\"\"t\"", Kind::kString, "s", false},
      {"\"s\" \x01", Kind::kString, "s", false},
  };
  // ASSERT_TRUE ends the test at the first input that is refused, since the fields of a failed
  // result mean nothing here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const JsonParseResult r = ParseJson(c.input);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.kind, c.kind);
    EXPECT_EQ(r.value.text, c.text);
    EXPECT_EQ(r.value.boolean, c.boolean);
  }
}

// The value ends at its closing bracket, so even a stray control byte or another opening brace
// after it raises no error.
TEST(JsonReaderTest, TextAfterAContainerIsIgnored) {
  for (const std::string input :
       {"{\"a\":1} garbage", "{\"a\":1}{", "{\"a\":1}]", "{\"a\":1}\x01"}) {
    SCOPED_TRACE(input);
    const JsonParseResult r = ParseJson(input);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.kind, Kind::kObject);
    // The size is asserted, not just expected, because the next lines index into the vector.
    ASSERT_EQ(r.value.members.size(), 1u);
    EXPECT_EQ(r.value.members[0].first, "a");
    EXPECT_EQ(r.value.members[0].second.text, "1");
  }
  const JsonParseResult r = ParseJson("[] [");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.kind, Kind::kArray);
  EXPECT_TRUE(r.value.items.empty());
}

// Members are a list in text order, not a map. The key "b" occurs twice and stays at positions 0
// and 2, which leaves the choice between duplicates to whoever reads the tree.
TEST(JsonReaderTest, ContainersKeepOrderAndDuplicates) {
  const JsonParseResult r =
      ParseJson(" { \"b\" : [ 1 , \"x\" , [ ] , { } , null ] , \"a\":true,\"b\":{\"c\":-1.5}}");
  ASSERT_TRUE(r.ok) << r.error;
  // This reference and those below point into r, which therefore has to stay alive and unchanged
  // until the end of the test.
  const JsonValue& v = r.value;
  ASSERT_EQ(v.kind, Kind::kObject);
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.members[0].first, "b");
  EXPECT_EQ(v.members[1].first, "a");
  EXPECT_EQ(v.members[2].first, "b");

  const JsonValue& list = v.members[0].second;
  ASSERT_EQ(list.kind, Kind::kArray);
  ASSERT_EQ(list.items.size(), 5u);
  EXPECT_EQ(list.items[0].kind, Kind::kNumber);
  EXPECT_EQ(list.items[0].text, "1");
  EXPECT_EQ(list.items[1].kind, Kind::kString);
  EXPECT_EQ(list.items[1].text, "x");
  EXPECT_EQ(list.items[2].kind, Kind::kArray);
  EXPECT_TRUE(list.items[2].items.empty());
  EXPECT_EQ(list.items[3].kind, Kind::kObject);
  EXPECT_TRUE(list.items[3].members.empty());
  EXPECT_EQ(list.items[4].kind, Kind::kNull);

  EXPECT_EQ(v.members[1].second.kind, Kind::kBool);
  EXPECT_TRUE(v.members[1].second.boolean);
  const JsonValue& inner = v.members[2].second;
  // The second "b" holds an object where the first held an array, so this also shows that the two
  // were not merged.
  ASSERT_EQ(inner.kind, Kind::kObject);
  ASSERT_EQ(inner.members.size(), 1u);
  EXPECT_EQ(inner.members[0].first, "c");
  EXPECT_EQ(inner.members[0].second.text, "-1.5");
}

TEST(JsonReaderTest, StringsAreDecoded) {
  const std::string kFffd = "\xef\xbf\xbd";
  struct Case {
    std::string literal;  // the JSON text, quotes included
    std::string decoded;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\u0000")", std::string("\0", 1)},
      // Surrogate pairs join; a lone half becomes U+FFFD and what follows stands alone.
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
      {R"("\ud800x")", kFffd + "x"},
      {R"("\udc00")", kFffd},
      {R"("\ude00\ud83d")", kFffd + kFffd},
      {R"("\ud800\ud83d\ude00")", kFffd + "\xf0\x9f\x98\x80"},
      {R"("\ud800\n")", kFffd + "\n"},
      {R"("\ud800\u0041")", kFffd + "A"},
      // Raw UTF-8 passes; every byte that starts no valid sequence becomes U+FFFD.
      {"\"\xc3\xa9\xf0\x9f\x98\x80\"", "\xc3\xa9\xf0\x9f\x98\x80"},
      {"\"a\xffz\"", "a" + kFffd + "z"},
      {"\"\xc3\"", kFffd},
      {"\"\xe2\x82x\"", kFffd + kFffd + "x"},
      {"\"\xed\xa0\x80\"", kFffd + kFffd + kFffd},
      {"\"\xc0\x80\"", kFffd + kFffd},
      {"\"\xf4\x90\x80\x80\"", kFffd + kFffd + kFffd + kFffd},
      {"\"\x80\"", kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.literal));
    const JsonParseResult r = ParseJson(c.literal);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.kind, Kind::kString);
    EXPECT_EQ(r.value.text, c.decoded);
    // Keys are decoded the same way.
    const JsonParseResult obj = ParseJson("{" + c.literal + ":0}");
    ASSERT_TRUE(obj.ok) << obj.error;
    ASSERT_EQ(obj.value.members.size(), 1u);
    EXPECT_EQ(obj.value.members[0].first, c.decoded);
  }
}

}  // namespace
}  // namespace tarnwell::json

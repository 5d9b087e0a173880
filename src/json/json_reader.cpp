// The JSON reader: one pass over the input that checks the syntax byte by byte (so the
// first offending byte decides the error text, as clients see it) and builds the value at
// the same time. Nesting is tracked with an explicit stack, never by recursion.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "json/json.h"

namespace tarnwell::json {

namespace {

constexpr size_t kMaxDepth = 10000;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// The offending byte as error texts quote it: the byte read as the code point of the same
// number, in single quotes, escaped the way a quoted Go-style string would escape it.
std::string QuoteChar(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (c == '\\') return "'\\\\'";
  std::string out = "'";
  if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else if (c < 0x80) {
    switch (c) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  } else if (c < 0xA1 || c == 0xAD) {
    // C1 controls, the no-break space and the soft hyphen are not printable.
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    AppendUtf8(out, c);
  }
  out += '\'';
  return out;
}

class Reader {
 public:
  // With a sink, only the kind of the value is kept: the members of a top-level object go
  // to the sink one at a time, and no container's contents are built.
  Reader(std::string_view in, MemberSink* sink) : in_(in), sink_(sink) {}

  JsonParseResult Run();

 private:
  enum class State { kValue, kKey, kAfterValue };

  bool AtEnd() const { return pos_ >= in_.size(); }
  void SkipSpace() {
    while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
  }
  bool Fail(char c, std::string_view context) {
    error_ = "invalid character ";
    error_ += QuoteChar(static_cast<unsigned char>(c));
    error_ += ' ';
    error_ += context;
    return false;
  }
  bool UnexpectedEof() {
    error_ = "unexpected EOF";
    return false;
  }

  // A null `out` checks the text without keeping it.
  bool ReadString(std::string* out);
  bool ReadEscape(std::string* out);
  bool ReadHex4(char32_t& code);
  bool ReadNumber(std::string* out);
  bool ReadLiteral(std::string_view word);

  // Where the next element of the innermost open container goes (null: checked only).
  JsonValue* NextItem(JsonValue* container) {
    if (container == nullptr || sink_ != nullptr) return nullptr;
    return &container->items.emplace_back();
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string error_;
  MemberSink* sink_;
  std::string key_;      // with a sink: the key of the top-level member being read
  JsonValue member_;     // with a sink: its value, one level deep
  bool wanted_ = false;  // with a sink: whether the sink takes that member
};

JsonParseResult Reader::Run() {
  JsonParseResult result;
  SkipSpace();
  if (AtEnd()) {
    result.error = "EOF";
    return result;
  }
  // Open containers, innermost last, and whether each is an object. The pointers stay
  // valid: only the innermost container grows while it is open. A null one (and a null
  // target) is checked but not built.
  std::vector<JsonValue*> open;
  std::vector<bool> open_object;
  JsonValue* target = &result.value;
  State state = State::kValue;
  bool ok = true;
  while (ok) {
    switch (state) {
      case State::kValue: {
        SkipSpace();
        if (AtEnd()) {
          ok = UnexpectedEof();
          break;
        }
        const char c = in_[pos_];
        switch (c) {
          case '{':
          case '[': {
            if (open.size() >= kMaxDepth) {
              ok = Fail(c, "exceeded max depth");
              break;
            }
            const bool is_object = c == '{';
            if (target)
              target->kind = is_object ? JsonValue::Kind::kObject : JsonValue::Kind::kArray;
            open.push_back(target);
            open_object.push_back(is_object);
            ++pos_;
            SkipSpace();
            if (AtEnd()) {
              ok = UnexpectedEof();
            } else if (in_[pos_] == (is_object ? '}' : ']')) {
              ++pos_;
              open.pop_back();
              open_object.pop_back();
              state = State::kAfterValue;
            } else if (is_object) {
              state = State::kKey;
            } else {
              target = NextItem(target);
            }
            break;
          }
          case '"':
            ++pos_;
            if (target) target->kind = JsonValue::Kind::kString;
            ok = ReadString(target ? &target->text : nullptr);
            state = State::kAfterValue;
            break;
          case 't':
            if (target) {
              target->kind = JsonValue::Kind::kBool;
              target->boolean = true;
            }
            ok = ReadLiteral("true");
            state = State::kAfterValue;
            break;
          case 'f':
            if (target) target->kind = JsonValue::Kind::kBool;
            ok = ReadLiteral("false");
            state = State::kAfterValue;
            break;
          case 'n':
            ok = ReadLiteral("null");
            state = State::kAfterValue;
            break;
          default:
            if (c == '-' || IsDigit(c)) {
              if (target) target->kind = JsonValue::Kind::kNumber;
              ok = ReadNumber(target ? &target->text : nullptr);
              state = State::kAfterValue;
            } else {
              ok = Fail(c, "looking for beginning of value");
            }
        }
        break;
      }
      case State::kKey: {
        SkipSpace();
        if (AtEnd()) {
          ok = UnexpectedEof();
          break;
        }
        if (in_[pos_] != '"') {
          ok = Fail(in_[pos_], "looking for beginning of object key string");
          break;
        }
        ++pos_;
        JsonValue* value = nullptr;
        if (sink_ != nullptr && open.size() == 1) {
          // A member of the top-level object: the sink says whether to build its value.
          key_.clear();
          if (!(ok = ReadString(&key_))) break;
          wanted_ = sink_->Wants(key_);
          if (wanted_) {
            member_ = JsonValue();
            value = &member_;
          }
        } else if (sink_ != nullptr || open.back() == nullptr) {
          if (!(ok = ReadString(nullptr))) break;
        } else {
          auto& member = open.back()->members.emplace_back();
          if (!(ok = ReadString(&member.first))) break;
          value = &member.second;
        }
        SkipSpace();
        if (AtEnd()) {
          ok = UnexpectedEof();
        } else if (in_[pos_] != ':') {
          ok = Fail(in_[pos_], "after object key");
        } else {
          ++pos_;
          target = value;
          state = State::kValue;
        }
        break;
      }
      case State::kAfterValue: {
        if (open.empty()) {
          result.ok = true;
          return result;
        }
        if (wanted_ && open.size() == 1) {
          // A top-level member's value is complete. (A syntax error later still fails the
          // whole read: the sink keeps what it is given until the read succeeds.)
          wanted_ = false;
          sink_->Member(key_, member_);
        }
        SkipSpace();
        if (AtEnd()) {
          ok = UnexpectedEof();
          break;
        }
        const char c = in_[pos_];
        JsonValue* container = open.back();
        if (open_object.back()) {
          if (c == ',') {
            ++pos_;
            state = State::kKey;
          } else if (c == '}') {
            ++pos_;
            open.pop_back();
            open_object.pop_back();
          } else {
            ok = Fail(c, "after object key:value pair");
          }
        } else {
          if (c == ',') {
            ++pos_;
            target = NextItem(container);
            state = State::kValue;
          } else if (c == ']') {
            ++pos_;
            open.pop_back();
            open_object.pop_back();
          } else {
            ok = Fail(c, "after array element");
          }
        }
        break;
      }
    }
  }
  result.value = JsonValue();
  result.error = std::move(error_);
  return result;
}

// After the opening quote; consumes the closing one.
bool Reader::ReadString(std::string* out) {
  size_t run = pos_;  // start of bytes copied as they are
  while (pos_ < in_.size()) {
    const auto c = static_cast<unsigned char>(in_[pos_]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++pos_;
      continue;
    }
    if (c >= 0x80) {
      const size_t n = Utf8SequenceLength(in_, pos_);
      if (n != 0) {
        pos_ += n;
        continue;
      }
      if (out) {
        out->append(in_.data() + run, pos_ - run);
        AppendUtf8(*out, kReplacement);
      }
      run = ++pos_;
      continue;
    }
    if (out) out->append(in_.data() + run, pos_ - run);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (!ReadEscape(out)) return false;
      run = pos_;
      continue;
    }
    return Fail(static_cast<char>(c), "in string literal");
  }
  return UnexpectedEof();
}

// After the backslash.
bool Reader::ReadEscape(std::string* out) {
  if (AtEnd()) return UnexpectedEof();
  const char c = in_[pos_++];
  char plain;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = c;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      plain = 0;
      break;
    default:
      return Fail(c, "in string escape code");
  }
  if (c != 'u') {
    if (out) *out += plain;
    return true;
  }
  char32_t code;
  if (!ReadHex4(code)) return false;
  if (code >= 0xD800 && code <= 0xDFFF) {
    // A high surrogate pairs with an immediately following escaped low one; anything else
    // is a lone surrogate and becomes U+FFFD, and what follows is read on its own.
    char32_t low = 0;
    bool paired = false;
    if (code <= 0xDBFF && in_.size() - pos_ >= 6 && in_[pos_] == '\\' && in_[pos_ + 1] == 'u') {
      paired = true;
      for (size_t k = 2; k < 6; ++k) {
        const int h = HexDigitValue(in_[pos_ + k]);
        if (h < 0) {
          paired = false;
          break;
        }
        low = (low << 4) | static_cast<char32_t>(h);
      }
      paired = paired && low >= 0xDC00 && low <= 0xDFFF;
    }
    if (paired) {
      pos_ += 6;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else {
      code = kReplacement;
    }
  }
  if (out) AppendUtf8(*out, code);
  return true;
}

bool Reader::ReadHex4(char32_t& code) {
  code = 0;
  for (int k = 0; k < 4; ++k) {
    if (AtEnd()) return UnexpectedEof();
    const int h = HexDigitValue(in_[pos_]);
    if (h < 0) return Fail(in_[pos_], "in \\u hexadecimal character escape");
    code = (code << 4) | static_cast<char32_t>(h);
    ++pos_;
  }
  return true;
}

// At the first character ('-' or a digit). A number that is complete at the end of the
// input is accepted; any character that cannot continue it ends it.
bool Reader::ReadNumber(std::string* out) {
  const size_t start = pos_;
  auto digits = [this] {
    while (pos_ < in_.size() && IsDigit(in_[pos_])) ++pos_;
  };
  if (in_[pos_] == '-') {
    ++pos_;
    if (AtEnd()) return UnexpectedEof();
    if (!IsDigit(in_[pos_])) return Fail(in_[pos_], "in numeric literal");
  }
  if (in_[pos_] == '0') {
    ++pos_;
  } else {
    digits();
  }
  if (pos_ < in_.size() && in_[pos_] == '.') {
    ++pos_;
    if (AtEnd()) return UnexpectedEof();
    if (!IsDigit(in_[pos_])) return Fail(in_[pos_], "after decimal point in numeric literal");
    digits();
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (AtEnd()) return UnexpectedEof();
    if (!IsDigit(in_[pos_])) return Fail(in_[pos_], "in exponent of numeric literal");
    digits();
  }
  if (out) out->assign(in_.data() + start, pos_ - start);
  return true;
}

// At the first letter of `word`, which the caller has already matched.
bool Reader::ReadLiteral(std::string_view word) {
  ++pos_;
  for (size_t k = 1; k < word.size(); ++k, ++pos_) {
    if (AtEnd()) return UnexpectedEof();
    if (in_[pos_] != word[k]) {
      std::string context = "in literal ";
      context += word;
      context += " (expecting '";
      context += word[k];
      context += "')";
      return Fail(in_[pos_], context);
    }
  }
  return true;
}

}  // namespace

JsonValue::~JsonValue() {
  // Take nested containers apart level by level, so a deeply nested value is freed
  // without one stack frame per level. Leaves (and empty containers) are freed as usual.
  auto has_children = [](const JsonValue& v) { return !v.items.empty() || !v.members.empty(); };
  std::vector<JsonValue> pending;
  auto collect = [&](JsonValue& v) {
    for (auto& item : v.items) {
      if (has_children(item)) pending.push_back(std::move(item));
    }
    for (auto& member : v.members) {
      if (has_children(member.second)) pending.push_back(std::move(member.second));
    }
  };
  collect(*this);
  while (!pending.empty()) {
    JsonValue v = std::move(pending.back());
    pending.pop_back();
    collect(v);
    v.items.clear();
    v.members.clear();
  }
}

JsonParseResult ParseJson(std::string_view input) { return Reader(input, nullptr).Run(); }

JsonParseResult ParseJsonMembers(std::string_view input, MemberSink& sink) {
  return Reader(input, &sink).Run();
}

}  // namespace tarnwell::json

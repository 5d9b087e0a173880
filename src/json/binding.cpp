#include "json/binding.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/text.h"

namespace tarnwell::json {

namespace {

// ---- UTF-8 -----------------------------------------------------------------------------

// Code points, an invalid byte counting as one.
size_t CountRunes(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) DecodeRune(s, i);
  return count;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (DecodeRune(s, i) == kInvalidRune) return false;
  }
  return true;
}

// ---- Key matching ----------------------------------------------------------------------

// A representative of the rune's simple case-folding class, for the letters that keys
// realistically hold: ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic, and the
// few signs that fold onto them (Kelvin sign, long s, Angstrom sign...).
char32_t FoldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 0x20;
  if (r >= 0x100 && r <= 0x17F) {
    if (r == 0x130 || r == 0x131 || r == 0x138 || r == 0x149) return r;
    if (r == 0x178) return 0xFF;
    if (r == 0x17F) return 's';
    if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) return (r & 1) ? r + 1 : r;
    return r | 1;
  }
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 0x20;
  if (r >= 0x410 && r <= 0x42F) return r + 0x20;
  if (r >= 0x400 && r <= 0x40F) return r + 0x50;
  switch (r) {
    case 0xB5:
      return 0x3BC;  // micro sign
    case 0x3C2:
      return 0x3C3;  // final sigma
    case 0x3D0:
      return 0x3B2;
    case 0x3D1:
      return 0x3B8;
    case 0x3D5:
      return 0x3C6;
    case 0x3D6:
      return 0x3C0;
    case 0x3F0:
      return 0x3BA;
    case 0x3F1:
      return 0x3C1;
    case 0x3F5:
      return 0x3B5;
    case 0x1E9E:
      return 0xDF;  // capital sharp s
    case 0x2126:
      return 0x3C9;  // ohm sign
    case 0x212A:
      return 'k';  // Kelvin sign
    case 0x212B:
      return 0xE5;  // Angstrom sign
    default:
      return r;
  }
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if ((ca | cb) < 0x80) {
      if (ca != cb && FoldRune(ca) != FoldRune(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    const char32_t ra = DecodeRune(a, i);
    const char32_t rb = DecodeRune(b, j);
    if (ra == kInvalidRune || rb == kInvalidRune) {
      if (ra != rb) return false;
      continue;
    }
    if (ra != rb && FoldRune(ra) != FoldRune(rb)) return false;
  }
  return i == a.size() && j == b.size();
}

ErasedField* FindField(std::vector<ErasedField>& fields, std::string_view key) {
  for (auto& f : fields) {
    if (key == f.json_key) return &f;
  }
  for (auto& f : fields) {
    if (EqualFold(key, f.json_key)) return &f;
  }
  return nullptr;
}

// ---- Reading values into fields --------------------------------------------------------

std::string_view TypeName(ErasedField::Type type) {
  switch (type) {
    case ErasedField::Type::kText:
      return "string";
    case ErasedField::Type::kUint64:
    case ErasedField::Type::kOptUint64:
      return "uint64";
    case ErasedField::Type::kInt64:
    case ErasedField::Type::kOptInt64:
      return "int64";
  }
  return "";
}

std::string MismatchText(std::string_view what, std::string_view record, const ErasedField& f) {
  std::string out = "json: cannot unmarshal ";
  out += what;
  out += " into field ";
  if (!record.empty()) {
    out += record;
    out += '.';
  }
  out += f.json_key;
  out += " of type ";
  out += TypeName(f.type);
  return out;
}

// Whole numbers only: a literal with a fraction or an exponent is not an integer, nor is a
// minus sign for an unsigned field.
template <class Int>
bool ParseInteger(std::string_view text, Int& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

template <class Int>
bool StoreInteger(const JsonValue& v, Int& out) {
  Int n;
  if (!ParseInteger(v.text, n)) return false;
  out = n;
  return true;
}

// Stores `v` into the field, or fails with the mismatch text. `V` is const when the parsed
// value must be left intact; otherwise strings are moved out of it.
template <class V>
Status Store(V& v, std::string_view record, ErasedField& f) {
  using Kind = JsonValue::Kind;
  if (v.kind == Kind::kNull) {
    // Null keeps the value; an optional becomes absent again (it is a later duplicate).
    if (f.type == ErasedField::Type::kOptUint64) {
      static_cast<std::optional<uint64_t>*>(f.target)->reset();
    } else if (f.type == ErasedField::Type::kOptInt64) {
      static_cast<std::optional<int64_t>*>(f.target)->reset();
    }
    return Status::Ok();
  }
  if (f.type == ErasedField::Type::kText) {
    if (v.kind != Kind::kString) {
      return Status::Error(MismatchText(JsonKindName(v.kind), record, f));
    }
    auto& target = *static_cast<std::string*>(f.target);
    if constexpr (std::is_const_v<V>) {
      target = v.text;
    } else {
      target = std::move(v.text);
    }
    return Status::Ok();
  }
  if (v.kind != Kind::kNumber) return Status::Error(MismatchText(JsonKindName(v.kind), record, f));
  bool stored = false;
  switch (f.type) {
    case ErasedField::Type::kUint64:
      stored = StoreInteger(v, *static_cast<uint64_t*>(f.target));
      break;
    case ErasedField::Type::kInt64:
      stored = StoreInteger(v, *static_cast<int64_t*>(f.target));
      break;
    case ErasedField::Type::kOptUint64: {
      uint64_t n;
      if ((stored = ParseInteger(v.text, n))) *static_cast<std::optional<uint64_t>*>(f.target) = n;
      break;
    }
    case ErasedField::Type::kOptInt64: {
      int64_t n;
      if ((stored = ParseInteger(v.text, n))) *static_cast<std::optional<int64_t>*>(f.target) = n;
      break;
    }
    case ErasedField::Type::kText:
      break;
  }
  if (stored) return Status::Ok();
  std::string what = "number ";
  what += v.text;
  return Status::Error(MismatchText(what, record, f));
}

// Copies of the fields' values, bound into while the body is read and copied to the
// record only after it has parsed.
class FieldCopies {
 public:
  explicit FieldCopies(const std::vector<ErasedField>& fields) : values_(fields.size()) {
    copies_ = fields;
    for (size_t i = 0; i < fields.size(); ++i) {
      Value& v = values_[i];
      switch (fields[i].type) {
        case ErasedField::Type::kText:
          v.text = *static_cast<const std::string*>(fields[i].target);
          copies_[i].target = &v.text;
          break;
        case ErasedField::Type::kUint64:
          v.u = *static_cast<const uint64_t*>(fields[i].target);
          copies_[i].target = &v.u;
          break;
        case ErasedField::Type::kInt64:
          v.i = *static_cast<const int64_t*>(fields[i].target);
          copies_[i].target = &v.i;
          break;
        case ErasedField::Type::kOptUint64:
          v.opt_u = *static_cast<const std::optional<uint64_t>*>(fields[i].target);
          copies_[i].target = &v.opt_u;
          break;
        case ErasedField::Type::kOptInt64:
          v.opt_i = *static_cast<const std::optional<int64_t>*>(fields[i].target);
          copies_[i].target = &v.opt_i;
          break;
      }
    }
  }

  std::vector<ErasedField>& fields() { return copies_; }

  void CommitTo(std::vector<ErasedField>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
      Value& v = values_[i];
      switch (fields[i].type) {
        case ErasedField::Type::kText:
          *static_cast<std::string*>(fields[i].target) = std::move(v.text);
          break;
        case ErasedField::Type::kUint64:
          *static_cast<uint64_t*>(fields[i].target) = v.u;
          break;
        case ErasedField::Type::kInt64:
          *static_cast<int64_t*>(fields[i].target) = v.i;
          break;
        case ErasedField::Type::kOptUint64:
          *static_cast<std::optional<uint64_t>*>(fields[i].target) = v.opt_u;
          break;
        case ErasedField::Type::kOptInt64:
          *static_cast<std::optional<int64_t>*>(fields[i].target) = v.opt_i;
          break;
      }
    }
  }

 private:
  struct Value {
    std::string text;
    uint64_t u = 0;
    int64_t i = 0;
    std::optional<uint64_t> opt_u;
    std::optional<int64_t> opt_i;
  };
  std::vector<Value> values_;
  std::vector<ErasedField> copies_;
};

// Stores each member of the body's top-level object as it is read, as BindImpl stores the
// members of a parsed object: keys that match no field are skipped unread.
class MemberBinder : public MemberSink {
 public:
  MemberBinder(std::vector<ErasedField>& fields, std::string_view type_name)
      : fields_(fields), type_name_(type_name) {}

  bool Wants(std::string_view key) override {
    field_ = FindField(fields_, key);
    return field_ != nullptr;
  }
  void Member(std::string_view, JsonValue& value) override {
    Status stored = Store(value, type_name_, *field_);
    if (!stored.ok() && mismatch_.ok()) mismatch_ = std::move(stored);
  }
  // The first type mismatch, in the order of the body; ok when there is none.
  Status& mismatch() { return mismatch_; }

 private:
  std::vector<ErasedField>& fields_;
  std::string_view type_name_;
  ErasedField* field_ = nullptr;
  Status mismatch_ = Status::Ok();
};

// ---- Rules -----------------------------------------------------------------------------

// The numeric value of a number field, or nothing for an absent optional.
std::optional<long double> NumberOf(const ErasedField& f) {
  switch (f.type) {
    case ErasedField::Type::kUint64:
      return static_cast<long double>(*static_cast<const uint64_t*>(f.target));
    case ErasedField::Type::kInt64:
      return static_cast<long double>(*static_cast<const int64_t*>(f.target));
    case ErasedField::Type::kOptUint64: {
      const auto& o = *static_cast<const std::optional<uint64_t>*>(f.target);
      if (!o) return std::nullopt;
      return static_cast<long double>(*o);
    }
    case ErasedField::Type::kOptInt64: {
      const auto& o = *static_cast<const std::optional<int64_t>*>(f.target);
      if (!o) return std::nullopt;
      return static_cast<long double>(*o);
    }
    case ErasedField::Type::kText:
      break;
  }
  return std::nullopt;
}

bool IsOptional(const ErasedField& f) {
  return f.type == ErasedField::Type::kOptUint64 || f.type == ErasedField::Type::kOptInt64;
}

// Whether one rule holds for the field. Unknown rules never hold, so a misspelt rule shows
// up in the first test that binds the record.
bool RuleHolds(const ErasedField& f, std::string_view rule, std::string_view param) {
  if (f.type == ErasedField::Type::kText) {
    const auto& text = *static_cast<const std::string*>(f.target);
    if (rule == "required") return !text.empty();
    if (rule == "email") return IsValidEmail(text);
    if (rule == "min") {
      size_t n;
      return ParseInteger(param, n) && CountRunes(text) >= n;
    }
    return false;
  }
  const auto value = NumberOf(f);
  // An absent optional holds no rule but presence itself.
  if (!value) return false;
  if (rule == "required") return IsOptional(f) || *value != 0;
  if (rule == "min") {
    int64_t n;
    return ParseInteger(param, n) && *value >= static_cast<long double>(n);
  }
  return false;
}

void CheckRules(std::string_view record, const std::vector<ErasedField>& fields, std::string& out) {
  for (const auto& f : fields) {
    std::string_view rules = f.rules ? f.rules : "";
    while (!rules.empty()) {
      const size_t comma = rules.find(',');
      const std::string_view rule = rules.substr(0, comma);
      rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
      if (rule.empty()) continue;
      const size_t eq = rule.find('=');
      const std::string_view name = rule.substr(0, eq);
      const std::string_view param =
          eq == std::string_view::npos ? std::string_view() : rule.substr(eq + 1);
      if (RuleHolds(f, name, param)) continue;
      if (!out.empty()) out += '\n';
      out += "Key: '";
      if (!record.empty()) {
        out += record;
        out += '.';
      }
      out += f.name;
      out += "' Error:Field validation for '";
      out += f.name;
      out += "' failed on the '";
      out += name;
      out += "' tag";
      break;
    }
  }
}

template <class V>
Status BindImpl(V& value, std::string_view type_name, std::vector<ErasedField>& fields,
                bool check_rules) {
  if (value.kind != JsonValue::Kind::kNull) {
    if (value.kind != JsonValue::Kind::kObject) {
      std::string out = "json: cannot unmarshal ";
      out += JsonKindName(value.kind);
      out += " into value of type ";
      out += type_name.empty() ? std::string_view("struct") : type_name;
      return Status::Error(std::move(out));
    }
    // The first mismatch is the one reported, but every later member is still stored.
    Status mismatch = Status::Ok();
    for (auto& [key, member] : value.members) {
      ErasedField* f = FindField(fields, key);
      if (f == nullptr) continue;
      Status stored = Store(member, type_name, *f);
      if (!stored.ok() && mismatch.ok()) mismatch = std::move(stored);
    }
    if (!mismatch.ok()) return mismatch;
  }
  if (!check_rules) return Status::Ok();
  std::string failures;
  CheckRules(type_name, fields, failures);
  if (failures.empty()) return Status::Ok();
  return Status::Error(std::move(failures));
}

// ---- The "email" rule --------------------------------------------------------------------

// Code points beyond ASCII that the address pattern accepts.
bool IsWideAllowed(char32_t r) {
  return (r >= 0xA0 && r <= 0xD7FF) || (r >= 0xF900 && r <= 0xFDCF) || (r >= 0xFDF0 && r <= 0xFFEF);
}

bool IsAsciiLetter(char32_t r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z'); }
bool IsAsciiDigit(char32_t r) { return r >= '0' && r <= '9'; }

// RFC 5322 parsing of one mailbox, with the leniencies of common mail libraries: blanks
// are allowed around the local part and after "@", phrases may hold dots, and any
// character beyond ASCII counts as printable. The input is valid UTF-8.
class AddressParser {
 public:
  explicit AddressParser(std::string_view s) : s_(s) {}

  // A bare address, or a display name with the address in angle brackets, alone apart
  // from trailing blanks and comments. Group syntax ("name: address;") is not read: it ends in ";"
  // or a comment, which no address that passes the pattern can.
  bool ParseSingleMailbox() {
    SkipSpace();
    if (AtEnd()) return false;
    const size_t start = pos_;
    if (AddrSpec()) {
      SkipSpace();
      if (Peek('(')) {
        ++pos_;
        if (!Comment()) return false;
      }
    } else {
      pos_ = start;
      if (!Peek('<') && !Phrase()) return false;
      SkipSpace();
      if (!Consume('<') || !AddrSpec() || !Consume('>')) return false;
    }
    return SkipCfws() && AtEnd();
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool Consume(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }

  static bool IsVchar(char32_t r) { return (r >= '!' && r <= '~') || r >= 0x80; }
  static bool IsWsp(char32_t r) { return r == ' ' || r == '\t'; }
  static bool IsAtext(char32_t r, bool dot) {
    switch (r) {
      case '.':
        return dot;
      case '(':
      case ')':
      case '<':
      case '>':
      case '[':
      case ']':
      case ':':
      case ';':
      case '@':
      case '\\':
      case ',':
      case '"':
        return false;
      default:
        return IsVchar(r);
    }
  }

  // A run of atext (dots included); unless `permissive`, dots must separate non-empty atoms.
  bool Atom(bool permissive) {
    const size_t start = pos_;
    while (pos_ < s_.size()) {
      size_t next = pos_;
      if (!IsAtext(DecodeRune(s_, next), true)) break;
      pos_ = next;
    }
    const std::string_view atom = s_.substr(start, pos_ - start);
    if (atom.empty()) return false;
    if (!permissive &&
        (atom.front() == '.' || atom.back() == '.' || atom.find("..") != std::string_view::npos)) {
      return false;
    }
    return true;
  }

  // At the opening quote; `content_size` receives the number of code points inside.
  bool QuotedString(size_t& content_size) {
    ++pos_;
    content_size = 0;
    bool escaped = false;
    while (pos_ < s_.size()) {
      const char32_t r = DecodeRune(s_, pos_);
      if (escaped) {
        if (!IsVchar(r) && !IsWsp(r)) return false;
        escaped = false;
        ++content_size;
      } else if (r == '"') {
        return true;
      } else if (r == '\\') {
        escaped = true;
      } else if (IsVchar(r) || IsWsp(r)) {
        ++content_size;
      } else {
        return false;
      }
    }
    return false;
  }

  // "[" dtext "]", blanks allowed inside.
  bool DomainLiteral() {
    ++pos_;
    SkipSpace();
    size_t count = 0;
    while (pos_ < s_.size() && s_[pos_] != ']') {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t') {
        SkipSpace();
        continue;
      }
      if (c < '!' || c > '~' || c == '[' || c == '\\') return false;
      ++pos_;
      ++count;
    }
    return count > 0 && Consume(']');
  }

  bool AddrSpec() {
    SkipSpace();
    if (AtEnd()) return false;
    if (Peek('"')) {
      size_t content_size;
      if (!QuotedString(content_size) || content_size == 0) return false;
    } else if (!Atom(false)) {
      return false;
    }
    if (!Consume('@')) return false;
    SkipSpace();
    if (AtEnd()) return false;
    if (Peek('[')) return DomainLiteral();
    return Atom(false);
  }

  // One or more words (atoms with dots, or quoted strings) separated by blanks and comments.
  bool Phrase() {
    bool any = false;
    for (;;) {
      if (any && !SkipCfws()) return false;
      SkipSpace();
      if (AtEnd()) break;
      const size_t start = pos_;
      size_t unused;
      const bool word = Peek('"') ? QuotedString(unused) : Atom(true);
      if (!word) {
        pos_ = start;
        break;
      }
      any = true;
    }
    return any;
  }

  // After "(": up to the matching ")", with nesting and backslash escapes.
  bool Comment() {
    int depth = 1;
    while (pos_ < s_.size() && depth > 0) {
      const char c = s_[pos_];
      if (c == '\\' && pos_ + 1 < s_.size()) {
        ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
      ++pos_;
    }
    return depth == 0;
  }

  bool SkipCfws() {
    SkipSpace();
    while (Consume('(')) {
      if (!Comment()) return false;
      SkipSpace();
    }
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

bool IsPatternAtext(char32_t r) {
  if (r >= 0x80) return IsWideAllowed(r);
  if (IsAsciiLetter(r) || IsAsciiDigit(r)) return true;
  return std::strchr("!#$%&'*+-/=?^_`{|}~", static_cast<int>(r)) != nullptr && r != 0;
}

// Atoms separated by single dots.
bool MatchesDotAtom(std::string_view local) {
  bool atom_open = false;  // inside a non-empty atom
  for (size_t i = 0; i < local.size();) {
    const char32_t r = DecodeRune(local, i);
    if (r == '.') {
      if (!atom_open) return false;
      atom_open = false;
    } else if (IsPatternAtext(r)) {
      atom_open = true;
    } else {
      return false;
    }
  }
  return atom_open;
}

// The text between the quotes: any ASCII but NUL, allowed wide code points, and a line
// feed only as part of a folding CR LF followed by a blank.
bool MatchesQuotedContent(std::string_view content) {
  for (size_t i = 0; i < content.size();) {
    const size_t at = i;
    const char32_t r = DecodeRune(content, i);
    if (r == '\n') {
      if (at == 0 || content[at - 1] != '\r' || i >= content.size() ||
          (content[i] != ' ' && content[i] != '\t')) {
        return false;
      }
    } else if (r == 0 || (r >= 0x80 && !IsWideAllowed(r))) {
      return false;
    }
  }
  return true;
}

// Labels may hold "-", "." and "~" inside, so the whole domain is one or more labels and
// a last label exactly when: every character is allowed, it begins with a letter, digit or
// wide code point, it ends with a letter or wide code point, and some dot has a letter,
// digit or wide code point before it and a letter or wide code point after it. One final
// dot is allowed on top.
bool MatchesDomain(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty()) return false;
  auto label_edge = [](char32_t r) {
    return IsAsciiLetter(r) || IsAsciiDigit(r) || IsWideAllowed(r);
  };
  auto last_label_edge = [](char32_t r) { return IsAsciiLetter(r) || IsWideAllowed(r); };
  bool first = true;
  bool split_found = false;
  bool dot_after_edge = false;  // the previous code point is a dot preceded by a label edge
  char32_t prev = 0;
  for (size_t i = 0; i < domain.size();) {
    const char32_t r = DecodeRune(domain, i);
    if (!label_edge(r) && r != '-' && r != '.' && r != '~') return false;
    if (first && !label_edge(r)) return false;
    if (dot_after_edge && last_label_edge(r)) split_found = true;
    dot_after_edge = r == '.' && !first && label_edge(prev);
    prev = r;
    first = false;
  }
  return split_found && last_label_edge(prev);
}

bool MatchesAddressPattern(std::string_view text) {
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = text.substr(0, at);
  const bool quoted = local.size() >= 2 && local.front() == '"' && local.back() == '"';
  const bool local_ok =
      quoted ? MatchesQuotedContent(local.substr(1, local.size() - 2)) : MatchesDotAtom(local);
  return local_ok && MatchesDomain(text.substr(at + 1));
}

}  // namespace

bool IsValidEmail(std::string_view text) {
  // Invalid UTF-8 is never an address; both checks below may then assume valid text.
  if (text.empty() || !IsValidUtf8(text)) return false;
  return AddressParser(text).ParseSingleMailbox() && MatchesAddressPattern(text);
}

Status BindValue(const JsonValue& value, std::string_view type_name,
                 std::vector<ErasedField>& fields, bool check_rules) {
  return BindImpl(value, type_name, fields, check_rules);
}

Status BindBody(std::string_view body, std::string_view type_name, std::vector<ErasedField>& fields,
                bool check_rules) {
  // The members are stored as they are read, into copies of the fields that reach the
  // record only once the whole body has parsed: a syntax error anywhere still wins over a
  // type mismatch, and no tree of the body is built (its memory would be many times the
  // body's size). The result is what BindValue gives for the parsed value.
  FieldCopies copies(fields);
  MemberBinder binder(copies.fields(), type_name);
  JsonParseResult parsed = ParseJsonMembers(body, binder);
  if (!parsed.ok) return Status::Error(std::move(parsed.error));
  if (parsed.value.kind != JsonValue::Kind::kNull &&
      parsed.value.kind != JsonValue::Kind::kObject) {
    return BindImpl(parsed.value, type_name, fields, check_rules);  // the mismatch text
  }
  copies.CommitTo(fields);
  if (!binder.mismatch().ok()) return std::move(binder.mismatch());
  const JsonValue nothing;  // null: the rules alone
  return BindImpl(nothing, type_name, fields, check_rules);
}

}  // namespace tarnwell::json

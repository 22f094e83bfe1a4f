// Operand forms: tokens, field references and their resolution through the dictionary,
// general operands, labels, file and schema names, expressions, words and letters.
#include <algorithm>

#include "compiler/job.h"

namespace kwx::compiler {

namespace {

// Compiles the operands of the current line into bytes with emit, keeping the field, file and
// schema tables that the emitted 1-based numbers refer to. All scanners share line_, pos_, end_
// and tokStart_. tokStart_ marks where an error points, and end_ is narrowed for a while so that
// fieldRef reads only one token, then restored even when an exception passes. fail and formatError
// throw and abandon the line, while warn lets it go on. resolveField and fileName add table
// entries from the dictionary on first use, and for most lookup failures they give back the
// previous number.
constexpr size_t kMaxTableFields = 255;
constexpr size_t kMaxFiles = 32;
constexpr size_t kMaxSchemas = 32;

// Cuts or pads to exactly n characters: ("AB", 4) gives "AB  ".
std::string padRight(std::string_view s, size_t n) {
  std::string r(s.substr(0, std::min(s.size(), n)));
  r.resize(n, ' ');
  return r;
}

bool isCtrl(char c) { return static_cast<uint8_t>(c) < 0x20; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Packed decimal with two digits per byte, where nibbles above 9 count as 0: bytes 01h 25h give
// 125.
unsigned packedValue(const uint8_t* p, size_t bytes) {
  unsigned v = 0;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned hi = p[i] >> 4, lo = p[i] & 15;
    v = v * 100 + (hi > 9 ? 0 : hi) * 10 + (lo > 9 ? 0 : lo);
  }
  return v;
}

// Digit reading of a general-operand number: a blank is the digit 0, any other
// character that is not a digit makes the whole number 0. Trailing blanks are not
// digits: they only pad the token before the next separator.
uint16_t readNumber(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  uint32_t v = 0;
  for (char c : s) {
    if (c == ' ') {
      v = v * 10;
    } else if (isDigit(c)) {
      v = v * 10 + static_cast<uint32_t>(c - '0');
    } else {
      return 0;
    }
    v &= 0xFFFF;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

const KeywordInfo* keywordByName(std::string_view word) { return runfile::statementByKeyword(word); }

const KeywordInfo* keywordByNumber(unsigned number) { return runfile::statementByNumber(number); }

// Dates take 4 bytes and times 3. Numerics are packed two digits per byte, so size 5 takes 3 bytes
// and size 4 takes 2; other types take their size.
unsigned storageLength(uint8_t typeCode, unsigned size) {
  if (typeCode == runfile::type::kDate || typeCode == runfile::type::kShortDate) return 4;
  if (typeCode == runfile::type::kTime) return 3;
  if (runfile::type::isNumeric(typeCode)) return (size + 1) / 2;
  return size;
}

const FieldEntry* Job::lastField() const {
  if (lastFieldNumber_ == 0 || lastFieldNumber_ > fields_.size()) return nullptr;
  return &fields_[lastFieldNumber_ - 1];
}

std::optional<std::string> Job::cutToken() {
  tokStart_ = pos_;
  // A single separator between operands is skipped. Two in a row mean an omitted operand, and only
  // the first is used up, so "A~~B" yields "A", nothing, then "B".
  for (;;) {
    while (pos_ < end_ && (line_[pos_] == ' ' || line_[pos_] == '\t' || line_[pos_] == '(')) ++pos_;
    if (pos_ < end_ && isSep(line_[pos_])) {
      if (pos_ + 1 < end_ && isSep(line_[pos_ + 1])) {
        ++pos_;
        return std::nullopt;
      }
      ++pos_;
      continue;
    }
    break;
  }
  tokStart_ = pos_;
  // A ")" is left in place, so it ends every later call until the caller moves past it.
  if (pos_ >= end_ || line_[pos_] == ')') return std::nullopt;
  size_t start = pos_;
  // A quoted token runs to its closing quote, or to end_ if there is none. The token then goes on
  // to a control character, separator or ")", so inner and trailing blanks are kept.
  if (line_[pos_] == '"') {
    size_t close = line_.find('"', pos_ + 1);
    pos_ = (close == std::string::npos || close >= end_) ? end_ : close + 1;
  }
  while (pos_ < end_ && !isCtrl(line_[pos_]) && !isSep(line_[pos_]) && line_[pos_] != ')') ++pos_;
  return line_.substr(start, pos_ - start);
}

uint8_t Job::addSchema(std::string_view name8) {
  std::string n = padRight(name8, 8);
  for (size_t i = 0; i < schemas_.size(); ++i) {
    if (schemas_[i] == n) return static_cast<uint8_t>(i + 1);
  }
  // A full table gives schema number 0.
  if (schemas_.size() >= kMaxSchemas) {
    warn("too many different schemas have been specified");
    return 0;
  }
  schemas_.push_back(n);
  return static_cast<uint8_t>(schemas_.size());
}

uint8_t Job::schemaName(std::string_view name) { return addSchema(name); }

uint8_t Job::resolveField(std::string_view name) {
  std::string n = padRight(name, 15);
  for (size_t i = 0; i < fields_.size(); ++i) {
    // Entries made for one screen element are never matched by a plain name.
    if (fields_[i].name == n && !fields_[i].element) {
      lastFieldNumber_ = static_cast<uint8_t>(i + 1);
      return lastFieldNumber_;
    }
  }
  DictionaryBytes rec{};
  Dictionary::Lookup found = dict_.findField(n, rec);
  // On a failed lookup the number of the last field resolved is returned (0 if none yet), and
  // nothing is added.
  if (found == Dictionary::Lookup::NotFound) {
    warn("FLD NOT FOUND IN DD");
    return lastFieldNumber_;
  }
  if (found == Dictionary::Lookup::ReadError) {
    warn("DATA DICTIONARY RECORD NOT FOUND");
    return lastFieldNumber_;
  }
  FieldEntry e;
  e.name = n;
  // The dictionary record gives the schema (8 bytes at offset 15), type letter, packed size,
  // position, key number and element count; the stored arrayCount is that count + 1.
  e.schema = addSchema(std::string_view(reinterpret_cast<const char*>(&rec[15]), 8));
  char t = static_cast<char>(rec[25]);
  switch (t) {
    case 'A': e.typeCode = runfile::type::kAlpha; break;
    case 'D': e.typeCode = runfile::type::kDate; break;
    case 'T': e.typeCode = runfile::type::kTime; break;
    case 'R': e.typeCode = runfile::type::kRecordNumber; break;
    case 'S': e.typeCode = runfile::type::kShortDate; break;
    // Numeric type codes are 1 plus the low nibble of byte 28.
    case 'N': e.typeCode = static_cast<uint8_t>(1 + (rec[28] & 0x0F)); break;
    default: e.typeCode = static_cast<uint8_t>(t); break;
  }
  e.size = static_cast<uint8_t>(packedValue(&rec[26], 2) % 1000);
  e.position = static_cast<uint16_t>(packedValue(&rec[23], 2));
  e.keyNumber = static_cast<uint8_t>(packedValue(&rec[32], 1));
  e.arrayCount = static_cast<uint8_t>(packedValue(&rec[36], 2) + 1);
  e.flag = rec[29];
  if (fields_.size() >= kMaxTableFields) {
    warn("TOO MANY DIFFERENT FIELDS HAVE BEEN SPECIFIED");
    return lastFieldNumber_;
  }
  fields_.push_back(e);
  lastFieldNumber_ = static_cast<uint8_t>(fields_.size());
  return lastFieldNumber_;
}


// The text between "[" and "]": a constant element number (returned), or a field name
// (0 returned). Constants above 254 and over-long names end the line.
unsigned Job::arrayIndexConstant(const std::string& idx) {
  if (idx.size() > 15) fail("FLD NAME OVER 15 CHR");
  bool digits = !idx.empty() && std::all_of(idx.begin(), idx.end(), isDigit);
  if (!digits) return 0;
  unsigned long v = 0;
  // Capping at 100000 keeps long digit strings from overflowing before the check against 254. An
  // all-zero constant returns 0, the same as a name.
  for (char c : idx) v = std::min<unsigned long>(v * 10 + static_cast<unsigned long>(c - '0'), 100000);
  if (v > 254) fail("array number constant over 254");
  return static_cast<unsigned>(v);
}

uint8_t Job::fieldRef(bool keyOnly) {
  while (pos_ < end_ && (line_[pos_] == ' ' || line_[pos_] == '(' || isSep(line_[pos_]))) ++pos_;
  while (pos_ < end_ && isCtrl(line_[pos_])) ++pos_;
  tokStart_ = pos_;
  if (atEnd()) formatError();
  size_t start = pos_;
  while (pos_ < end_) {
    char c = line_[pos_];
    if (c == ' ' || isCtrl(c) || c == '[' || c == ')' || isSep(c)) break;
    ++pos_;
  }
  std::string name = line_.substr(start, pos_ - start);
  if (name.size() > 15) fail("FLD NAME OVER 15 CHR");
  if (name.empty()) formatError();
  // kind is 0 for no index, 1 for a constant element and 2 for an index field. The index is
  // resolved before the name, so lastFieldNumber_ ends on the named field for lastField. "AMT[3]"
  // emits the field tag, n, 1, 3.
  uint8_t kind = 0, index = 0;
  if (pos_ < end_ && line_[pos_] == '[') {
    size_t is = ++pos_;
    while (pos_ < end_ && line_[pos_] != ']' && !isCtrl(line_[pos_]) && !isSep(line_[pos_])) ++pos_;
    std::string idx = line_.substr(is, pos_ - is);
    if (pos_ < end_ && line_[pos_] == ']') ++pos_;
    if (unsigned v = arrayIndexConstant(idx)) {
      kind = 1;
      index = static_cast<uint8_t>(v);
    } else {
      kind = 2;
      index = resolveField(idx);
    }
  }
  uint8_t n = resolveField(name);
  emit(runfile::tag::kField);
  emit(n);
  if (!keyOnly) {
    emit(kind);
    if (kind != 0) emit(index);
  }
  return n;
}

uint8_t Job::fieldTyped(char check) {
  uint8_t n = fieldRef();
  const FieldEntry* e = lastField();
  uint8_t t = e ? e->typeCode : 0;
  switch (check) {
    case 'a':
      if (t != runfile::type::kAlpha) fail("field must be of alphanumeric type");
      break;
    case 'n':
      if (!runfile::type::isNumeric(t)) fail("field must be of numeric type");
      break;
    case 'd':
      if (t != runfile::type::kDate && t != runfile::type::kShortDate) fail("field must be of date type");
      break;
    case 't':
      if (t != runfile::type::kTime) fail("field must be of time type");
      break;
    case 's':
      // Here 's' accepts only type code 1 with size 1 or 2.
      if (t != 1 || !e || e->size > 2) formatError();
      break;
    default: break;
  }
  return n;
}

OperandKind Job::operand(bool ifLeft) {
  size_t save = pos_;
  std::optional<std::string> tok;
  if (ifLeft) {
    // The left side of a text-form IF ends at the first blank.
    skipBlanks();
    tokStart_ = pos_;
    size_t start = pos_;
    if (pos_ < end_ && line_[pos_] == '"') {
      size_t close = line_.find('"', pos_ + 1);
      pos_ = (close == std::string::npos || close >= end_) ? end_ : close + 1;
    }
    while (pos_ < end_ && line_[pos_] != ' ' && !isCtrl(line_[pos_]) && !isSep(line_[pos_]) && line_[pos_] != ')') {
      ++pos_;
    }
    if (pos_ > start) tok = line_.substr(start, pos_ - start);
  } else {
    tok = cutToken();
  }
  (void)save;
  if (!tok) {
    // An omitted operand is a constant of length 0 followed by a 0 byte; an empty quoted text
    // emits the same bytes.
    emit(runfile::tag::kConstant);
    emit(0);
    emit(0);
    return OperandKind::Omitted;
  }
  const std::string& t = *tok;
  // Text is stored as a length byte and the characters up to the second quote; anything after that
  // quote in the token is ignored.
  if (t[0] == '"') {
    size_t close = t.find('"', 1);
    std::string body = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    emit(runfile::tag::kConstant);
    emit(static_cast<uint8_t>(body.size()));
    if (body.empty()) emit(0);
    for (char c : body) emit(static_cast<uint8_t>(c));
    return OperandKind::Text;
  }
  if (t[0] == '%') {
    emit(runfile::tag::kChar);
    emit(static_cast<uint8_t>(readNumber(std::string_view(t).substr(1)) & 0xFF));
    return OperandKind::Char;
  }
  // Numbers are stored as a 16-bit value, low byte first.
  if (isDigit(t[0]) || (t[0] == '-' && t.size() > 1 && isDigit(t[1]))) {
    emit(runfile::tag::kConstant);
    emit16(readNumber(t));
    return OperandKind::Number;
  }
  pos_ = tokStart_;
  size_t limit = end_;
  // end_ is cut to the token's end so that fieldRef cannot read into the next operand; every path
  // restores it.
  end_ = tokStart_ + t.size();
  try {
    fieldRef();
  } catch (...) {
    end_ = limit;
    throw;
  }
  end_ = limit;
  return OperandKind::Field;
}

void Job::labelRef(bool required) {
  std::optional<std::string> tok = cutToken();
  if (!tok) {
    if (required) formatError();
    emit16(0);
    return;
  }
  // Labels are matched as 10-character blank-padded names; an unknown label abandons the line.
  std::string name = padRight(*tok, 10);
  for (const LabelEntry& l : labels_) {
    if (l.name == name) {
      emit16(l.line);
      return;
    }
  }
  fail("LABEL NOT FOUND");
}

uint8_t Job::fileName(bool emitIt, std::string* name8) {
  std::optional<std::string> tok = cutToken();
  if (!tok) formatError();
  std::string t = *tok;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (name8) *name8 = t;
  std::string n = padRight(t, 8);
  uint8_t number = 0;
  // A name is added only when it is not found, so at most one entry can match.
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].name == n) number = static_cast<uint8_t>(i + 1);
  }
  if (number == 0) {
    LocationBytes rec{};
    if (dict_.findFile(n, rec) != Dictionary::Lookup::Found) {
      warn("FILE NOT FOUND");
      number = lastFileNumber_;
    } else if (files_.size() >= kMaxFiles) {
      warn("TOO MANY DIFFERENT FILES HAVE BEEN SPECIFIED");
      number = lastFileNumber_;
    } else {
      // A new file keeps the 8-byte schema name at offset 8 of its location record.
      files_.push_back({n, std::string(reinterpret_cast<const char*>(&rec[8]), 8)});
      number = static_cast<uint8_t>(files_.size());
    }
  }
  // Even a failed lookup updates lastFileNumber_ to the number that was used.
  lastFileNumber_ = number;
  if (emitIt) emit(number);
  return number;
}

void Job::fileOrField() {
  // "@" and an operand name the file at run time; the engine reads a field there.
  size_t p = pos_;
  while (p < end_ && (line_[p] == ' ' || line_[p] == '\t' || line_[p] == '(' || isSep(line_[p]))) ++p;
  // The scan uses a copy of pos_, so a plain file name is then read by fileName from the original
  // position.
  if (p < end_ && line_[p] == '@') {
    pos_ = p + 1;
    tokStart_ = p;
    if (operand() != OperandKind::Field) {
      // The bytes of the non-field operand are discarded before the line is abandoned.
      line_bytes_.clear();
      formatError();
    }
    return;
  }
  fileName();
}

void Job::expression() {
  while (pos_ < end_ && (line_[pos_] == ' ' || line_[pos_] == '\t' || isSep(line_[pos_]))) ++pos_;
  tokStart_ = pos_;
  size_t start = pos_;
  // Pre-check: the expression ends at the ")" that closes its first "(".
  int depth = 0, opens = 0;
  size_t stop = std::string::npos;
  // The expression ends at the ")" that brings the depth back to 0: in "(A+(B*2)) X", opens is 2
  // and stop falls after the second ")".
  for (size_t p = start; p < end_; ++p) {
    if (line_[p] == '(') {
      ++depth;
      ++opens;
    } else if (line_[p] == ')') {
      --depth;
      if (depth <= 0) {
        stop = p + 1;
        break;
      }
    }
  }
  if (opens == 0 || start >= end_ || line_[start] != '(') {
    pos_ = end_;
    fail("no parentheses around expression");
  }
  if (stop == std::string::npos) {
    pos_ = end_;
    fail("parentheses are unbalanced in expression");
  }
  // opens counts every "(" up to stop, not only the nesting depth.
  if (opens > 10) {
    pos_ = stop;
    fail("too many different groups within parens");
  }
  size_t limit = end_;
  end_ = stop;
  int emittedOpen = 0, emittedClose = 0;
  pos_ = start;
  for (;;) {
    skipBlanks();
    while (pos_ < end_ && (line_[pos_] == '(' || line_[pos_] == ' ')) {
      if (line_[pos_] == '(') {
        emit(runfile::tag::kOpenGroup);
        ++emittedOpen;
      }
      ++pos_;
    }
    tokStart_ = pos_;
    if (atEnd()) formatError();
    size_t q = pos_;
    if (line_[pos_] == '"') {
      size_t close = line_.find('"', pos_ + 1);
      pos_ = (close == std::string::npos || close >= end_) ? end_ : close + 1;
    } else {
      // The first character is always taken, so a leading "-" stays with its number; the operand
      // then runs to an operator, parenthesis or blank.
      ++pos_;
      while (pos_ < end_ && std::string_view("+-*/^&()").find(line_[pos_]) == std::string_view::npos &&
             line_[pos_] != ' ' && line_[pos_] != '\t') {
        ++pos_;
      }
    }
    std::string op = line_.substr(q, pos_ - q);
    size_t opEnd = pos_;
    // Compile the operand.
    if (op[0] == '"') {
      size_t close = op.find('"', 1);
      std::string body = op.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      emit(runfile::tag::kExprText);
      emit(static_cast<uint8_t>(body.size()));
      for (char c : body) emit(static_cast<uint8_t>(c));
    } else if (op[0] == '%') {
      emit(runfile::tag::kChar);
      emit(static_cast<uint8_t>(readNumber(std::string_view(op).substr(1)) & 0xFF));
    } else {
      // A number: optional "-", digits, at most one decimal point.
      std::string_view body(op);
      bool negative = false;
      if (!body.empty() && body[0] == '-') {
        negative = true;
        body.remove_prefix(1);
      }
      size_t point = body.find(dp_);
      bool digitsOnly = !body.empty();
      size_t digitCount = 0;
      for (size_t i = 0; i < body.size(); ++i) {
        if (i == point) continue;
        if (!isDigit(body[i])) digitsOnly = false;
        else ++digitCount;
      }
      if (point != std::string_view::npos && body.find(dp_, point + 1) != std::string_view::npos) digitsOnly = false;
      if (digitsOnly && digitCount > 0) {
        std::string ip(body.substr(0, point == std::string_view::npos ? body.size() : point));
        std::string fp = point == std::string_view::npos ? std::string() : std::string(body.substr(point + 1));
        // r is the count of fraction digits plus one, rounded up to even; the digits are
        // zero-filled to ip.size() + r and padded on the left to an even count. "12.5" emits count
        // 4, r 2 and bytes 12h 50h. "-7" emits count 3, r 0, E0h and 07h.
        size_t r = point == std::string_view::npos ? 0 : fp.size() + 1;
        if (r % 2) ++r;
        if (ip.size() > 30 || r > 10) formatError();
        std::string digits = ip + fp;
        digits.resize(ip.size() + r, '0');
        if (digits.size() % 2) digits.insert(digits.begin(), '0');
        size_t count = ip.size() + r;
        emit(runfile::tag::kExprNumber);
        emit(static_cast<uint8_t>(count + (negative ? 2 : 0)));
        emit(static_cast<uint8_t>(r));
        if (negative) emit(0xE0);
        for (size_t i = 0; i + 1 < digits.size() + 1; i += 2) {
          emit(static_cast<uint8_t>(((digits[i] - '0') << 4) | (digits[i + 1] - '0')));
        }
      } else {
        pos_ = q;
        size_t saveEnd = end_;
        end_ = opEnd;
        try {
          fieldRef();
        } catch (...) {
          end_ = saveEnd;
          throw;
        }
        end_ = saveEnd;
        const FieldEntry* e = lastField();
        if (e && e->typeCode == runfile::type::kRecordNumber) {
          fail("you cannot use a record number type in an expression");
        }
        // If fieldRef stopped before the operand's end (at a separator, say), the operand is
        // malformed.
        if (pos_ < opEnd) {
          pos_ = opEnd;
          formatError();
        }
      }
    }
    pos_ = opEnd;
    int closes = 0;
    for (;;) {
      skipBlanks();
      if (pos_ < end_ && line_[pos_] == ')') {
        ++closes;
        ++pos_;
      } else {
        break;
      }
    }
    for (int i = 0; i < closes; ++i) emit(runfile::tag::kCloseGroup);
    emittedClose += closes;
    skipBlanks();
    size_t opIndex = pos_ < end_ ? std::string_view("+-*/^&").find(line_[pos_]) : std::string_view::npos;
    if (opIndex != std::string_view::npos) {
      emit(static_cast<uint8_t>(opIndex + 1));
      ++pos_;
      continue;
    }
    break;
  }
  // Every group must close inside the expression, or the engine could not find its end.
  if (emittedOpen != emittedClose || pos_ != end_) {
    tokStart_ = start;
    pos_ = end_;
    fail("parentheses are unbalanced in expression");
  }
  // The scan resumes after the closing ")", with the full line end back in place.
  end_ = limit;
  pos_ = stop;
}

uint8_t Job::yesNo(uint8_t dflt) {
  std::optional<std::string> tok = cutToken();
  if (!tok) return dflt;
  char c = (*tok)[0];
  // Only the first character of the token counts: "YES" and "Y" are both 1.
  if (c == 'Y') return 1;
  if (c == 'N') return 0;
  formatError();
}

uint8_t Job::letter(std::string_view allowed, char dflt) {
  std::optional<std::string> tok = cutToken();
  if (!tok) {
    // A dflt of 0 makes the letter required.
    if (dflt == 0) formatError();
    return static_cast<uint8_t>(dflt);
  }
  char c = (*tok)[0];
  if (allowed.find(c) == std::string_view::npos) formatError();
  return static_cast<uint8_t>(c);
}

uint8_t Job::smallNumber(bool required, unsigned dflt, unsigned lo, unsigned hi) {
  std::optional<std::string> tok = cutToken();
  if (!tok) {
    if (required) formatError();
    return static_cast<uint8_t>(dflt);
  }
  std::string t = *tok;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  // At most three digits after trailing blanks are trimmed, so stoul cannot overflow, and the
  // value must lie within lo..hi.
  if (t.empty() || t.size() > 3 || !std::all_of(t.begin(), t.end(), isDigit)) formatError();
  unsigned v = static_cast<unsigned>(std::stoul(t));
  if (v < lo || v > hi) formatError();
  return static_cast<uint8_t>(v);
}

uint8_t Job::relationWord(std::string_view w) {
  if (w.empty()) formatError();
  // Only the first two characters count: "<=", "<>", "<", "=>" and "=" map as written, and any
  // word starting with ">" gives greater.
  char a = w[0], b = w.size() > 1 ? w[1] : ' ';
  if (a == '<') {
    if (b == '=') return runfile::relation::kLessEqual;
    if (b == '>') return runfile::relation::kNotEqual;
    return runfile::relation::kLess;
  }
  if (a == '=') return b == '>' ? runfile::relation::kGreaterEqual : runfile::relation::kEqual;
  if (a == '>') return runfile::relation::kGreater;
  formatError();
}

}  // namespace kwx::compiler

// One statement compiler per keyword: the statement code, then the operands in source
// order in the forms of operands.cpp, with each statement's defaults and checks.
#include <algorithm>

#include "compiler/job.h"

namespace kwx::compiler {

using runfile::numberOf;

namespace {

// Accepts only ASCII 0 to 9, so when used with std::all_of a sign, a blank or any other character
// makes a token invalid.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Strips trailing blanks and tabs only; leading ones stay, so a token such as " 5" still fails the
// digit checks that follow.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

// Compiles an assignment from its form letter; the target starts at targetStart and the operands
// at operandsStart. A letter not listed is a format error, and the keyword code is emitted before
// the target field.
void Job::compileAssignment(char letter, size_t targetStart, size_t operandsStart) {
  unsigned number = numberOf("=");
  switch (letter) {
    case ' ': number = numberOf("="); break;
    case 'L': number = numberOf("=L"); break;
    case 'M': number = numberOf("=M"); break;
    case 'R': number = numberOf("=R"); break;
    case 'D': number = numberOf("=D"); break;
    case 'T': number = numberOf("=T"); break;
    case 'N': number = numberOf("=N"); break;
    case 'G': number = numberOf("=G"); break;
    case 'X': number = numberOf("=X"); break;
    case 'S': number = numberOf("=S"); break;
    default: formatError();
  }
  const KeywordInfo* kw = keywordByNumber(number);
  emit(kw->code);
  pos_ = targetStart;
  // end_ is narrowed to the target's blank so fieldRef cannot read into the operands, and it must
  // be put back to limit on every path.
  size_t limit = end_;
  // The target is the first word: it ends at its blank.
  size_t blank = line_.find(' ', targetStart);
  end_ = std::min(blank == std::string::npos ? end_ : blank, limit);
  // If fieldRef throws, the full bound is restored before rethrowing, so the caller still sees the
  // whole line.
  try {
    fieldRef();
  } catch (...) {
    end_ = limit;
    throw;
  }
  end_ = limit;
  // Statement numbers 8, 10 and 11 require the target just compiled to be numeric, with a type
  // code of at most 9 and a size of 8.
  if (number == 8 || number == 10 || number == 11) {
    const FieldEntry* e = lastField();
    if (!e || !runfile::type::isNumeric(e->typeCode) || e->typeCode > 9 || e->size != 8) {
      fail("field must be of numeric type and 8 chrs");
    }
  }
  // Operands resume at operandsStart, capped at end_, so a target that reaches the line end leaves
  // nothing more to read.
  pos_ = std::min(operandsStart, end_);
  // compileStatement emits the code and the target for the numbered form; here both are
  // done, so the operands follow directly.
  switch (number) {
    case numberOf("="): expression(); break;
    case numberOf("=L"):
      operand();
      fieldRef();
      operand();
      operand();
      operand();
      break;
    case numberOf("=M"):
      fieldRef();
      operand();
      operand();
      operand();
      break;
    case numberOf("=R"):
    case numberOf("=T"):
    case numberOf("=N"): {
      fileOrField();
      // The target is a file or a field, followed by G, P or S with G as the default; S is emitted
      // as P, so those two compile alike.
      uint8_t l = this->letter("GPS", 'G');
      emit(l == 'S' ? 'P' : l);
      break;
    }
    case numberOf("=D"):
    case numberOf("=X"): fieldTyped('d'); break;
    case numberOf("=G"):
      // =G needs its operand; an omitted one is a format error.
      if (operand() == OperandKind::Omitted) formatError();
      break;
    case numberOf("=S"):
      emit(this->letter("AD", 'A'));
      fieldRef();
      break;
  }
}

// Tokens are read by position: every cutToken call uses up one slot, so the decimals slot is
// consumed even for types that ignore it, and the count keeps its place.
void Job::define() {
  // DEFINE name~type~size~decimals~count: a memory field.
  std::optional<std::string> name = cutToken();
  if (!name) formatError();
  // The name is trimmed on the right and cut to 15 characters, then padded back to exactly 15, so
  // TOTAL is stored followed by ten blanks.
  std::string n = trimRight(*name).substr(0, 15);
  std::optional<std::string> typeTok = cutToken();
  if (!typeTok) fail("field type must be A, N, or D");
  char t = (*typeTok)[0];
  // Only the token's first character is checked, and it must be one of A, D, T, N, O, R or S; the
  // rest of the token is ignored.
  if (std::string_view("ADTNORS").find(t) == std::string_view::npos) fail("field type must be A, N, or D");
  FieldEntry e;
  e.name = n;
  e.name.resize(15, ' ');
  e.flag = ' ';
  unsigned size = 0;
  // R fields take a file name instead of a size and always occupy 8.
  if (t == 'R') {
    e.schema = fileName(false);
    size = 8;
  } else {
    std::optional<std::string> sizeTok = cutToken();
    // A size token of one to three digits is parsed; only D, T and S may omit it, and any size
    // they give is replaced just below: D becomes 10, S and T become 8.
    if (sizeTok) {
      std::string s = trimRight(*sizeTok);
      if (s.empty() || s.size() > 3 || !std::all_of(s.begin(), s.end(), isDigit)) formatError();
      size = static_cast<unsigned>(std::stoul(s));
    } else if (t != 'D' && t != 'T' && t != 'S') {
      formatError();
    }
    if (t == 'D') size = 10;
    if (t == 'S' || t == 'T') size = 8;
    // The final size must be 1 to 255 so that it fits the one-byte size field.
    if (size == 0 || size > 255) formatError();
  }
  unsigned decimals = 0;
  std::optional<std::string> decTok = cutToken();
  // Decimals apply only to N. An odd digit is rounded up to even, and 9, rounded up to 10, is
  // capped at 8. So 3 gives 4 and 9 gives 8.
  if (t == 'N' && decTok) {
    std::string d = trimRight(*decTok);
    if (d.size() != 1 || !isDigit(d[0])) formatError();
    decimals = static_cast<unsigned>(d[0] - '0');
    if (decimals % 2) ++decimals;
    if (decimals >= 10) decimals = 8;
  }
  unsigned count = 0;
  std::optional<std::string> countTok = cutToken();
  // The count has at most three digits and is at most 254, so the stored count + 1 still fits a
  // byte.
  if (countTok) {
    std::string c = trimRight(*countTok);
    if (c.empty() || c.size() > 3 || !std::all_of(c.begin(), c.end(), isDigit)) formatError();
    count = static_cast<unsigned>(std::stoul(c));
    if (count > 254) formatError();
  }
  switch (t) {
    case 'A':
    case 'O': e.typeCode = runfile::type::kAlpha; break;
    case 'D': e.typeCode = runfile::type::kDate; break;
    case 'T': e.typeCode = runfile::type::kTime; break;
    case 'S': e.typeCode = runfile::type::kShortDate; break;
    case 'R': e.typeCode = runfile::type::kRecordNumber; break;
    // A numeric field's type code is 1 plus its decimals, so 0, 2, 4, 6 and 8 decimals give codes
    // 1, 3, 5, 7 and 9. This matches the check against 9 in compileAssignment.
    case 'N': e.typeCode = static_cast<uint8_t>(1 + decimals); break;
  }
  e.size = static_cast<uint8_t>(size);
  e.position = nextFree_;
  e.keyNumber = 0;
  // arrayCount stores count + 1, while the storage advance treats a count of 0 or 1 as one
  // element. A count of 3 reserves three elements and stores 4.
  e.arrayCount = static_cast<uint8_t>(count + 1);
  unsigned advance = storageLength(e.typeCode, size) * std::max(count, 1u);
  // O fields take no storage. They skip the 0xFFFF bound, take the current nextFree_ as their
  // position and do not advance it, so they share that offset with the next field defined.
  if (t != 'O' && size_t{nextFree_} + advance > 0xFFFF) formatError();
  // Every check comes before the append, so a define that fails leaves fields_ and nextFree_
  // unchanged.
  if (fields_.size() >= runfile::kMaxFields) fail("TOO MANY DIFFERENT FIELDS HAVE BEEN SPECIFIED");
  fields_.push_back(e);
  if (t != 'O') nextFree_ = static_cast<uint16_t>(nextFree_ + advance);
}

// Rejects a keyword whose code is 0 and sends the numbered assignment forms to compileAssignment.
// For any other keyword it emits the code and then the operands in the order each case reads them;
// a keyword with no case is a format error.
void Job::compileStatement(const KeywordInfo& kw) {
  if (kw.code == 0) formatError();
  // The numbers from = through =X, plus =S, are the assignment forms. Indexing kLetters relies on
  // = through =X being consecutive in the order the string lists them.
  if (kw.number >= numberOf("=") && (kw.number <= numberOf("=X") || kw.number == numberOf("=S"))) {
    // Numbered-form assignment: the target is the first operand.
    static const char kLetters[] = " LMRDTNGX";
    char letter = kw.number == numberOf("=S") ? 'S' : kLetters[kw.number - numberOf("=")];
    // Skips blanks and separators to reach the target word, then stops at the next separator or
    // blank; that stop is where the operands begin.
    size_t start = pos_;
    while (start < end_ && (line_[start] == ' ' || isSep(line_[start]))) ++start;
    size_t stop = start;
    while (stop < end_ && !isSep(line_[stop]) && line_[stop] != ' ') ++stop;
    compileAssignment(letter, start, stop);
    return;
  }
  emit(kw.code);
  switch (kw.number) {
    case numberOf("ENTER"): {
      fieldRef();
      const FieldEntry* e = lastField();
      // The flag defaults to 1 when the field's own flag is Y. A later token starting with Y
      // forces it to 1.
      uint8_t dictFlag = e && e->flag == 'Y' ? 1 : 0;
      OperandKind k = operand();
      // The second operand may not be a number or a single character.
      if (k == OperandKind::Number || k == OperandKind::Char) formatError();
      labelRef(false);
      labelRef(false);
      {
        std::optional<std::string> w = cutToken();
        emit(w && (*w)[0] == 'Y' ? 1 : dictFlag);
      }
      emit(yesNo(0));
      emit(yesNo(0));
      operand();
      operand();
      {
        std::optional<std::string> w = cutToken();
        emit(w && (*w)[0] == 'Y' ? 1 : 0);
      }
      break;
    }
    case numberOf("OPEN"):
    case numberOf("OPENV"): {
      if (kw.number == numberOf("OPEN")) {
        std::string name;
        size_t at = pos_;
        // fileName returns a one-based index into files_, and 0 means the name is not in the
        // location file. That file's schema must then resolve to a nonzero handle through
        // addSchema.
        uint8_t file = fileName(false, &name);
        if (file == 0) fail("file not in location file");
        emit(file);
        uint8_t schema = addSchema(files_[file - 1].schema);
        if (schema == 0) fail("SCHEMA NOT USED AS HANDLE");
        emit(schema);
        // A name longer than 8 rewinds to where the name began and cuts it again before
        // formatError, so the error is raised with that name as the current token.
        if (name.size() > 8) {
          pos_ = at;
          cutToken();
          formatError();
        }
        // The name is emitted as exactly 8 bytes, blank-padded, so CUST is followed by four
        // blanks.
        std::string n8 = name;
        n8.resize(8, ' ');
        for (char c : n8) emit(static_cast<uint8_t>(c));
      } else {
        // OPENV reads a field and then a field checked with the type letter s, in place of a file
        // name.
        fieldRef();
        fieldTyped('s');
      }
      // Mode: the letter C (also when omitted) or S, else a text operand naming the suffix.
      size_t save = pos_;
      std::optional<std::string> mode = cutToken();
      std::string m = mode ? trimRight(*mode) : std::string("C");
      if (m == "C" || m == "S") {
        emit(static_cast<uint8_t>(m[0]));
      } else {
        // Any other mode token is rewound and read again as an operand, which may not be a number
        // or a single character.
        pos_ = save;
        OperandKind k = operand();
        if (k == OperandKind::Number || k == OperandKind::Char) formatError();
      }
      std::optional<std::string> lock = cutToken();
      // The lock defaults to 0. It must be one digit from 0 to 2 and is emitted as its value, not
      // its character.
      std::string l = lock ? trimRight(*lock) : std::string("0");
      if (l.size() != 1 || l[0] < '0' || l[0] > '2') formatError();
      emit(static_cast<uint8_t>(l[0] - '0'));
      labelRef(false);
      break;
    }
    case numberOf("OPNO"): {
      // The source is either a quoted constant or a field. A constant runs to its closing quote or
      // to the end of the token, must hold 1 to 39 characters and is uppercased, so "ab1" is
      // emitted as the constant tag, 3, A, B, 1.
      emit(letter("TDF", 'T'));
      size_t save = pos_;
      std::optional<std::string> tok = cutToken();
      if (!tok) formatError();
      if ((*tok)[0] == '"') {
        size_t close = tok->find('"', 1);
        std::string body = tok->substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (body.empty() || body.size() > 39) formatError();
        emit(runfile::tag::kConstant);
        emit(static_cast<uint8_t>(body.size()));
        for (char c : body) emit(static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
      } else {
        pos_ = save;
        fieldRef();
      }
      fieldRef();
      std::optional<std::string> num = cutToken();
      if (!num) formatError();
      std::string n = trimRight(*num);
      // Five digits are allowed so that 99999 parses; the check against 0xFFFF then rejects
      // anything above 65535 before the 16-bit emit.
      if (n.empty() || n.size() > 5 || !std::all_of(n.begin(), n.end(), isDigit)) formatError();
      unsigned long v = std::stoul(n);
      if (v > 0xFFFF) formatError();
      emit16(static_cast<uint16_t>(v));
      break;
    }
    case numberOf("TRIM"):
      fieldTyped('a');
      emit(letter("TL", 'L'));
      break;
    case numberOf("FILL"): {
      fieldTyped('a');
      emit(letter("TL", 'L'));
      std::optional<std::string> tok = cutToken();
      // Only the first character of the fill token is used, and it defaults to an asterisk.
      emit(tok ? static_cast<uint8_t>((*tok)[0]) : static_cast<uint8_t>('*'));
      break;
    }
    case numberOf("JUST"):
      fieldTyped('a');
      emit(letter("RLC", 'C'));
      break;
    case numberOf("UPCASE"):
      fieldRef();
      emit(letter("AQ", 'A'));
      break;
    case numberOf("IF"): {
      operand(!numberedLine_);
      std::string op;
      size_t exprAt = 0;
      // On numbered lines the relation word is its own token. On text lines it is scanned up to a
      // blank, control character or separator. If the word holds a parenthesis it ends there and
      // the expression restarts at the parenthesis, so EQ(A+1) gives the word EQ and an expression
      // read from (A+1).
      if (numberedLine_) {
        std::optional<std::string> tok = cutToken();
        if (!tok) formatError();
        op = trimRight(*tok);
      } else {
        while (pos_ < end_ && (line_[pos_] == ' ' || line_[pos_] == '\t' || isSep(line_[pos_]))) ++pos_;
        tokStart_ = pos_;
        size_t s = pos_;
        while (pos_ < end_ && line_[pos_] != ' ' && static_cast<uint8_t>(line_[pos_]) >= 0x20 && !isSep(line_[pos_])) {
          ++pos_;
        }
        op = line_.substr(s, pos_ - s);
        size_t paren = op.find('(');
        if (paren != std::string::npos) {
          exprAt = s + paren;
          op.resize(paren);
        }
      }
      emit(relationWord(op));
      // exprAt stays 0 when no parenthesis was found, and pos_ is then left just after the word.
      if (exprAt) pos_ = exprAt;
      expression();
      uint8_t act = 0;
      // Action codes run from 1 to 6. Numbered lines use only the first letter: G, S, D, R, E or
      // T.
      if (numberedLine_) {
        std::optional<std::string> tok = cutToken();
        if (!tok) formatError();
        switch ((*tok)[0]) {
          case 'G': act = 1; break;
          case 'S': act = 2; break;
          case 'D': act = 3; break;
          case 'R': act = 4; break;
          case 'E': act = 5; break;
          case 'T': act = 6; break;
          default: formatError();
        }
      } else {
        while (pos_ < end_ && (line_[pos_] == ' ' || line_[pos_] == '\t' || isSep(line_[pos_]))) ++pos_;
        tokStart_ = pos_;
        size_t s = pos_;
        while (pos_ < end_ && line_[pos_] != ' ' && static_cast<uint8_t>(line_[pos_]) >= 0x20 && !isSep(line_[pos_])) {
          ++pos_;
        }
        std::string w = line_.substr(s, pos_ - s);
        // Text lines use the first letter, and for G and R also the third letter: GOSUB gives 2
        // and GOTO 1, REENT gives 4 and RET 5.
        char a = w.empty() ? ' ' : w[0];
        char third = w.size() > 2 ? w[2] : ' ';
        if (a == 'G') act = third == 'S' ? 2 : 1;
        else if (a == 'D') act = 3;
        else if (a == 'R') act = third == 'E' ? 4 : 5;
        else if (a == 'T') act = 6;
        else formatError();
      }
      emit(act);
      // Only actions 1 and 2 take a label; action 6 compiles a further statement in its place.
      if (act == 1 || act == 2) {
        labelRef(true);
      } else if (act == 6) {
        if (numberedLine_) {
          // A numbered line takes the next source line as the inner statement. line_bytes_ is
          // copied before prepare and put back after it, so the IF's bytes stay in place while the
          // new line becomes line_.
          std::string raw;
          if (!readLine(raw)) formatError();
          std::vector<uint8_t> keep = line_bytes_;
          prepare(raw);
          line_bytes_ = keep;
          if (!isNumberedForm(line_)) formatError();
          // The keyword number comes from the first three columns, and a non-digit in the second
          // or third column counts as 0. So 045 gives 45, and 12 followed by a blank gives 120.
          // Operands then start at offset 4.
          unsigned n = (line_[0] - '0') * 100 + (isDigit(line_[1]) ? line_[1] - '0' : 0) * 10 +
                       (isDigit(line_[2]) ? line_[2] - '0' : 0);
          const KeywordInfo* inner = keywordByNumber(n);
          pos_ = std::min<size_t>(4, end_);
          tokStart_ = 0;
          if (!inner || inner->code == 0) formatError();
          // The inner statement is compiled by a recursive call, so its bytes follow the action
          // byte.
          compileStatement(*inner);
        } else {
          skipBlanks();
          if (atEnd()) formatError();
          // Text lines compile the rest of the same line as the inner statement.
          compileTextStatementAt(pos_, true);
        }
      }
      break;
    }
    case numberOf("IFDUP"):
    case numberOf("IFNA"):
    case numberOf("IFCR"): {
      // IFDUP reads a field and IFNA a file before the shared action letter, while IFCR reads
      // neither. Action D takes no label.
      if (kw.number == numberOf("IFDUP")) fieldRef();
      if (kw.number == numberOf("IFNA")) fileName();
      uint8_t l = letter("GSD", 'G');
      emit(l);
      if (l != 'D') labelRef(true);
      break;
    }
    case numberOf("GOTO"):
    case numberOf("GOSUB"):
      labelRef(true);
      break;
    case numberOf("ON"): {
      fieldTyped('n');
      emit(letter("GS", 'G'));
      unsigned n = 0;
      // Labels are read until the tokens run out, which is accepted only at the line end or before
      // a closing parenthesis. Each token found is rewound and read by labelRef.
      for (;;) {
        size_t save = pos_;
        std::optional<std::string> tok = cutToken();
        if (!tok) {
          if (atEnd() || cur() == ')') break;
          formatError();
        }
        pos_ = save;
        labelRef(true);
        if (++n > 255) formatError();
      }
      // At least one and at most 255 labels are allowed, and the count is emitted after them.
      if (n == 0) formatError();
      emit(static_cast<uint8_t>(n));
      break;
    }
    case numberOf("SAVE"):
    case numberOf("DEL"):
      fileOrField();
      // The first flag is read with yesNo(1). The second is read with yesNo(1) for SAVE and
      // yesNo(0) for DEL.
      emit(yesNo(1));
      emit(yesNo(kw.number == numberOf("SAVE") ? 1 : 0));
      labelRef(false);
      break;
    case numberOf("CLR"):
      fileOrField();
      emit(letter("BR", 'B'));
      break;
    case numberOf("FIND"): {
      uint8_t m = letter("MGBENPR", 'M');
      emit(m);
      // Modes N and P take a file. The others take a field that must have a nonzero key number,
      // and mode R reads a second field.
      if (m == 'N' || m == 'P') {
        fileName();
      } else {
        fieldRef(true);
        const FieldEntry* e = lastField();
        if (!e || e->keyNumber == 0) fail("FIELD IS NOT A KEY");
        if (m == 'R') fieldRef(true);
      }
      labelRef(false);
      break;
    }
    case numberOf("RDREC"):
    case numberOf("WTREC"):
      labelRef(false);
      break;
    case numberOf("PFLD"): {
      size_t save = pos_;
      // An empty operand slot emits a single 0 instead of an operand.
      if (!cutToken()) {
        emit(0);
      } else {
        pos_ = save;
        operand();
      }
      break;
    }
    case numberOf("PMSG"): {
      // Each item first skips blanks, tabs and opening parentheses, then is read as %number,
      // @switch, quoted text or field; a separator there is a format error.
      for (;;) {
        while (pos_ < end_ && (line_[pos_] == ' ' || line_[pos_] == '\t' || line_[pos_] == '(')) ++pos_;
        tokStart_ = pos_;
        if (atEnd()) formatError();
        char c = cur();
        if (c == '%') {
          // %n emits the character tag and the low byte of n, which is accumulated under a 16-bit
          // mask: %27 gives 27 and %300 gives 44.
          size_t s = ++pos_;
          while (pos_ < end_ && isDigit(line_[pos_])) ++pos_;
          unsigned v = 0;
          for (size_t i = s; i < pos_; ++i) v = (v * 10 + static_cast<unsigned>(line_[i] - '0')) & 0xFFFF;
          emit(runfile::tag::kChar);
          emit(static_cast<uint8_t>(v & 0xFF));
        } else if (c == '@') {
          ++pos_;
          char l = cur();
          if (pos_ < end_) ++pos_;
          emit(runfile::tag::kPmsgSwitch);
          // @F and @N both emit F, @B and @H both emit B, and @R emits R. @C needs at least one
          // digit and emits C with the low byte of that number.
          if (l == 'F' || l == 'N') {
            emit('F');
          } else if (l == 'B' || l == 'H') {
            emit('B');
          } else if (l == 'R') {
            emit('R');
          } else if (l == 'C') {
            size_t s = pos_;
            while (pos_ < end_ && isDigit(line_[pos_])) ++pos_;
            if (pos_ == s) formatError();
            unsigned v = 0;
            for (size_t i = s; i < pos_; ++i) v = (v * 10 + static_cast<unsigned>(line_[i] - '0')) & 0xFFFF;
            emit('C');
            emit(static_cast<uint8_t>(v & 0xFF));
          } else {
            formatError();
          }
        } else if (c == '"') {
          // Quoted text runs to the closing quote or to end_, so an unclosed quote takes the rest
          // of the line. It is emitted as the constant tag, length, bytes and a terminating 0.
          size_t close = line_.find('"', pos_ + 1);
          size_t stop = (close == std::string::npos || close >= end_) ? end_ : close;
          std::string body = line_.substr(pos_ + 1, stop - pos_ - 1);
          pos_ = std::min(stop + 1, end_);
          emit(runfile::tag::kConstant);
          emit(static_cast<uint8_t>(body.size()));
          for (char ch : body) emit(static_cast<uint8_t>(ch));
          emit(0);
        } else if (isSep(c)) {
          formatError();
        } else {
          fieldRef();
        }
        // A semicolon joins another item after kPmsgNext. Otherwise the list ends with two
        // kPmsgEnd bytes, and the trailing operands and flags follow.
        skipBlanks();
        if (pos_ < end_ && line_[pos_] == ';') {
          ++pos_;
          emit(runfile::tag::kPmsgNext);
          continue;
        }
        emit(runfile::tag::kPmsgEnd);
        emit(runfile::tag::kPmsgEnd);
        break;
      }
      operand();
      operand();
      emit(yesNo(0));
      emit(yesNo(0));
      emit(letter("DSP", 'D'));
      operand();
      break;
    }
    case numberOf("PFMT"):
      operand();
      operand();
      operand();
      emit(yesNo(0));
      emit(yesNo(0));
      emit(letter("DSP", 'D'));
      break;
    case numberOf("PSET"):
      emit(smallNumber(true, 0, 1, 255));
      emit(smallNumber(true, 0, 1, 255));
      emit(smallNumber(true, 0, 1, 255));
      break;
    case numberOf("PVERT"):
    case numberOf("PBLNK"):
      emit(smallNumber(true, 0, 1, 255));
      break;
    case numberOf("PON"): {
      // The letter is read with 0 passed as its default, and D must be followed by an operand.
      uint8_t l = letter("ASPD", 0);
      emit(l);
      if (l == 'D') {
        if (operand() == OperandKind::Omitted) formatError();
      }
      break;
    }
    case numberOf("PCHR"):
      emit(letter("SPD", 'D'));
      emit(smallNumber(true, 0, 1, 20));
      break;
    case numberOf("PBOX"):
      operand();
      operand();
      operand();
      operand();
      emit(yesNo(0));
      break;
    case numberOf("TRAP"): {
      std::optional<std::string> key = cutToken();
      if (!key) formatError();
      // The key's first character is looked up in kKeys and emitted as its one-based position, so
      // S gives 1 and D gives 2; a character not in the string is a format error.
      static constexpr std::string_view kKeys = "SDCFQRJHLUOBNP456WXY7913I0.AZTKE%";
      size_t slot = kKeys.find((*key)[0]);
      if (slot == std::string_view::npos) formatError();
      emit(static_cast<uint8_t>(slot + 1));
      uint8_t a = letter("DIGS", 0);
      emit(a);
      // G and S require a label; the other actions take one only when a token follows.
      if (a == 'G' || a == 'S') {
        labelRef(true);
      } else {
        size_t save = pos_;
        if (cutToken()) {
          pos_ = save;
          labelRef(true);
        }
      }
      break;
    }
    case numberOf("RUN"):
    case numberOf("DOS"):
    case numberOf("SSPCF"):
    case numberOf("SAVES"):
    case numberOf("REDSP"):
      operand();
      break;
    case numberOf("SCRN"):
      emit(letter("ULR", 'U'));
      break;
    case numberOf("FOR"): {
      fieldRef();
      // Each of the three values is either a field or a number of at most four characters, sign
      // included. Numbers are zero-padded to four digits and packed two digits per byte, and a
      // minus sign sets the first byte's high nibble to E: 250 gives 02 50, and -12 gives E0 12.
      for (int i = 0; i < 3; ++i) {
        size_t save = pos_;
        std::optional<std::string> tok = cutToken();
        if (!tok) formatError();
        std::string t = trimRight(*tok);
        if (!t.empty() && (isDigit(t[0]) || t[0] == '-')) {
          bool negative = t[0] == '-';
          std::string digits = negative ? t.substr(1) : t;
          if (t.size() > 4 || digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) formatError();
          digits.insert(0, 4 - digits.size(), '0');
          uint8_t hi = static_cast<uint8_t>(((digits[0] - '0') << 4) | (digits[1] - '0'));
          uint8_t lo = static_cast<uint8_t>(((digits[2] - '0') << 4) | (digits[3] - '0'));
          if (negative) hi = static_cast<uint8_t>(0xE0 | (hi & 0x0F));
          emit(runfile::tag::kConstant);
          emit(hi);
          emit(lo);
        } else {
          pos_ = save;
          fieldRef();
        }
      }
      break;
    }
    case numberOf("WHILE"): {
      fieldRef();
      std::string op;
      if (numberedLine_) {
        std::optional<std::string> tok = cutToken();
        if (!tok) formatError();
        op = trimRight(*tok);
      } else {
        while (pos_ < end_ && (line_[pos_] == ' ' || line_[pos_] == '\t' || isSep(line_[pos_]))) ++pos_;
        tokStart_ = pos_;
        size_t s = pos_;
        // Here the relation word also stops at an opening parenthesis. Stopping on anything other
        // than a blank, a parenthesis or a separator, such as a control character, is a format
        // error.
        while (pos_ < end_ && line_[pos_] != ' ' && line_[pos_] != '(' && static_cast<uint8_t>(line_[pos_]) >= 0x20 &&
               !isSep(line_[pos_])) {
          ++pos_;
        }
        op = line_.substr(s, pos_ - s);
        if (pos_ < end_ && line_[pos_] != ' ' && line_[pos_] != '(' && !isSep(line_[pos_])) formatError();
      }
      emit(relationWord(op));
      expression();
      // A 0 byte follows the expression.
      emit(0);
      break;
    }
    case numberOf("LCTR"):
    case numberOf("LNUM"):
    case numberOf("FGOTO"):
    case numberOf("PWHR"):
      fieldRef();
      break;
    case numberOf("MOUNT"): {
      std::optional<std::string> tok = cutToken();
      if (!tok) formatError();
      // The screen name is blank-padded or cut to 10 characters and matched against formats_. The
      // first match supplies the 16-bit first block and the block count.
      std::string name = *tok;
      name.resize(10, ' ');
      name = name.substr(0, 10);
      const FormatEntry* f = nullptr;
      for (const FormatEntry& e : formats_) {
        if (e.name == name) {
          f = &e;
          break;
        }
      }
      if (!f) fail("SCREEN NOT FOUND");
      emit16(f->firstBlock);
      emit(f->blockCount);
      uint8_t k = letter("SRT", 'S');
      emit(k);
      // Only R reads a further letter, and its D form requires an operand.
      if (k == 'R') {
        uint8_t d = letter("ASPD", 0);
        emit(d);
        if (d == 'D') {
          if (operand() == OperandKind::Omitted) formatError();
        }
      }
      break;
    }
    case numberOf("{"):
      // Braces emit a nesting level. An open emits the current level and then raises it, stopping
      // at 255; a close lowers it and then emits. So a matching pair opened at level 1 emits 1 and
      // 1.
      emit(static_cast<uint8_t>(braceLevel_));
      if (braceLevel_ < 255) ++braceLevel_;
      break;
    case numberOf("}"):
      // A close at level 1 or below has no open to match, so the line bytes and token start are
      // cleared before failing.
      if (braceLevel_ <= 1) {
        line_bytes_.clear();
        tokStart_ = 0;
        fail("you have placed a close brace before an open");
      }
      --braceLevel_;
      emit(static_cast<uint8_t>(braceLevel_));
      break;
    case numberOf("ELSE"):
      emit(static_cast<uint8_t>(braceLevel_));
      break;
    case numberOf("RET"):
    case numberOf("PTOF"):
    case numberOf("CLRSCR"):
    case numberOf("BKG"):
    case numberOf("FRG"):
    case numberOf("BELL"):
    case numberOf("REENT"):
    case numberOf("REV"):
    case numberOf("POPS"):
    case numberOf("PRTSC"):
    case numberOf("ULKALL"):
      break;  // no operands
    case numberOf("BREAK"):
    case numberOf("END"):
      // BREAK and END set symbols_ and emit no operands.
      symbols_ = true;
      break;
    case numberOf("CLOSE"):
      fileName();
      break;
    case numberOf("CLSO"): {
      std::optional<std::string> w = cutToken();
      emit(w && (*w)[0] == 'Y' ? 1 : 0);
      break;
    }
    case numberOf("CLRLNE"):
      operand();
      operand();
      break;
    case numberOf("FORMAT"): {
      fieldTyped('n');
      size_t save = pos_;
      // The alphanumeric field is optional; when it is absent a 0 byte fills its slot.
      if (cutToken()) {
        pos_ = save;
        fieldTyped('a');
      } else {
        emit(0);
      }
      emit(letter("YN", 'N'));
      emit(letter("YN", 'N'));
      emit(letter("LTPCA", 'L'));
      break;
    }
    case numberOf("SETACT"): {
      std::optional<std::string> s = cutToken();
      if (!s) formatError();
      std::string n = trimRight(*s);
      // The schema name is registered through addSchema, and the returned handle is emitted before
      // the file name.
      uint8_t schema = addSchema(n);
      emit(schema);
      fileName();
      break;
    }
    case numberOf("CLRMEM"): {
      fieldRef();
      std::optional<std::string> tok = cutToken();
      // The count defaults to 1. A 0 becomes 1, and anything over 254, including any value of more
      // than three digits, becomes 254.
      unsigned v = 1;
      if (tok) {
        std::string t = trimRight(*tok);
        if (t.empty() || !std::all_of(t.begin(), t.end(), isDigit)) formatError();
        v = t.size() > 3 ? 254 : static_cast<unsigned>(std::stoul(t));
        if (v == 0) v = 1;
        if (v > 254) v = 254;
      }
      emit(static_cast<uint8_t>(v));
      break;
    }
    case numberOf("TIME"):
      fieldTyped('t');
      emit(letter("GS", 'G'));
      break;
    case numberOf("DATE"):
      fieldTyped('d');
      emit(letter("GS", 'G'));
      break;
    case numberOf("COLOR"):
      operand();
      operand();
      operand();
      break;
    case numberOf("CO"):
      fieldTyped('a');
      emit(letter("GS", 'G'));
      break;
    case numberOf("EXEC"):
      operand();
      operand();
      break;
    case numberOf("WINDOW"):
    case numberOf("XFER"):
      for (int i = 0; i < (kw.number == numberOf("WINDOW") ? 4 : 5); ++i) operand();
      break;
    case numberOf("MENU"):
      for (int i = 0; i < 5; ++i) operand();
      fieldRef();
      fieldRef();
      operand();
      operand();
      labelRef(false);
      labelRef(false);
      operand();
      emit(letter("NY", 'N'));
      break;
    case numberOf("CURSOR"):
      emit(letter("YN", 'Y'));
      break;
    case numberOf("MID"): {
      fieldRef();
      operand();
      operand();
      size_t save = pos_;
      std::optional<std::string> tok = cutToken();
      if (!tok) formatError();
      pos_ = save;
      OperandKind k = operand();
      // The fourth operand is required and must be text or a field.
      if (k != OperandKind::Text && k != OperandKind::Field) formatError();
      operand();
      operand();
      break;
    }
    case numberOf("SCRCHR"):
      operand();
      operand();
      fieldTyped('a');
      fieldTyped('a');
      emit(letter("GS", 0));
      break;
    case numberOf("COMPRG"): {
      OperandKind k = operand();
      const FieldEntry* e = lastField();
      // A field operand must be alphanumeric, and any other operand that is not text fails.
      if (k == OperandKind::Field ? (!e || e->typeCode != runfile::type::kAlpha) : k != OperandKind::Text) {
        fail("field must be of alphanumeric type");
      }
      std::optional<std::string> r = cutToken();
      // The first character of the next token is emitted as it is, defaulting to A; D takes one
      // more operand.
      uint8_t l = r ? static_cast<uint8_t>((*r)[0]) : static_cast<uint8_t>('A');
      emit(l);
      if (l == 'D') operand();
      break;
    }
    case numberOf("INIFLE"):
    case numberOf("RKYFLE"):
    case numberOf("DELF"):
      fieldTyped('a');
      break;
    case numberOf("SCROLL"):
      for (int i = 0; i < 5; ++i) operand();
      emit(letter("UDRL", 'U'));
      break;
    case numberOf("RENF"):
      fieldTyped('a');
      fieldTyped('a');
      break;
    case numberOf("MEMPTR"):
      for (int i = 0; i < 6; ++i) operand();
      emit(letter("AS", 'A'));
      break;
    case numberOf("MEMSPC"):
      for (int i = 0; i < 4; ++i) operand();
      emit(this->letter("AD", 'A'));
      break;
    case numberOf("WRAP"):
      emit(smallNumber(false, 0, 0, 255));
      break;
    case numberOf("FORCE"):
      emit(letter("NY", 'N'));
      break;
    case numberOf("DISPM"):
      emit(smallNumber(true, 0, 1, 4));
      for (int i = 0; i < 7; ++i) operand();
      break;
    case numberOf("DISPF"):
      fieldRef();
      for (int i = 0; i < 5; ++i) operand();
      break;
    case numberOf("BIN"):
      fieldRef();
      fieldRef();
      emit(letter("AN", 0));
      break;
    case numberOf("FINDV"):
      fieldTyped('s');
      fieldTyped('s');
      fieldRef();
      operand();
      labelRef(false);
      break;
    case numberOf("CLOSEV"):
      fieldTyped('s');
      break;
    case numberOf("FILLMEM"):
      for (int i = 0; i < 4; ++i) operand();
      break;
    case numberOf("REDEF"):
      fieldRef();
      for (int i = 0; i < 6; ++i) operand();
      break;
    case numberOf("FNSRCH"):
      fieldRef();
      emit(letter("FN", 'F'));
      break;
    case numberOf("SORT"): {
      emit(smallNumber(true, 0, 0, 3));
      fieldRef();
      operand();
      // The second number and its operand are optional, but when that slot is empty any token
      // after it is a format error.
      size_t save = pos_;
      std::optional<std::string> d = cutToken();
      if (d) {
        pos_ = save;
        emit(smallNumber(true, 0, 0, 4));
        operand();
      } else {
        size_t save2 = pos_;
        if (cutToken()) {
          pos_ = save2;
          formatError();
        }
      }
      break;
    }
    case numberOf("OFFSET"):
      fieldRef();
      operand();
      break;
    default: formatError();
  }
}

}  // namespace kwx::compiler

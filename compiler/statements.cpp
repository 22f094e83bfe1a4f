// One statement compiler per keyword: the statement code, then the operands in source
// order in the forms of operands.cpp, with each statement's defaults and checks.
#include <algorithm>

#include "compiler/job.h"

namespace kwx::compiler {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

void Job::compileAssignment(char letter, size_t targetStart, size_t operandsStart) {
  unsigned number = 5;
  switch (letter) {
    case ' ': number = 5; break;
    case 'L': number = 6; break;
    case 'M': number = 7; break;
    case 'R': number = 8; break;
    case 'D': number = 9; break;
    case 'T': number = 10; break;
    case 'N': number = 11; break;
    case 'G': number = 12; break;
    case 'X': number = 13; break;
    case 'S': number = 90; break;
    default: formatError();
  }
  const KeywordInfo* kw = keywordByNumber(number);
  emit(kw->code);
  pos_ = targetStart;
  size_t limit = end_;
  // The target is the first word: it ends at its blank.
  size_t blank = line_.find(' ', targetStart);
  end_ = std::min(blank == std::string::npos ? end_ : blank, limit);
  try {
    fieldRef();
  } catch (...) {
    end_ = limit;
    throw;
  }
  end_ = limit;
  if (number == 8 || number == 10 || number == 11) {
    const FieldEntry* e = lastField();
    if (!e || !runfile::type::isNumeric(e->typeCode) || e->typeCode > 9 || e->size != 8) {
      fail("field must be of numeric type and 8 chrs");
    }
  }
  pos_ = std::min(operandsStart, end_);
  // compileStatement emits the code and the target for the numbered form; here both are
  // done, so the operands follow directly.
  switch (number) {
    case 5: expression(); break;
    case 6:
      operand();
      fieldRef();
      operand();
      operand();
      operand();
      break;
    case 7:
      fieldRef();
      operand();
      operand();
      operand();
      break;
    case 8:
    case 10:
    case 11: {
      fileOrField();
      uint8_t l = this->letter("GPS", 'G');
      emit(l == 'S' ? 'P' : l);
      break;
    }
    case 9:
    case 13: fieldTyped('d'); break;
    case 12:
      if (operand() == OperandKind::Omitted) formatError();
      break;
    case 90:
      emit(this->letter("AD", 'A'));
      fieldRef();
      break;
  }
}

void Job::define() {
  // DEFINE name~type~size~decimals~count: a memory field.
  std::optional<std::string> name = cutToken();
  if (!name) formatError();
  std::string n = trimRight(*name).substr(0, 15);
  std::optional<std::string> typeTok = cutToken();
  if (!typeTok) fail("field type must be A, N, or D");
  char t = (*typeTok)[0];
  if (std::string_view("ADTNORS").find(t) == std::string_view::npos) fail("field type must be A, N, or D");
  FieldEntry e;
  e.name = n;
  e.name.resize(15, ' ');
  e.flag = ' ';
  unsigned size = 0;
  if (t == 'R') {
    e.schema = fileName(false);
    size = 8;
  } else {
    std::optional<std::string> sizeTok = cutToken();
    if (sizeTok) {
      std::string s = trimRight(*sizeTok);
      if (s.empty() || s.size() > 3 || !std::all_of(s.begin(), s.end(), isDigit)) formatError();
      size = static_cast<unsigned>(std::stoul(s));
    } else if (t != 'D' && t != 'T' && t != 'S') {
      formatError();
    }
    if (t == 'D') size = 10;
    if (t == 'S' || t == 'T') size = 8;
    if (size == 0 || size > 255) formatError();
  }
  unsigned decimals = 0;
  std::optional<std::string> decTok = cutToken();
  if (t == 'N' && decTok) {
    std::string d = trimRight(*decTok);
    if (d.size() != 1 || !isDigit(d[0])) formatError();
    decimals = static_cast<unsigned>(d[0] - '0');
    if (decimals % 2) ++decimals;
    if (decimals >= 10) decimals = 8;
  }
  unsigned count = 0;
  std::optional<std::string> countTok = cutToken();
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
    case 'N': e.typeCode = static_cast<uint8_t>(1 + decimals); break;
  }
  e.size = static_cast<uint8_t>(size);
  e.position = nextFree_;
  e.keyNumber = 0;
  e.arrayCount = static_cast<uint8_t>(count + 1);
  unsigned advance = storageLength(e.typeCode, size) * std::max(count, 1u);
  if (t != 'O' && size_t{nextFree_} + advance > 0xFFFF) formatError();
  if (fields_.size() >= runfile::kMaxFields) fail("TOO MANY DIFFERENT FIELDS HAVE BEEN SPECIFIED");
  fields_.push_back(e);
  if (t != 'O') nextFree_ = static_cast<uint16_t>(nextFree_ + advance);
}

void Job::compileStatement(const KeywordInfo& kw) {
  if (kw.code == 0) formatError();
  if (kw.number >= 5 && (kw.number <= 13 || kw.number == 90)) {
    // Numbered-form assignment: the target is the first operand.
    static const char kLetters[] = " LMRDTNGX";
    char letter = kw.number == 90 ? 'S' : kLetters[kw.number - 5];
    size_t start = pos_;
    while (start < end_ && (line_[start] == ' ' || isSep(line_[start]))) ++start;
    size_t stop = start;
    while (stop < end_ && !isSep(line_[stop]) && line_[stop] != ' ') ++stop;
    compileAssignment(letter, start, stop);
    return;
  }
  emit(kw.code);
  switch (kw.number) {
    case 2: {  // ENTER
      fieldRef();
      const FieldEntry* e = lastField();
      uint8_t dictFlag = e && e->flag == 'Y' ? 1 : 0;
      OperandKind k = operand();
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
    case 3:    // OPEN
    case 95: {  // OPENV
      if (kw.number == 3) {
        std::string name;
        size_t at = pos_;
        uint8_t file = fileName(false, &name);
        if (file == 0) fail("file not in location file");
        emit(file);
        uint8_t schema = addSchema(files_[file - 1].schema);
        if (schema == 0) fail("SCHEMA NOT USED AS HANDLE");
        emit(schema);
        if (name.size() > 8) {
          pos_ = at;
          cutToken();
          formatError();
        }
        std::string n8 = name;
        n8.resize(8, ' ');
        for (char c : n8) emit(static_cast<uint8_t>(c));
      } else {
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
        pos_ = save;
        OperandKind k = operand();
        if (k == OperandKind::Number || k == OperandKind::Char) formatError();
      }
      std::optional<std::string> lock = cutToken();
      std::string l = lock ? trimRight(*lock) : std::string("0");
      if (l.size() != 1 || l[0] < '0' || l[0] > '2') formatError();
      emit(static_cast<uint8_t>(l[0] - '0'));
      labelRef(false);
      break;
    }
    case 4: {  // OPNO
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
      if (n.empty() || n.size() > 5 || !std::all_of(n.begin(), n.end(), isDigit)) formatError();
      unsigned long v = std::stoul(n);
      if (v > 0xFFFF) formatError();
      emit16(static_cast<uint16_t>(v));
      break;
    }
    case 14:  // TRIM
      fieldTyped('a');
      emit(letter("TL", 'L'));
      break;
    case 15: {  // FILL
      fieldTyped('a');
      emit(letter("TL", 'L'));
      std::optional<std::string> tok = cutToken();
      emit(tok ? static_cast<uint8_t>((*tok)[0]) : static_cast<uint8_t>('*'));
      break;
    }
    case 16:  // JUST
      fieldTyped('a');
      emit(letter("RLC", 'C'));
      break;
    case 17:  // UPCASE
      fieldRef();
      emit(letter("AQ", 'A'));
      break;
    case 18: {  // IF
      operand(!numberedLine_);
      std::string op;
      size_t exprAt = 0;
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
      if (exprAt) pos_ = exprAt;
      expression();
      uint8_t act = 0;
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
        char a = w.empty() ? ' ' : w[0];
        char third = w.size() > 2 ? w[2] : ' ';
        if (a == 'G') act = third == 'S' ? 2 : 1;
        else if (a == 'D') act = 3;
        else if (a == 'R') act = third == 'E' ? 4 : 5;
        else if (a == 'T') act = 6;
        else formatError();
      }
      emit(act);
      if (act == 1 || act == 2) {
        labelRef(true);
      } else if (act == 6) {
        if (numberedLine_) {
          std::string raw;
          if (!readLine(raw)) formatError();
          std::vector<uint8_t> keep = line_bytes_;
          prepare(raw);
          line_bytes_ = keep;
          if (!isNumberedForm(line_)) formatError();
          unsigned n = (line_[0] - '0') * 100 + (isDigit(line_[1]) ? line_[1] - '0' : 0) * 10 +
                       (isDigit(line_[2]) ? line_[2] - '0' : 0);
          const KeywordInfo* inner = keywordByNumber(n);
          pos_ = std::min<size_t>(4, end_);
          tokStart_ = 0;
          if (!inner || inner->code == 0) formatError();
          compileStatement(*inner);
        } else {
          skipBlanks();
          if (atEnd()) formatError();
          compileTextStatementAt(pos_, true);
        }
      }
      break;
    }
    case 19:  // IFDUP
    case 20:  // IFNA
    case 75: {  // IFCR
      if (kw.number == 19) fieldRef();
      if (kw.number == 20) fileName();
      uint8_t l = letter("GSD", 'G');
      emit(l);
      if (l != 'D') labelRef(true);
      break;
    }
    case 21:  // GOTO
    case 22:  // GOSUB
      labelRef(true);
      break;
    case 23: {  // ON
      fieldTyped('n');
      emit(letter("GS", 'G'));
      unsigned n = 0;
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
      if (n == 0) formatError();
      emit(static_cast<uint8_t>(n));
      break;
    }
    case 24:  // SAVE
    case 25:  // DEL
      fileOrField();
      emit(yesNo(1));
      emit(yesNo(kw.number == 24 ? 1 : 0));
      labelRef(false);
      break;
    case 26:  // CLR
      fileOrField();
      emit(letter("BR", 'B'));
      break;
    case 27: {  // FIND
      uint8_t m = letter("MGBENPR", 'M');
      emit(m);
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
    case 28:  // RDREC
    case 29:  // WTREC
      labelRef(false);
      break;
    case 30: {  // PFLD
      size_t save = pos_;
      if (!cutToken()) {
        emit(0);
      } else {
        pos_ = save;
        operand();
      }
      break;
    }
    case 31: {  // PMSG
      for (;;) {
        while (pos_ < end_ && (line_[pos_] == ' ' || line_[pos_] == '\t' || line_[pos_] == '(')) ++pos_;
        tokStart_ = pos_;
        if (atEnd()) formatError();
        char c = cur();
        if (c == '%') {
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
    case 32:  // PFMT
      operand();
      operand();
      operand();
      emit(yesNo(0));
      emit(yesNo(0));
      emit(letter("DSP", 'D'));
      break;
    case 33:  // PSET
      emit(smallNumber(true, 0, 1, 255));
      emit(smallNumber(true, 0, 1, 255));
      emit(smallNumber(true, 0, 1, 255));
      break;
    case 34:  // PVERT
    case 35:  // PBLNK
      emit(smallNumber(true, 0, 1, 255));
      break;
    case 36: {  // PON
      uint8_t l = letter("ASPD", 0);
      emit(l);
      if (l == 'D') {
        if (operand() == OperandKind::Omitted) formatError();
      }
      break;
    }
    case 37:  // PCHR
      emit(letter("SPD", 'D'));
      emit(smallNumber(true, 0, 1, 20));
      break;
    case 38:  // PBOX
      operand();
      operand();
      operand();
      operand();
      emit(yesNo(0));
      break;
    case 39: {  // TRAP
      std::optional<std::string> key = cutToken();
      if (!key) formatError();
      static constexpr std::string_view kKeys = "SDCFQRJHLUOBNP456WXY7913I0.AZTKE%";
      size_t slot = kKeys.find((*key)[0]);
      if (slot == std::string_view::npos) formatError();
      emit(static_cast<uint8_t>(slot + 1));
      uint8_t a = letter("DIGS", 0);
      emit(a);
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
    case 40:  // RUN
    case 91:  // DOS
    case 104:  // SSPCF
    case 67:  // SAVES
    case 68:  // REDSP
      operand();
      break;
    case 41:  // SCRN
      emit(letter("ULR", 'U'));
      break;
    case 42: {  // FOR
      fieldRef();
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
    case 43: {  // WHILE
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
        while (pos_ < end_ && line_[pos_] != ' ' && line_[pos_] != '(' && static_cast<uint8_t>(line_[pos_]) >= 0x20 &&
               !isSep(line_[pos_])) {
          ++pos_;
        }
        op = line_.substr(s, pos_ - s);
        if (pos_ < end_ && line_[pos_] != ' ' && line_[pos_] != '(' && !isSep(line_[pos_])) formatError();
      }
      emit(relationWord(op));
      expression();
      emit(0);
      break;
    }
    case 44:  // LCTR
    case 106:  // LNUM
    case 107:  // FGOTO
    case 109:  // PWHR
      fieldRef();
      break;
    case 45: {  // MOUNT
      std::optional<std::string> tok = cutToken();
      if (!tok) formatError();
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
      if (k == 'R') {
        uint8_t d = letter("ASPD", 0);
        emit(d);
        if (d == 'D') {
          if (operand() == OperandKind::Omitted) formatError();
        }
      }
      break;
    }
    case 47:  // {
      emit(static_cast<uint8_t>(braceLevel_));
      if (braceLevel_ < 255) ++braceLevel_;
      break;
    case 48:  // }
      if (braceLevel_ <= 1) {
        line_bytes_.clear();
        tokStart_ = 0;
        fail("you have placed a close brace before an open");
      }
      --braceLevel_;
      emit(static_cast<uint8_t>(braceLevel_));
      break;
    case 49:  // ELSE
      emit(static_cast<uint8_t>(braceLevel_));
      break;
    case 50: case 52: case 54: case 55: case 56: case 58: case 61: case 65: case 86:
    case 100: case 103:
      break;  // no operands
    case 85:  // BREAK
    case 87:  // END
      symbols_ = true;
      break;
    case 51:  // CLOSE
      fileName();
      break;
    case 53: {  // CLSO
      std::optional<std::string> w = cutToken();
      emit(w && (*w)[0] == 'Y' ? 1 : 0);
      break;
    }
    case 57:  // CLRLNE
      operand();
      operand();
      break;
    case 59: {  // FORMAT
      fieldTyped('n');
      size_t save = pos_;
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
    case 60: {  // SETACT
      std::optional<std::string> s = cutToken();
      if (!s) formatError();
      std::string n = trimRight(*s);
      uint8_t schema = addSchema(n);
      emit(schema);
      fileName();
      break;
    }
    case 62: {  // CLRMEM
      fieldRef();
      std::optional<std::string> tok = cutToken();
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
    case 63:  // TIME
      fieldTyped('t');
      emit(letter("GS", 'G'));
      break;
    case 64:  // DATE
      fieldTyped('d');
      emit(letter("GS", 'G'));
      break;
    case 66:  // COLOR
      operand();
      operand();
      operand();
      break;
    case 69:  // CO
      fieldTyped('a');
      emit(letter("GS", 'G'));
      break;
    case 70:  // EXEC
      operand();
      operand();
      break;
    case 71:  // WINDOW
    case 101:  // XFER
      for (int i = 0; i < (kw.number == 71 ? 4 : 5); ++i) operand();
      break;
    case 72:  // MENU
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
    case 73:  // CURSOR
      emit(letter("YN", 'Y'));
      break;
    case 74: {  // MID
      fieldRef();
      operand();
      operand();
      size_t save = pos_;
      std::optional<std::string> tok = cutToken();
      if (!tok) formatError();
      pos_ = save;
      OperandKind k = operand();
      if (k != OperandKind::Text && k != OperandKind::Field) formatError();
      operand();
      operand();
      break;
    }
    case 76:  // SCRCHR
      operand();
      operand();
      fieldTyped('a');
      fieldTyped('a');
      emit(letter("GS", 0));
      break;
    case 77: {  // COMPRG
      OperandKind k = operand();
      const FieldEntry* e = lastField();
      if (k == OperandKind::Field ? (!e || e->typeCode != runfile::type::kAlpha) : k != OperandKind::Text) {
        fail("field must be of alphanumeric type");
      }
      std::optional<std::string> r = cutToken();
      uint8_t l = r ? static_cast<uint8_t>((*r)[0]) : static_cast<uint8_t>('A');
      emit(l);
      if (l == 'D') operand();
      break;
    }
    case 78:  // INIFLE
    case 79:  // RKYFLE
    case 82:  // DELF
      fieldTyped('a');
      break;
    case 80:  // SCROLL
      for (int i = 0; i < 5; ++i) operand();
      emit(letter("UDRL", 'U'));
      break;
    case 81:  // RENF
      fieldTyped('a');
      fieldTyped('a');
      break;
    case 83:  // MEMPTR
      for (int i = 0; i < 6; ++i) operand();
      emit(letter("AS", 'A'));
      break;
    case 84:  // MEMSPC
      for (int i = 0; i < 4; ++i) operand();
      emit(this->letter("AD", 'A'));
      break;
    case 88:  // WRAP
      emit(smallNumber(false, 0, 0, 255));
      break;
    case 89:  // FORCE
      emit(letter("NY", 'N'));
      break;
    case 92:  // DISPM
      emit(smallNumber(true, 0, 1, 4));
      for (int i = 0; i < 7; ++i) operand();
      break;
    case 93:  // DISPF
      fieldRef();
      for (int i = 0; i < 5; ++i) operand();
      break;
    case 94:  // BIN
      fieldRef();
      fieldRef();
      emit(letter("AN", 0));
      break;
    case 96:  // FINDV
      fieldTyped('s');
      fieldTyped('s');
      fieldRef();
      operand();
      labelRef(false);
      break;
    case 97:  // CLOSEV
      fieldTyped('s');
      break;
    case 98:  // FILLMEM
      for (int i = 0; i < 4; ++i) operand();
      break;
    case 99:  // REDEF
      fieldRef();
      for (int i = 0; i < 6; ++i) operand();
      break;
    case 102:  // FNSRCH
      fieldRef();
      emit(letter("FN", 'F'));
      break;
    case 105: {  // SORT
      emit(smallNumber(true, 0, 0, 3));
      fieldRef();
      operand();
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
    case 108:  // OFFSET
      fieldRef();
      operand();
      break;
    default: formatError();
  }
}

}  // namespace kwx::compiler

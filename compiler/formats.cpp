// Screen and report format blocks: compiled in pass 1 and written at once, skipped in
// pass 2.
#include <algorithm>

#include "compiler/job.h"

namespace kwx::compiler {

namespace {

// Compiles each screen or report block into one byte image, hands it to writeFormat and records it
// in formats_, while pass 2 steps over the same source lines. compileFormat reads the heading,
// then either twenty fixed-width image lines or text layout lines that encodeLayoutLine packs,
// collecting the positions of "&" marks. An FFh byte ends the layout. The field list that follows
// becomes triples of field number, column and row, read from fixed columns or paired with the
// marks in order. screenElement gives array elements their own field entries, and formatExtent_
// tells skipFormat where each block ends.
constexpr size_t kMaxFormats = 32;
// encodeLayoutLine keeps one mark more than this, so compileFormat can see that the limit was
// passed.
constexpr size_t kMaxMarks = 255;
// An image block is 20 lines of 192 bytes, 3840 bytes in all, with short lines padded by zero
// bytes.
constexpr size_t kImageLines = 20;
constexpr size_t kImageLineBytes = 192;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Column and row numbers of the fixed-column field list: a blank is the digit 0.
unsigned fixedNumber(std::string_view s, size_t from, size_t to) {
  // Any non-digit counts as 0 and positions past the end read as blanks, so "1 2" in columns
  // 23..25 gives 102 and an absent column gives 0.
  unsigned v = 0;
  for (size_t i = from; i < to; ++i) {
    char c = i < s.size() ? s[i] : ' ';
    v = v * 10 + (isDigit(c) ? static_cast<unsigned>(c - '0') : 0);
  }
  return v;
}

struct Mark {
  unsigned column, row;
};

// One text-mode layout line into bytes; the "&" marks are appended to marks.
void encodeLayoutLine(std::string_view s, bool report, unsigned row, std::vector<uint8_t>& out,
                      std::vector<Mark>& marks, bool& tooWide) {
  // col is the 1-based source column recorded for marks; pending counts blanks not yet written, so
  // flush can pack them into runs.
  unsigned col = 1;
  unsigned pending = 0;
  auto flush = [&] {
    while (pending > 0) {
      // A run is 80h plus a count of up to 255, and a lone blank stays 20h: 300 blanks give 80h
      // 255, 80h 45, and 256 give 80h 255, 20h.
      unsigned n = std::min(pending, 255u);
      if (n == 1) {
        out.push_back(0x20);
      } else {
        out.push_back(0x80);
        out.push_back(static_cast<uint8_t>(n));
      }
      pending -= n;
    }
  };
  auto plain = [&](uint8_t b) {
    // 80h, FEh and FFh would read as a blank run, a switch or the end of the layout.
    if (b == 0x80 || b == 0xFE || b == 0xFF) b = 0x20;
    if (b == 0x20) {
      ++pending;
    } else {
      flush();
      out.push_back(b);
    }
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == ' ') {
      ++pending;
      ++col;
      ++i;
    } else if (c == '\t') {
      // Tab stops fall at columns 9, 17, 25 and so on: a tab at column 5 moves to 9 and adds four
      // blanks.
      unsigned next = ((col - 1) / 8 + 1) * 8 + 1;
      pending += next - col;
      col = next;
      ++i;
    } else if (c == '&') {
      // Mark columns are stored in one byte of the field list, so a mark past column 255 flags the
      // block.
      if (col > 255) tooWide = true;
      if (marks.size() < kMaxMarks + 1) marks.push_back({col, row});
      // A report keeps "&" and four blanks as literal bytes in the output; on a screen the mark is
      // only a blank.
      if (report) {
        flush();
        out.push_back('&');
        for (int k = 0; k < 4; ++k) out.push_back(0x20);
      } else {
        ++pending;
      }
      ++col;
      ++i;
    } else if (c == '%' && i + 2 < s.size() && s[i + 1] == '%' && isDigit(s[i + 2])) {
      // "%%nnn" writes the byte with that decimal code (the low 8 bits of a 16-bit value) and eats
      // one following blank: "%%300" gives 2Ch.
      size_t j = i + 2;
      unsigned v = 0;
      while (j < s.size() && isDigit(s[j])) {
        v = (v * 10 + static_cast<unsigned>(s[j] - '0')) & 0xFFFF;
        ++j;
      }
      if (j < s.size() && s[j] == ' ') ++j;
      flush();
      uint8_t b = static_cast<uint8_t>(v & 0xFF);
      if (b == 0x80 || b == 0xFE || b == 0xFF) b = 0x20;
      out.push_back(b);
      ++col;
      i = j;
    } else if (c == '@' && i + 2 < s.size() && s[i + 1] == '@') {
      char l = s[i + 2];
      if (l >= 'a' && l <= 'z') l = static_cast<char>(l - 'a' + 'A');
      flush();
      out.push_back(0xFE);
      out.push_back(static_cast<uint8_t>(l));
      ++col;
      i += 3;
    } else {
      plain(static_cast<uint8_t>(c));
      ++col;
      ++i;
    }
  }
  // Blanks still pending at the end of the line are dropped, not flushed.
  out.push_back(0x0D);
  out.push_back(0x0A);
}

}  // namespace

// A screen mark naming element `index` of an array field gets a field table entry of its
// own for that element (made once, then reused); the first element is the field itself.
uint8_t Job::screenElement(uint8_t n, unsigned index) {
  // This is a copy rather than a reference, because push_back below may reallocate fields_. Since
  // arrayCount is elements + 1, a three-element array accepts indexes up to 3.
  FieldEntry base = fields_[n - 1];
  if (index >= base.arrayCount) {
    warn("array specified is out of limits");
    return n;
  }
  if (index <= 1) return n;
  // An entry made earlier for this element has element set, the same name, and the element number
  // in arrayCount.
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].element && fields_[i].name == base.name && fields_[i].arrayCount == index)
      return static_cast<uint8_t>(i + 1);
  }
  if (fields_.size() >= runfile::kMaxFields) {
    warn("TOO MANY DIFFERENT FIELDS HAVE BEEN SPECIFIED");
    return n;
  }
  FieldEntry e = base;
  e.keyNumber = 0;
  e.arrayCount = static_cast<uint8_t>(index);
  // For example, a 5-digit numeric takes 3 bytes, so element 3 of a field at position 100 starts
  // at 106.
  e.position = static_cast<uint16_t>(e.position + (index - 1) * storageLength(e.typeCode, e.size));
  e.element = true;
  fields_.push_back(e);
  return static_cast<uint8_t>(fields_.size());
}

void Job::skipFormat() {
  // next_ already points past the heading. Without a recorded extent, the block ends after two
  // lines that begin with a backslash: one closes the layout and one closes the field list.
  size_t heading = next_ - 1;
  auto it = formatExtent_.find(heading);
  if (it != formatExtent_.end()) {
    while (next_ < it->second) {
      std::string raw;
      if (!readLine(raw)) return;
    }
    return;
  }
  int closing = 0;
  std::string raw;
  while (closing < 2 && readLine(raw)) {
    if (!raw.empty() && raw[0] == '\\') ++closing;
  }
}

void Job::compileFormat() {
  size_t heading = next_ - 1;
  size_t at = line_.find('\\');
  char kind = at + 1 < line_.size() ? line_[at + 1] : ' ';
  char subtype = at + 2 < line_.size() ? line_[at + 2] : ' ';
  std::string name = at + 3 < line_.size() ? line_.substr(at + 3) : std::string();
  size_t first = name.find_first_not_of(' ');
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  name = name.substr(0, std::min<size_t>(name.size(), 10));
  name.resize(10, ' ');
  tokStart_ = at;
  pos_ = line_.size();
  if (formats_.size() >= kMaxFormats) fail("TOO MANY SCREENS");

  bool screen = kind == 'S';
  bool image = screen && subtype == 'S';
  bool fixedList = image || numbered_;
  std::vector<uint8_t> out;
  std::vector<Mark> marks;
  bool tooWide = false;
  std::string raw;
  auto badFormat = [&] {
    tokStart_ = 0;
    pos_ = line_.size();
    fail("BAD SCRN/RPRT FORMAT");
  };
  // numbered_ is a job member, so setting it makes this block and every later one read its field
  // list in fixed columns.
  if (image) {
    numbered_ = true;
    for (size_t k = 0; k < kImageLines; ++k) {
      // Running out of source is thrown outside the per-line try below, so it leaves
      // compileFormat.
      if (!readLine(raw)) badFormat();
      for (size_t i = 0; i < kImageLineBytes; ++i) {
        out.push_back(i < raw.size() ? static_cast<uint8_t>(raw[i]) : 0);
      }
    }
    if (!readLine(raw)) badFormat();
  } else {
    unsigned row = 0;
    for (;;) {
      if (!readLine(raw)) badFormat();
      if (!raw.empty() && raw[0] == '\\') break;
      ++row;
      encodeLayoutLine(raw, !screen, row, out, marks, tooWide);
    }
  }
  // encodeLayoutLine turns every FFh in the text into a blank, so this terminator is unambiguous.
  out.push_back(0xFF);

  size_t nextMark = 0;
  bool reportedMarks = false;
  for (;;) {
    if (!readLine(raw)) badFormat();
    if (!raw.empty() && raw[0] == '\\') break;
    prepare(raw);
    try {
      if (fixedList) {
        size_t stop = line_.find(' ');
        std::string fname = line_.substr(0, stop == std::string::npos ? line_.size() : stop);
        if (fname.empty() || static_cast<uint8_t>(fname[0]) < 0x20) continue;
        tokStart_ = 0;
        pos_ = fname.size();
        if (fname.size() > 15) fail("FLD NAME OVER 15 CHR");
        // The 0-based columns are: name 0..14, element 15..17 (read only when column 17 is not
        // blank), column 23..25, row 26..27.
        unsigned index = (line_.size() > 17 && line_[17] != ' ') ? fixedNumber(line_, 15, 18) : 0;
        unsigned col = fixedNumber(line_, 23, 26);
        unsigned row = fixedNumber(line_, 26, 28);
        uint8_t n = resolveField(fname);
        if (index > 0 && n > 0) n = screenElement(n, index);
        if (n > 0) {
          out.push_back(n);
          out.push_back(static_cast<uint8_t>(col));
          out.push_back(static_cast<uint8_t>(row));
        }
        continue;
      }
      // Text list: field references separated like operands, in mark order.
      pos_ = 0;
      end_ = line_.size();
      for (;;) {
        while (pos_ < end_ && (line_[pos_] == ' ' || line_[pos_] == '\t' || line_[pos_] == '(' ||
                               isSep(line_[pos_]) || static_cast<uint8_t>(line_[pos_]) < 0x20)) {
          ++pos_;
        }
        if (atEnd()) break;
        tokStart_ = pos_;
        size_t s = pos_;
        while (pos_ < end_) {
          char c = line_[pos_];
          if (c == ' ' || static_cast<uint8_t>(c) < 0x20 || c == '[' || c == ')' || isSep(c)) break;
          ++pos_;
        }
        std::string fname = line_.substr(s, pos_ - s);
        if (fname.size() > 15) fail("FLD NAME OVER 15 CHR");
        if (fname.empty()) {
          ++pos_;
          continue;
        }
        bool variable = false;
        unsigned index = 0;
        if (pos_ < end_ && line_[pos_] == '[') {
          size_t is = ++pos_;
          while (pos_ < end_ && line_[pos_] != ']' && static_cast<uint8_t>(line_[pos_]) >= 0x20 && !isSep(line_[pos_])) {
            ++pos_;
          }
          std::string idx = line_.substr(is, pos_ - is);
          if (pos_ < end_ && line_[pos_] == ']') ++pos_;
          if (unsigned v = arrayIndexConstant(idx)) {
            index = v;
          } else {
            variable = true;
          }
        }
        uint8_t n = resolveField(fname);
        if (variable) {
          warn("only constant array numbers are allowed on a screen");
        } else if (index > 0 && n > 0) {
          n = screenElement(n, index);
        }
        // Names take marks in order. Once marks run out, the remaining names are dropped with one
        // warning per block; a name whose number is 0 still uses up a mark.
        if (nextMark >= marks.size() || nextMark >= kMaxMarks) {
          if (!reportedMarks) {
            reportedMarks = true;
            warn("BAD SCRN/RPRT FORMAT");
          }
          continue;
        }
        const Mark& m = marks[nextMark++];
        if (n > 0) {
          out.push_back(n);
          out.push_back(static_cast<uint8_t>(m.column));
          out.push_back(static_cast<uint8_t>(m.row));
        }
      }
    } catch (const AbandonLine&) {
      // The rest of this field-list line is dropped; the block goes on.
    }
  }
  if (tooWide || marks.size() > kMaxMarks) {
    tokStart_ = 0;
    pos_ = 0;
    warn("BAD SCRN/RPRT FORMAT");
  }
  FormatEntry f;
  f.name = name;
  // A failed write stops the whole compile, not just this block.
  if (!writeFormat(out, f.firstBlock, f.blockCount)) {
    out_.text("ERROR TYPE - ERROR WHEN CREATING COMMAND FILE");
    out_.endLine();
    ++errors_;
    throw StopCompile{};
  }
  formats_.push_back(f);
  formatExtent_[heading] = next_;
}

}  // namespace kwx::compiler

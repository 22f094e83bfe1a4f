// The compile driver: source reading, the two passes, line classification, error lines,
// the RunFile sections, the summary and the symbol file.
#include <algorithm>
#include <cstring>
#include <utility>

#include "compiler/job.h"
#include "platform/cp437.h"
#include "platform/dospath.h"

namespace kwx::compiler {

namespace {

// A source line longer than this stops reading in nextLine and is reported as OVER LENGTH.
constexpr size_t kMaxSourceLine = 255;
// Labels of both forms share this limit; one more reports TOO MANY LABELS.
constexpr size_t kMaxLabels = 600;

// Cuts or blank-pads to exactly n characters, the fixed width used to compare label names and lay
// out the symbol file; ("LOOP", 10) gives LOOP and six blanks.
std::string padRight(std::string_view s, size_t n) {
  std::string r(s.substr(0, std::min(s.size(), n)));
  r.resize(n, ' ');
  return r;
}

// Pads on the left only; a number wider than width is kept whole.
std::string rightAligned(unsigned v, size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// Bytes below 20h, which the text scanner skips like blanks.
bool isCtrl(char c) { return static_cast<uint8_t>(c) < 0x20; }

}  // namespace

// Each byte is read only when the record is long enough to hold it; alwaysSymbols is not in the
// record and keeps its default of false.
Settings settingsFromConfig(std::span<const uint8_t> cfg) {
  Settings s;
  if (cfg.size() > 255) s.decimalPoint = static_cast<char>(cfg[255]);
  if (cfg.size() > 289) s.separator = static_cast<char>(cfg[289]);
  return s;
}

// A dot before the last path separator belongs to a directory: "DIR.X\PROG" gives
// "DIR.X\PROG.RUN", "PROG.SRC" gives "PROG.RUN" and "PROG." gives "PROG.RUN".
std::string runFileName(std::string_view src) {
  size_t slash = src.find_last_of("\\/:");
  size_t dot = src.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::string(src) + ".RUN";
  }
  return std::string(src.substr(0, dot + 1)) + "RUN";
}

Job::Job(const std::string& workdir, const Settings& settings, Dictionary& dict, Listing& listing)
    : sep_(settings.separator), dp_(settings.decimalPoint), workdir_(workdir), dict_(dict), out_(listing) {
  // symbols_ starts from the setting; run() writes the symbol file whenever it is set by the end
  // of the compile.
  symbols_ = settings.alwaysSymbols;
}

void Job::skipBlanks() {
  while (pos_ < end_ && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
}

// Counts the error, prints it with the physical line number, then records it once. The offending
// text runs from tokStart_ to pos_, or to the line's end when pos_ has not passed tokStart_; both
// are clamped to the line length, so setting them to line_.size() gives an empty <>.
void Job::report(std::string_view message) {
  ++errors_;
  std::string offending;
  size_t from = std::min(tokStart_, line_.size());
  if (pos_ > from) {
    offending = line_.substr(from, std::min(pos_, line_.size()) - from);
  } else {
    offending = line_.substr(from);
  }
  out_.text("Line #:");
  out_.text(rightAligned(physLine_, 5));
  out_.text("       ");
  out_.text(message);
  out_.text("  <");
  out_.text(offending);
  out_.text(">");
  out_.endLine();
  note(physLine_, message, offending);
}

// Exact duplicates of line, message and text are dropped, since both passes may report the same
// error on a line.
void Job::note(unsigned line, std::string_view message, std::string_view text) {
  for (const Diagnostic& d : diagnostics_)
    if (d.line == line && d.message == message && d.text == text) return;
  diagnostics_.push_back(Diagnostic{line, std::string(message), std::string(text)});
}

// Reports, then throws AbandonLine; the pass loops catch it and go on with the next line, pass 2
// first discarding the line's partly built bytes.
void Job::fail(std::string_view message) {
  report(message);
  throw AbandonLine{};
}

void Job::warn(std::string_view message) { report(message); }

void Job::plainLine(std::string_view text) {
  out_.text(text);
  out_.endLine();
}

// Reads the whole file, cuts it at the first 1Ah end-of-file mark, converts UTF-8 with non-ASCII
// content to code page 437, and splits at LF, dropping one CR before each LF. A size that cannot
// be read fails as not found; an empty file loads with no lines, and a final LF adds no empty
// line.
bool Job::loadSource(const std::string& hostPath) {
  File f;
  if (f.open(hostPath, Access::ReadWrite, Share::Compatibility) != 0) return false;
  auto size = f.size();
  if (!size) return false;
  std::string data(*size, '\0');
  long got = data.empty() ? 0 : f.readAt(0, data.data(), data.size());
  if (got < 0) return false;
  data.resize(static_cast<size_t>(got));
  size_t eof = data.find('\x1A');
  if (eof != std::string::npos) data.resize(eof);
  if (isUtf8WithNonAscii(data)) data = utf8ToCp437(data);
  size_t start = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    size_t stop = nl == std::string::npos ? data.size() : nl;
    size_t len = stop - start;
    if (len > 0 && data[stop - 1] == '\r') --len;
    source_.push_back(data.substr(start, len));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return true;
}

// Once a line over the limit is met, overLength_ makes every later call return false and cuts the
// pass off there. The error is counted and noted with the 1-based line number but printed as a
// bare OVER LENGTH line, not through report().
bool Job::nextLine(std::string& raw) {
  if (overLength_ || next_ >= source_.size()) return false;
  if (source_[next_].size() > kMaxSourceLine) {
    overLength_ = true;
    ++errors_;  // a cut-off program must not pass as compiled
    plainLine("OVER LENGTH");
    note(static_cast<unsigned>(next_ + 1), "OVER LENGTH", "");
    return false;
  }
  raw = source_[next_++];
  ++physLine_;
  return true;
}

// Upper-cases the line outside double quotes. Returns false (after the report) when a
// quote is left open.
bool Job::upperCase() {
  // Each double quote toggles the quoted state, so quoted text keeps its case: print "ab" x
  // becomes PRINT "ab" X; an odd number of quotes leaves the state set.
  bool quoted = false;
  for (char& c : line_) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return !quoted;
}

// Resets the scanner over a fresh copy of the line. A comment line, whose first non-blank is ';',
// is not upper-cased, so an open quote in a comment is no error.
void Job::prepare(const std::string& raw) {
  line_ = raw;
  pos_ = 0;
  end_ = line_.size();
  tokStart_ = 0;
  size_t first = line_.find_first_not_of(" \t");
  bool comment = first != std::string::npos && line_[first] == ';';
  if (!comment && !upperCase()) warn("unbalanced quote marks in the command line");
}

// A first digit 0 or 1 with the separator in column 3, e.g. "018~..." with separator ~. Only a
// line of exactly three characters has its second and third characters checked as digits.
bool Job::isNumberedForm(const std::string& raw) const {
  if (raw.size() < 3 || (raw[0] != '0' && raw[0] != '1')) return false;
  // A statement without operands may leave out the separator after its number.
  if (raw.size() == 3) return raw[1] >= '0' && raw[1] <= '9' && raw[2] >= '0' && raw[2] <= '9';
  return raw[3] == sep_;
}

// Non-digits count as 0, so "0A5" gives 5.
static unsigned threeDigits(std::string_view s) {
  unsigned v = 0;
  for (size_t i = 0; i < 3 && i < s.size(); ++i) {
    char c = s[i];
    v = v * 10 + (c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0') : 0);
  }
  return v;
}

// Text-form classification shared by both passes: labels, comments, format blocks,
// DEFINE, keywords and assignments.
void Job::classifyText(bool pass2) {
  // Words ending in ':' are labels and the loop goes on after them, so several labels may precede
  // a statement. A backslash as the first item starts a format block, compiled in pass 1 and
  // skipped in pass 2. Pass 1 runs DEFINE (keyword number 46) and counts statement lines; pass 2
  // compiles the statement.
  pos_ = 0;
  bool first = true;
  for (;;) {
    while (pos_ < end_ && (line_[pos_] == ' ' || isCtrl(line_[pos_]))) ++pos_;
    if (atEnd()) return;
    char c = cur();
    if (c == ';') return;
    if (c == '\\' && first) {
      if (pass2) {
        skipFormat();
      } else {
        compileFormat();
      }
      return;
    }
    first = false;
    size_t wordStart = pos_;
    size_t p = pos_;
    while (p < end_ && line_[p] != '(' && line_[p] != ' ' && line_[p] != ';' && line_[p] != ':') ++p;
    if (p < end_ && line_[p] == ':') {
      if (!pass2) {
        tokStart_ = wordStart;
        pos_ = p;
        std::string name = padRight(std::string_view(line_).substr(wordStart, p - wordStart), 10);
        for (const LabelEntry& l : labels_) {
          if (l.name == name) fail("DUPLICATE LABEL");
        }
        if (labels_.size() >= kMaxLabels) fail("TOO MANY LABELS");
        // A label takes the number of the next statement line, stmtCounter_ + 1, so a label on a
        // line of its own points at the following statement.
        labels_.push_back({name, static_cast<uint16_t>(stmtCounter_ + 1)});
      }
      pos_ = p + 1;
      continue;
    }
    pos_ = wordStart;
    if (!pass2) {
      // Pass 1 only needs to know whether this is DEFINE or a statement line; the
      // assignment letter is checked here too so that its error shows in both passes.
      std::string word = line_.substr(wordStart, p - wordStart);
      const KeywordInfo* kw = keywordByName(word);
      if (kw && kw->number == 46) {
        pos_ = p;
        define();
        return;
      }
      // An unknown word followed by a blank is an assignment; the character two past that blank
      // must be a blank or one of L M R T N D G X S, otherwise, or when the line ends first, it is
      // a format error.
      if (!kw && p < end_ && line_[p] == ' ') {
        char letter = p + 2 < end_ ? line_[p + 2] : '\0';
        if (letter == '\0' || std::string_view(" LMRTNDGXS").find(letter) == std::string_view::npos) {
          tokStart_ = wordStart;
          pos_ = std::min(p + 3, end_);
          formatError();
        }
      }
      // Counted so that label numbers match the 1-based numbers of the lines pass 2 compiles.
      ++stmtCounter_;
      return;
    }
    compileTextStatementAt(wordStart, false);
    return;
  }
}

// A line starting with a backslash is a format block even if it would pass as numbered. Numbered
// code 0 declares the label named up to the next separator, 1 is skipped, 46 is DEFINE, and any
// other code is one statement line.
void Job::pass1Line(const std::string& raw) {
  prepare(raw);
  numberedLine_ = false;
  size_t first = line_.find_first_not_of(" \t");
  if (first != std::string::npos && line_[first] == '\\') {
    classifyText(false);
    return;
  }
  if (isNumberedForm(line_)) {
    numbered_ = true;
    numberedLine_ = true;
    unsigned n = threeDigits(line_);
    if (n == 0) {
      size_t from = std::min<size_t>(4, end_);
      size_t stop = from;
      while (stop < end_ && !isSep(line_[stop])) ++stop;
      std::string name = padRight(std::string_view(line_).substr(from, stop - from), 10);
      tokStart_ = from;
      pos_ = stop;
      for (const LabelEntry& l : labels_) {
        if (l.name == name) fail("DUPLICATE LABEL");
      }
      if (labels_.size() >= kMaxLabels) fail("TOO MANY LABELS");
      labels_.push_back({name, static_cast<uint16_t>(stmtCounter_ + 1)});
      return;
    }
    if (n == 1) return;
    if (n == 46) {
      pos_ = std::min<size_t>(4, end_);
      define();
      return;
    }
    ++stmtCounter_;
    if (n == 18) {
      // An IF whose action is T takes the next source line as its statement.
      size_t close = line_.find(')');
      if (close != std::string::npos && close + 2 < line_.size() && isSep(line_[close + 1]) &&
          line_[close + 2] == 'T') {
        std::string more;
        readLine(more);
      }
    }
    return;
  }
  classifyText(false);
}

void Job::pass2Line(const std::string& raw) {
  prepare(raw);
  numberedLine_ = false;
  line_bytes_.clear();
  size_t first = line_.find_first_not_of(" \t");
  if (first != std::string::npos && line_[first] == '\\') {
    skipFormat();
    return;
  }
  if (isNumberedForm(line_)) {
    numberedLine_ = true;
    unsigned n = threeDigits(line_);
    // Labels, code 1 and DEFINE compile no bytes in pass 2, matching pass 1, which counted none of
    // them as statements.
    if (n == 0 || n == 1 || n == 46) return;
    const KeywordInfo* kw = keywordByNumber(n);
    tokStart_ = 0;
    pos_ = 3;
    if (!kw) formatError();
    // Operands start after the separator in column 3.
    pos_ = std::min<size_t>(4, end_);
    compileStatement(*kw);
    endCompiledLine();
    return;
  }
  size_t before = linesEnded_;
  classifyText(true);
  (void)before;
}

// Compiles one text-form statement from start. An embedded statement adds its bytes to the current
// line without ending it. Keyword code 0 is DEFINE, done in pass 1 and a format error when
// embedded. An unknown word followed by a blank compiles as an assignment whose operand starts
// three characters after the word.
void Job::compileTextStatementAt(size_t start, bool embedded) {
  pos_ = start;
  while (pos_ < end_ && (line_[pos_] == ' ' || isCtrl(line_[pos_]))) ++pos_;
  tokStart_ = pos_;
  if (atEnd()) formatError();
  size_t wordStart = pos_;
  size_t p = pos_;
  while (p < end_ && line_[p] != '(' && line_[p] != ' ' && line_[p] != ';') ++p;
  std::string word = line_.substr(wordStart, p - wordStart);
  const KeywordInfo* kw = keywordByName(word);
  if (kw) {
    if (kw->code == 0) {
      if (embedded) {
        pos_ = p;
        formatError();
      }
      return;  // DEFINE: pass 1 only
    }
    pos_ = p;
    compileStatement(*kw);
  } else if (p < end_ && line_[p] == ' ') {
    char letter = p + 2 < end_ ? line_[p + 2] : '\0';
    if (letter == '\0' || std::string_view(" LMRTNDGXS").find(letter) == std::string_view::npos) {
      pos_ = std::min(p + 3, end_);
      formatError();
    }
    compileAssignment(letter, wordStart, p + 3);
  } else {
    pos_ = p;
    formatError();
  }
  if (!embedded) endCompiledLine();
}

// Moves the line's bytes into the statement text and records the text size after them as the
// line's table word: lines of 4 and 6 bytes give words 4 and 10. A line over the line buffer is
// abandoned whole; passing the text limit or 5000 lines stops the compile.
void Job::endCompiledLine() {
  if (line_bytes_.size() > runfile::kLineBufferSize) {
    tokStart_ = 0;
    pos_ = 0;
    line_bytes_.clear();
    fail("COMMAND FORMAT ERROR");
  }
  text_.insert(text_.end(), line_bytes_.begin(), line_bytes_.end());
  line_bytes_.clear();
  if (text_.size() > runfile::kMaxTextBytes) {
    report("TOO MANY COMMAND LINES");
    throw StopCompile{};
  }
  lineWords_.push_back(static_cast<uint16_t>(text_.size()));
  ++linesEnded_;
  if (linesEnded_ >= 5000) {
    report("TOO MANY COMMAND LINES");
    throw StopCompile{};
  }
}

// Stores a format at nextBlock_: blocks is size / kBlockSize + 1, written zero-padded with one
// spare block, and nextBlock_ moves past both, so a 1.5-block layout gets count 2 and takes 3
// blocks. Fails when the count would not fit its byte or block numbers would pass FFFFh.
bool Job::writeFormat(std::span<const uint8_t> bytes, uint16_t& first, uint8_t& count) {
  runfile::BlockWriter w(run_);
  first = nextBlock_;
  size_t blocks = bytes.size() / runfile::kBlockSize + 1;
  std::vector<uint8_t> buf(blocks * runfile::kBlockSize + runfile::kBlockSize, 0);
  std::memcpy(buf.data(), bytes.data(), bytes.size());
  if (blocks > 255 || size_t{nextBlock_} + blocks + 1 > 0xFFFF) return false;
  if (!w.writeBlocks(nextBlock_, buf.data(), blocks + 1)) return false;
  count = static_cast<uint8_t>(blocks);
  nextBlock_ = static_cast<uint16_t>(nextBlock_ + blocks + 1);
  return true;
}

void Job::writeFailed() {
  tokStart_ = pos_ = line_.size();
  out_.text("ERROR TYPE - ERROR WHEN CREATING COMMAND FILE");
  out_.endLine();
  note(0, "ERROR TYPE - ERROR WHEN CREATING COMMAND FILE", "");
  ++errors_;
}

// Writes, from nextBlock_ after the formats, the statement text, the line table of little-endian
// 16-bit words and the field table, each in the blocks after the last, then the header at block 0
// with their positions. The header goes last, so its bad mark reflects errors_ at that moment.
bool Job::writeTables() {
  runfile::BlockWriter w(run_);
  runfile::RunHeader h;
  h.textFirstBlock = nextBlock_;
  auto textBlocks = w.writeSection(nextBlock_, text_);
  if (!textBlocks) return false;
  h.textLength = static_cast<uint16_t>(text_.size());
  h.textBlocks = static_cast<uint16_t>(*textBlocks);
  uint16_t block = static_cast<uint16_t>(nextBlock_ + *textBlocks);
  // The word after the F0h line is never fetched, so it is not written.
  std::vector<uint8_t> table;
  for (size_t k = 0; k < linesEnded_; ++k) {
    table.push_back(static_cast<uint8_t>(lineWords_[k] & 0xFF));
    table.push_back(static_cast<uint8_t>(lineWords_[k] >> 8));
  }
  h.lineTableFirstBlock = block;
  h.lineCount = static_cast<uint16_t>(linesEnded_);
  auto lineBlocks = w.writeSection(block, table);
  if (!lineBlocks) return false;
  h.lineTableBlocks = static_cast<uint16_t>(*lineBlocks);
  block = static_cast<uint16_t>(block + *lineBlocks);
  // One zero byte beyond the descriptors is always written, so even a program with no fields gets
  // a non-empty field section.
  std::vector<uint8_t> ft(fields_.size() * runfile::kFieldDescriptorSize + 1, 0);
  for (size_t i = 0; i < fields_.size(); ++i) {
    runfile::FieldDescriptor d;
    d.owner = fields_[i].schema;
    d.typeCode = fields_[i].typeCode;
    d.length = fields_[i].size;
    d.address = fields_[i].position;
    d.keyNumber = fields_[i].keyNumber;
    d.arrayBound = fields_[i].arrayCount;
    d.encode(&ft[i * runfile::kFieldDescriptorSize]);
  }
  h.fieldTableFirstBlock = block;
  h.fieldCount = static_cast<uint8_t>(fields_.size());
  auto fieldBlocks = w.writeSection(block, ft);
  if (!fieldBlocks) return false;
  h.fieldTableBlocks = static_cast<uint16_t>(*fieldBlocks);
  h.numberedForm = numbered_ ? 1 : 0;
  h.bad = errors_ > 0 ? 0xFF : 0;
  runfile::Block hb = h.encode();
  return w.writeBlocks(0, hb.data(), 1);
}

// Every record is 32 bytes ending in CR LF, the layout parseSymbols reads, and the file is
// blank-padded to whole blocks; the label section is left out when there are no labels.
void Job::writeSymbols(const std::string& hostPath) {
  std::string t = "\r\nField name       Number     \r\n";
  for (size_t i = 0; i < fields_.size(); ++i) {
    t += padRight(fields_[i].name, 15) + "  " + rightAligned(static_cast<unsigned>(i + 1), 3) + std::string(10, ' ') + "\r\n";
  }
  if (!labels_.empty()) {
    t += "\r\nLabel name       Number     \r\n";
    for (const LabelEntry& l : labels_) {
      t += padRight(l.name, 10) + std::string(7, ' ') + rightAligned(l.line, 4) + std::string(9, ' ') + "\r\n";
    }
  }
  size_t blocks = (t.size() + runfile::kBlockSize - 1) / runfile::kBlockSize;
  t.resize(blocks * runfile::kBlockSize, ' ');
  File f;
  if (f.create(hostPath) != 0) return;  // a symbol file that cannot be made is skipped
  f.writeAt(0, t.data(), t.size());
}

// Opens the dictionary, loads the source, creates the RunFile, runs pass 1 over the lines after
// the heading, restarts the line reading for pass 2, adds the end-of-program and trailer lines and
// writes the tables. The files are closed before the symbol file and the brace check, and the
// summary comes last.
Result Job::run(std::string_view sourceName) {
  Result result;
  std::string dictError = dict_.open();
  if (!dictError.empty()) {
    result.status = Result::Status::NoDictionary;
    result.message = dictError;
    return result;
  }
  std::string srcHost = mapDosPath(sourceName, workdir_);
  std::string runDos = runFileName(sourceName);
  std::string runHost = mapDosPath(runDos, workdir_);
  bool sourceOk = loadSource(srcHost);
  bool stopped = false;
  if (!sourceOk) {
    out_.text("ERROR TYPE - SOURCE CODE FILE NOT FOUND");
    out_.endLine();
    errors_ = 1;
    result.status = Result::Status::NoSource;
  } else {
    out_.text("Compiling Program: ");
    out_.text(sourceName);
    if (run_.create(runHost) != 0) {
      out_.endLine();
      writeFailed();
      stopped = true;
    } else {
      runOpen_ = true;
      result.runFile = runHost;
      out_.endLine();
      out_.text("Pass 1");
      out_.endLine();
      try {
        std::string raw;
        // The heading line: not seen by pass 1, but it may name the source separator.
        if (readLine(raw)) {
          // A heading whose second character is a backslash sets the separator to its third, for
          // both passes.
          if (raw.size() >= 3 && raw[1] == '\\') sep_ = raw[2];
          while (readLine(raw)) {
            try {
              pass1Line(raw);
            } catch (const AbandonLine&) {
            }
          }
        }
        // Pass 2 reads the same lines from the start, so the line counters and the over-length
        // stop are reset.
        pass_ = 2;
        physLine_ = 0;
        next_ = 0;
        overLength_ = false;
        out_.text("Pass 2");
        out_.endLine();
        while (readLine(raw)) {
          size_t index = next_ - 1;
          try {
            pass2Line(raw);
          } catch (const AbandonLine&) {
            line_bytes_.clear();
          }
          (void)index;
        }
        // Two fixed one-byte lines close the statement text; the disassembler prints them as END
        // OF PROGRAM and TRAILER.
        line_bytes_.assign(1, runfile::kEndOfProgram);
        endCompiledLine();
        line_bytes_.assign(1, runfile::kTrailer);
        endCompiledLine();
      } catch (const StopCompile&) {
        stopped = true;
      } catch (const AbandonLine&) {
        stopped = true;  // only from the end lines
      }
      if (!stopped && !writeTables()) {
        writeFailed();
        stopped = true;
      }
      // A stopped compile never reaches writeTables, so block 0 gets a header holding only the bad
      // mark.
      if (stopped) {
        // Keep an incomplete file from being run: its header says it failed.
        runfile::RunHeader h;
        h.bad = 0xFF;
        runfile::Block hb = h.encode();
        runfile::BlockWriter(run_).writeBlocks(0, hb.data(), 1);
      }
    }
  }
  run_.close();
  dict_.close();
  if (sourceOk && symbols_) {
    // runDos always ends in RUN, so only those three characters change: PROG.RUN gives PROG.SYM.
    std::string symDos = runDos.substr(0, runDos.size() - 3) + "SYM";
    std::string symHost = mapDosPath(symDos, workdir_);
    writeSymbols(symHost);
    result.symbolFile = symHost;
  }
  // The brace balance is only known once both passes are done; it must be back at its starting
  // level of 1.
  if (sourceOk && braceLevel_ != 1) {
    tokStart_ = pos_ = line_.size();
    report("the braces are unbalanced");
    if (runOpen_ && !stopped) {
      // The header was written before this count: mark the file bad now.
      File f;
      if (f.open(runHost, Access::ReadWrite, Share::Compatibility) == 0) {
        uint8_t ff = 0xFF;
        f.writeAt(127, &ff, 1);
      }
    }
  }
  if (errors_ == 0) {
    out_.text("NO ERRORS ");
  } else {
    out_.text("NUMBER OF ERRORS - ");
    out_.text(rightAligned(errors_, 5));
  }
  out_.endLine();
  if (out_.onScreen()) {
    out_.topOfForm();
  } else {
    out_.text(std::string(14, ' '));
    out_.put('\r');
    out_.put('\n');
    out_.text(" ------------ ");
    out_.put('\r');
    out_.put('\n');
    out_.text(std::string(14, ' '));
    out_.put('\r');
    out_.put('\n');
  }
  result.errorCount = errors_;
  std::stable_sort(diagnostics_.begin(), diagnostics_.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  result.diagnostics = std::move(diagnostics_);
  // NoSource is kept; otherwise the status follows the final error count, which includes the brace
  // check.
  if (result.status != Result::Status::NoSource) {
    result.status = errors_ == 0 ? Result::Status::NoErrors : Result::Status::Errors;
  }
  return result;
}

Result compileProgram(const std::string& workdir, std::string_view sourceName, const Settings& settings,
                      Dictionary& dictionary, Listing& listing) {
  Job job(workdir, settings, dictionary, listing);
  return job.run(sourceName);
}

}  // namespace kwx::compiler

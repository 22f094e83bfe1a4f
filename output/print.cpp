// The print statements and the program's handles on the output device: PON, PSET, PTOF,
// PCHR, LCTR, PWHR, PMSG, PFMT, PBLNK, PVERT, PFLD, and MOUNT of a report format.
//
// Loaded report format (ReportFormat::text), as MOUNT completes it from the compiled
// format: the layout bytes up to FFh, in which
//   0Dh 0Ah      ends a line (the line table points after the 0Ah)
//   80h n        a run of n blanks
//   FEh c        an attribute switch (printed as it stands)
//   26h t b1 b2 b3  a field item: t the type letter; N and R: b1 the field number;
//                D, S, T, A: b1 the length, b2 b3 the data address (little-endian)
// then the field list the compiler wrote: field number, column, row per field, 0 ends.
#include <algorithm>
#include <cctype>

#include "output/output.h"
#include "program/runfile.h"
#include "screen/statements.h"
#include "values/datetime.h"
#include "values/errors.h"

namespace kwx {
namespace {

constexpr std::string_view kFormatNumberError = "format number error";
constexpr std::string_view kNoExportFile = "special file read/write error";

struct Header {
  uint8_t column = 0;
  uint8_t row = 0;
  bool wait = false;
  bool noNewLine = false;
  uint8_t destination = 'D';
};

Header readHeader(ValueStore& v, OperandCursor& c) {
  Header hd;
  hd.column = static_cast<uint8_t>(v.readInteger(c) & 0xFF);
  hd.row = static_cast<uint8_t>(v.readInteger(c) & 0xFF);
  hd.wait = c.next() != 0;
  hd.noNewLine = c.next() != 0;
  hd.destination = c.next();
  return hd;
}

// What a print statement changes for its duration and puts back afterwards.
class Redirect {
 public:
  Redirect(OutputHost& h, OutputState& o) : h_(h), o_(o), device_(o.device()) {}
  ~Redirect() { restore(); }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

  // Steps 1 to 3 of the print header.
  void apply(const Header& hd) {
    Video& v = h_.video();
    // A message for the screen leaves the printer's or the file's page as it was: its
    // line counter is set aside before the row changes it, and no spaces go to the device.
    bool toScreen = hd.destination == 'S' && o_.device() != device::kScreen;
    if (toScreen) {
      counter_ = o_.lineCounter();
      setAside_ = true;
    }
    if (hd.row != 0) o_.setLineCounter(static_cast<uint8_t>(hd.row - 1));
    int column = hd.column ? hd.column : v.state().column;
    int row = hd.row ? hd.row : v.state().row;
    if (o_.device() == device::kScreen) {
      v.setCursor(column, row);
    } else if (!toScreen) {
      for (int k = v.state().column; k < column; ++k) o_.emitChar(' ');
    }
    if (hd.destination == 'S') {
      o_.setDevice(device::kScreen);
      v.setCursor(column, row);
    } else if (hd.destination == 'P' && h_.printerAttached()) {
      o_.setDevice(device::kPrinter);
    }
  }
  void restore() {
    if (done_) return;
    done_ = true;
    o_.setDevice(device_);
    if (setAside_) o_.setLineCounter(counter_);
  }

 private:
  OutputHost& h_;
  OutputState& o_;
  uint8_t device_;
  uint8_t counter_ = 0;
  bool setAside_ = false;
  bool done_ = false;
};

// Width of a field's text on the screen.
size_t displayWidth(const CurrentField& f) {
  switch (f.type) {
    case 'N': return f.length() + (f.decimals ? 1u : 0u);
    case 'D': return 10;
    case 'S':
    case 'T':
    case 'R': return 8;
    default: return f.length();
  }
}

// The input field of PMSG: entered at the cursor, upper case, highlighted.
void enterField(OutputHost& h, const CurrentField& f) {
  ValueStore& v = h.values();
  std::string text = v.displayText(f);
  text.resize(displayWidth(f), ' ');
  editLine(h, text, true, f.type == 'A' ? 0x0B : f.descriptor.typeCode);
  if (f.type == 'R') return;  // a record number is not typed
  if (f.type == 'N' || f.type == 'D' || f.type == 'S' || f.type == 'T') {
    size_t a = text.find_first_not_of(' ');
    text = a == std::string::npos ? std::string() : text.substr(a, text.find_last_not_of(' ') - a + 1);
  }
  v.storeText(f, text);
  v.fieldChanged(f);
}

void waitKey(OutputHost& h) { readKey(h.console()); }

}  // namespace

// --- device statements --------------------------------------------------------------------

void executePon(OutputHost& h, OutputState& o, OperandCursor& c) {
  uint8_t letter = c.next();
  if (letter == 'D') {
    ValueStore& v = h.values();
    o.setDiskName(v.operandText(v.readTextOperand(c)));
  }
  o.routeOutput(h, letter);
}

void executePset(OutputHost&, OutputState& o, OperandCursor& c) {
  uint8_t width = c.next();
  uint8_t length = c.next();
  uint8_t printable = c.next();
  o.setPage(width, length, printable);
}

void executePtof(OutputHost& h, OutputState& o, OperandCursor&) { o.topOfForm(h); }

void executePchr(OutputHost& h, OutputState& o, OperandCursor& c) {
  uint8_t letter = c.next();
  uint8_t n = c.next();
  if (n < 1 || n > 20) throw RunError(RunMessage::DamagedLine);
  uint8_t saved = o.device();
  if (letter == 'S') {
    o.setDevice(device::kScreen);
  } else if (letter == 'P') {
    if (!h.printerAttached()) return;
    o.waitForPrinter(h, 10);
    o.setDevice(device::kPrinter);
  }
  for (uint8_t b : h.printerCode(n)) o.emitChar(b);
  o.setDevice(saved);
}

void executeLctr(OutputHost& h, OutputState& o, OperandCursor& c) {
  ValueStore& v = h.values();
  CurrentField f = v.readField(c);
  v.storeInteger(f, o.lineCounter());
  v.fieldChanged(f);
}

void executePwhr(OutputHost& h, OutputState& o, OperandCursor& c) {
  ValueStore& v = h.values();
  CurrentField f = v.readField(c);
  auto b = v.storage(f);
  if (b.empty()) return;
  switch (o.device()) {
    case device::kScreen: b[0] = 'S'; break;
    case device::kPrinter: b[0] = 'P'; break;
    case device::kDisk: b[0] = 'D'; break;
    default: b[0] = ' '; break;
  }
  v.fieldChanged(f);
}

// --- PMSG ---------------------------------------------------------------------------------

void executePmsg(OutputHost& h, OutputState& o, OperandCursor& c) {
  ValueStore& v = h.values();
  struct Item {
    uint8_t kind;  // 'A' text, 'C' character, 'Q' attribute switch, 'V' field
    std::string text;
    uint8_t value = 0;
    CurrentField field;
  };
  std::vector<Item> items;
  for (;;) {
    Item it;
    it.kind = c.next();
    switch (it.kind) {
      case 'A': {
        uint8_t n = c.next();
        for (int i = 0; i < n; ++i) it.text += static_cast<char>(c.next());
        c.next();  // the NUL after the text
        break;
      }
      case 'C': it.value = c.next(); break;
      case 'Q':
        it.value = c.next();
        if (it.value == 'C') it.text = std::string(1, static_cast<char>(c.next()));
        break;
      case 'V':
        c.seek(c.position() - 1);
        it.field = v.readField(c);
        break;
      default: throw RunError(RunMessage::DamagedLine);
    }
    items.push_back(std::move(it));
    uint8_t sep = c.next();
    if (sep == 0xFF) continue;
    if (sep != 0xFE || c.next() != 0xFE) throw RunError(RunMessage::DamagedLine);
    break;
  }
  Header hd = readHeader(v, c);
  std::optional<CurrentField> input;
  if (c.peek() == 'V') input = v.readField(c);
  else v.readTextOperand(c);

  Video& video = h.video();
  Redirect r(h, o);
  r.apply(hd);
  for (const Item& it : items) {
    switch (it.kind) {
      case 'A': o.emitText(it.text); break;
      case 'C': o.emitText(std::string(1, static_cast<char>(it.value))); break;
      case 'Q':
        if (it.value == 'F') video.selectAttribute(AttrKind::Normal);
        else if (it.value == 'B') video.selectAttribute(AttrKind::High);
        else if (it.value == 'R') video.selectAttribute(AttrKind::Reverse);
        else if (it.value == 'C') video.state().currentAttr = static_cast<uint8_t>(it.text[0]);
        break;
      default: o.emitText(v.displayText(it.field)); break;
    }
  }
  if (input) {
    enterField(h, *input);
  } else {
    if (!hd.noNewLine) o.endLine(h);
    if (hd.wait) waitKey(h);
  }
  r.restore();
}

// --- PFMT ---------------------------------------------------------------------------------

namespace {

// The text of a field item of the loaded format.
std::string itemText(OutputHost& h, const uint8_t* item) {
  ValueStore& v = h.values();
  uint8_t type = item[1];
  if (type == 'N' || type == 'R') {
    if (item[2] < 1 || item[2] > v.fieldCount()) return {};
    return v.displayText(v.view(item[2]));
  }
  uint16_t address = static_cast<uint16_t>(item[3] | (item[4] << 8));
  uint8_t length = item[2];
  std::span<uint8_t> b;
  try {
    b = v.bytes(address, type == 'A' ? length : (type == 'T' ? 3 : 4));
  } catch (const RunError&) {
    return {};
  }
  switch (type) {
    case 'D': return dayNumberToText(readDateBytes(b), 10, v.config().dateOrder);
    case 'S': return dayNumberToText(readDateBytes(b), 8, v.config().dateOrder);
    case 'T': return secondsToText(readTimeBytes(b));
    case 'A': {
      if (!b.empty() && b[0] == 0) std::fill(b.begin(), b.end(), ' ');
      std::string s(b.begin(), b.end());
      std::replace(s.begin(), s.end(), '\0', ' ');
      return s;
    }
    default: return {};
  }
}

}  // namespace

void executePfmt(OutputHost& h, OutputState& o, OperandCursor& c) {
  ValueStore& v = h.values();
  uint16_t number = v.readInteger(c);
  Header hd = readHeader(v, c);
  o.showPrintingProgress();
  if (number == 0 || number > 60) {
    h.reportError(kFormatNumberError);
    return;
  }
  Redirect r(h, o);
  r.apply(hd);
  const ReportFormat& f = o.format;
  if (f.firstBlock == 0 || number > f.lineStarts.size()) {
    r.restore();
    h.reportError(kFormatNumberError);
    return;
  }
  const std::vector<uint8_t>& t = f.text;
  for (size_t i = f.lineStarts[number - 1]; i < t.size();) {
    uint8_t b = t[i];
    if (b == '\r') {
      if (!hd.noNewLine) o.endLine(h);
      break;
    }
    if (b == 0xFF) break;
    if (b == '&' && i + 4 < t.size() && t[i + 1] != ' ') {
      std::string s = itemText(h, &t[i]);
      o.emitText(s);
      if (!s.empty()) o.surplus = static_cast<uint8_t>(o.surplus + s.size() - 1);
      i += 5;
      continue;
    }
    if (b == 0x80 && i + 1 < t.size()) {
      int spaces = t[i + 1] - o.surplus;
      for (int k = 0; k < spaces; ++k) o.emitChar(' ');
      o.surplus = 0;
      i += 2;
      continue;
    }
    o.emitChar(b);
    o.surplus = 0;
    ++i;
  }
  r.restore();
  if (hd.wait) waitKey(h);
}

// --- PBLNK, PVERT -------------------------------------------------------------------------

void executePblnk(OutputHost& h, OutputState& o, OperandCursor& c) {
  uint8_t n = c.next();
  if (o.blankRemaining == 0) o.blankRemaining = n;
  while (o.blankRemaining != 0) {
    --o.blankRemaining;
    o.endLine(h, o.blankRemaining != 0);
  }
}

void executePvert(OutputHost& h, OutputState& o, OperandCursor& c) {
  uint8_t n = c.next();
  if (n >= o.printableLines() || n <= o.lineCounter() || !h.printerAttached()) return;
  int count = n - o.lineCounter();
  Redirect r(h, o);
  o.setDevice(device::kPrinter);
  for (int i = 0; i < count; ++i) o.endLine(h);
  r.restore();
}

// --- PFLD ---------------------------------------------------------------------------------

void executePfld(OutputHost& h, OutputState& o, OperandCursor& c) {
  ValueStore& v = h.values();
  if (c.peek() == 0) {
    c.next();
    std::optional<std::span<uint8_t>> buf = h.exportBuffer();
    if (!buf) {
      h.reportError(kNoExportFile);
      return;
    }
    o.exportPosition = 0;
    if (!buf->empty()) (*buf)[0] = 0;
    return;
  }
  Operand op = v.readTextOperand(c);
  std::optional<std::span<uint8_t>> buf = h.exportBuffer();
  if (!buf) {
    h.reportError(kNoExportFile);
    return;
  }
  std::string text;
  bool quoted = true;
  auto trimmed = [](std::string s) {
    while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.pop_back();
    return s;
  };
  if (op.kind == Operand::Kind::Field) {
    const CurrentField& f = op.field;
    switch (f.type) {
      case 'N': {
        text = v.displayText(f);
        size_t a = 0;
        while (a < text.size() && static_cast<uint8_t>(text[a]) <= ' ') ++a;
        text.erase(0, a);
        quoted = false;
        break;
      }
      case 'A': {
        auto b = v.storage(f);
        for (size_t i = b.size(); i-- > 0 && b[i] <= ' ';) b[i] = 0;
        text.assign(b.begin(), b.end());
        v.fieldChanged(f);
        break;
      }
      default: text = v.displayText(f); break;
    }
  } else if (op.kind == Operand::Kind::Number) {
    text = std::to_string(op.number);
    quoted = false;
  } else {
    text = trimmed(op.text);
  }
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  if (quoted) text = "\"" + text + "\"";

  std::span<uint8_t> b = *buf;
  size_t pos = o.exportPosition;
  if (pos >= b.size()) return;
  size_t comma = b[pos] != 0 ? 1 : 0;
  // A line that would not fit the record takes no further fields.
  if (pos + comma + text.size() + 2 > b.size()) return;
  if (comma) b[pos++] = ',';
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(pos));
  pos += text.size();
  b[pos] = '\r';
  b[pos + 1] = '\n';
  o.exportPosition = static_cast<uint16_t>(pos);
}

// --- MOUNT of a report format -------------------------------------------------------------

void mountReportFormat(OutputHost& h, OutputState& o, OperandCursor& c, uint16_t firstBlock, uint8_t blockCount,
                       uint8_t kind) {
  ValueStore& v = h.values();
  uint8_t destination = 0;
  std::optional<std::string> name;
  if (kind == 'R') {
    destination = c.next();
    if (destination == 'D') name = v.operandText(v.readTextOperand(c));
  }
  // Fields of the earlier screen lose their places.
  for (int n = 1; n <= v.fieldCount(); ++n) {
    FieldDescriptor d = v.descriptor(n);
    if (d.column || d.row) {
      d.column = 0;
      d.row = 0;
      v.setDescriptor(n, d);
    }
  }
  if (kind != 'R') o.useScreen();
  if (kind == 'R' && o.format.firstBlock == firstBlock && firstBlock != 0) {
    o.routeOutput(h, o.format.destination);
    return;
  }
  ReportFormat f;
  f.firstBlock = firstBlock;
  f.destination = destination;
  f.text.assign(size_t{blockCount} * 128, 0);
  if (blockCount == 0 || !h.readProgramBlocks(firstBlock, blockCount, f.text.data())) {
    throw RunError(RunMessage::DamagedLine);
  }
  std::vector<uint8_t>& t = f.text;
  f.lineStarts.push_back(0);
  size_t end = 0;
  while (end < t.size() && t[end] != 0xFF) {
    uint8_t b = t[end];
    if (b == 0x80 || b == 0xFE) end += 2;
    else if (b == '\r') {
      end += 2;
      if (f.lineStarts.size() < 66) f.lineStarts.push_back(static_cast<uint16_t>(end));
    }
    else if (b == '&') end += 5;
    else ++end;
  }
  if (f.lineStarts.back() >= end) f.lineStarts.pop_back();  // nothing after the last line end
  // Complete the field items from the field list, in order.
  size_t entry = std::min(end + 1, t.size());
  for (size_t i = 0; i < end && i < t.size();) {
    uint8_t b = t[i];
    if (b == 0x80 || b == 0xFE || b == '\r') {
      i += 2;
      continue;
    }
    if (b != '&') {
      ++i;
      continue;
    }
    if (i + 4 < t.size() && entry + 2 < t.size() && t[entry] != 0) {
      int n = t[entry];
      entry += 3;
      if (n <= v.fieldCount()) {
        CurrentField fd = v.view(n);
        t[i + 1] = static_cast<uint8_t>(fd.type);
        if (fd.type == 'N' || fd.type == 'R') {
          t[i + 2] = static_cast<uint8_t>(n);
        } else {
          t[i + 2] = fd.descriptor.length;
          t[i + 3] = static_cast<uint8_t>(fd.address & 0xFF);
          t[i + 4] = static_cast<uint8_t>(fd.address >> 8);
        }
      }
    }
    i += 5;
  }
  o.format = std::move(f);
  if (kind == 'R') {
    if (name) o.setDiskName(*name);
    o.routeOutput(h, destination);
  }
}

// --- the dispatch table's entries ------------------------------------------------------

namespace {

template <void (*S)(OutputHost&, OutputState&, OperandCursor&)>
Flow run(Context& context, OperandCursor& cursor) {
  OutputHost& host = context.output();
  S(host, host.outputState(), cursor);
  return Flow::next();
}

// MOUNT: a screen format goes to the screen layer; a report format leaves every field
// without a screen place and is kept here for PFMT.
Flow mount(Context& context, OperandCursor& cursor) {
  uint16_t first = cursor.word();
  uint8_t count = cursor.next();
  uint8_t kind = cursor.next();
  if (kind == 'S') {
    mountScreen(context.screen(), first, count);
    return Flow::next();
  }
  clearFieldPositions(context.screen());
  OutputHost& host = context.output();
  mountReportFormat(host, host.outputState(), cursor, first, count, kind);
  return Flow::next();
}

constexpr StatementHandler kHandlers[] = {
    {runfile::kPon, run<executePon>},     {runfile::kPset, run<executePset>},   {runfile::kPtof, run<executePtof>},
    {runfile::kPchr, run<executePchr>},   {runfile::kLctr, run<executeLctr>},   {runfile::kPwhr, run<executePwhr>},
    {runfile::kPmsg, run<executePmsg>},   {runfile::kPfmt, run<executePfmt>},   {runfile::kPblnk, run<executePblnk>},
    {runfile::kPvert, run<executePvert>}, {runfile::kPfld, run<executePfld>},   {runfile::kMount, mount},
};

}  // namespace

HandlerList outputHandlers() { return kHandlers; }

}  // namespace kwx

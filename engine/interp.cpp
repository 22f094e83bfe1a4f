// The line decoder, the statement loop, the dispatch table built from the layers' handler
// lists, and the control statements. Every handler returns a Flow; only the loop moves the
// line.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "db/dictionary.h"
#include "engine/machine.h"
#include "engine/messages.h"
#include "output/output.h"
#include "platform/process.h"
#include "program/runfile.h"
#include "screen/statements.h"
#include "utilities/utilities.h"
#include "values/errors.h"
#include "values/expression.h"
#include "values/statements.h"

namespace kwx {

namespace code = runfile;

struct Interpreter {
  static Machine& of(Context& c) { return static_cast<Machine&>(c); }
  static Flow dispatch(Machine& m, uint8_t statement, OperandCursor& c);

  static BlockRecord& record(Machine& m, int level) {
    auto& st = m.st_;
    if (level < 1 || level > kBlockLevels + 1) throw RunError(RunMessage::DamagedLine);
    return st.blocks[static_cast<size_t>(st.gosubDepth)][static_cast<size_t>(level - 1)];
  }
  static void writeRecord(Machine& m, uint8_t state, uint8_t kind) {
    BlockRecord& r = record(m, m.st_.blockDepth);
    r.state = state;
    r.kind = kind;
    r.line = m.lineNumber();
  }
  // A call of the 1-based `line` from the statement being run, its RET going on after it.
  static Flow gosub(Machine& m, uint16_t line) { return Flow::call(line, static_cast<uint16_t>(m.lineNumber() + 1)); }
  static uint16_t line(OperandCursor& c) { return c.word(); }

  // Where the loop goes on after a flow; false for the flows that end the program's run.
  static bool follow(Machine& m, const Flow& f) {
    auto& st = m.st_;
    switch (f.kind) {
      case Flow::Kind::Next: ++st.currentLine; return true;
      case Flow::Kind::Resume: st.currentLine = static_cast<uint16_t>(f.line - 1); return true;
      case Flow::Kind::Again: return true;
      case Flow::Kind::Jump:
        st.blockDepth = 1;
        st.currentLine = static_cast<uint16_t>(f.line - 1);
        return true;
      case Flow::Kind::Call:
        if (st.gosubDepth >= kGosubLevels) m.fatalError(msg::kTooManyGosubs);
        // The return stack holds the 0-based line before the one RET goes on at.
        st.returnStack[static_cast<size_t>(st.gosubDepth)] = static_cast<uint16_t>(f.returnLine - 2);
        st.savedDepth[static_cast<size_t>(st.gosubDepth)] = st.blockDepth;
        ++st.gosubDepth;
        st.blocks[static_cast<size_t>(st.gosubDepth)] = {};
        st.blockDepth = 1;
        st.currentLine = static_cast<uint16_t>(f.line - 1);
        return true;
      case Flow::Kind::Return:
        if (st.gosubDepth == 0) m.fatalError(msg::kReturnWithoutGosub);
        --st.gosubDepth;
        st.currentLine = static_cast<uint16_t>(st.returnStack[static_cast<size_t>(st.gosubDepth)] + 1);
        st.blockDepth = st.savedDepth[static_cast<size_t>(st.gosubDepth)];
        return true;
      default: return false;
    }
  }

  // Condition-statement ending shared by IF, IFDUP, IFNA and IFCR.
  static Flow branch(Machine& m, bool holds, uint8_t letter, OperandCursor& c) {
    m.st_.condition = holds ? 1 : 0;
    if (holds && (letter == 'G' || letter == 'S')) {
      uint16_t target = line(c);
      return letter == 'G' ? Flow::jump(target) : gosub(m, target);
    }
    writeRecord(m, m.st_.condition, 1);
    return Flow::next();
  }

  static Flow noop(Context&, OperandCursor&) { return Flow::next(); }

  // The plan the loader made of the line's expressions. Only a line's own statement has
  // one: not one embedded after IF's condition.
  static const PlanStep* plan(Machine& m, OperandCursor& c) { return c.position() == 1 ? m.current_->plan : nullptr; }

  static bool condition(Machine& m, OperandCursor& c) {
    if (const PlanStep* s = plan(m, c)) {
      if (std::optional<bool> holds = tryCondition(m.values_, c.line(), s)) {
        c.seek(planEnd(s));
        return *holds;
      }
    }
    return evaluateCondition(m.values_, c);
  }

  static Flow assign(Machine& m, OperandCursor& c) {
    const PlanStep* s = plan(m, c);
    if (!s || !tryAssign(m.values_, c.line(), s)) executeAssign(m.values_, c);
    return Flow::next();
  }

  static Flow doIf(Machine& m, OperandCursor& c) {
    bool holds = condition(m, c);
    m.st_.condition = holds ? 1 : 0;
    uint8_t action = c.next();
    if (holds) {
      switch (action) {
        case code::action::kGoto: return Flow::jump(line(c));
        case code::action::kGosub: return gosub(m, line(c));
        case code::action::kReent: return reent(m, c);
        case code::action::kRet: return ret(m, c);
        case code::action::kStatement: return dispatch(m, c.next(), c);
        default: break;
      }
    }
    writeRecord(m, m.st_.condition, 1);
    return Flow::next();
  }

  // A slot named in a compiled line must be open.
  static db::FileSlot& openSlot(Machine& m, int n) {
    if (n < 1 || n > db::kSlotCount || !m.db_.slot(n).active) m.fatalError(msg::kFileNotActive);
    return m.db_.slot(n);
  }

  static Flow ifna(Machine& m, OperandCursor& c) {
    db::FileSlot& slot = openSlot(m, c.next());
    uint8_t letter = c.next();
    return branch(m, slot.currentRecord == 0, letter, c);
  }

  static Flow ifdup(Machine& m, OperandCursor& c) {
    CurrentField f = m.values_.readField(c);
    uint8_t letter = c.next();
    return branch(m, db::duplicateKey(m, f), letter, c);
  }

  static Flow ifcr(Machine& m, OperandCursor& c) {
    uint8_t letter = c.next();
    return branch(m, m.st_.lastEntryByEnter, letter, c);
  }

  static Flow doGoto(Machine&, OperandCursor& c) { return Flow::jump(line(c)); }
  static Flow doGosub(Machine& m, OperandCursor& c) { return gosub(m, line(c)); }

  static Flow on(Machine& m, OperandCursor& c) {
    CurrentField f = m.values_.readField(c);
    if (!f.numeric()) throw RunError(RunMessage::AlphaValue);
    uint8_t selector = static_cast<uint8_t>(m.values_.integerValue(f) & 0xFF);
    uint8_t letter = c.next();
    std::span<uint8_t> l = c.line();
    uint8_t n = l[l.size() - 1];
    if (n == 0) throw RunError(RunMessage::DamagedLine);
    size_t first = c.position();
    if (first + 2u * n + 1 > l.size()) throw RunError(RunMessage::DamagedLine);
    uint8_t pick = (selector == 0 || selector > n) ? n : selector;
    c.seek(first + 2u * (pick - 1));
    uint16_t target = line(c);
    return letter == 'G' ? Flow::jump(target) : gosub(m, target);
  }

  static Flow ret(Machine& m, OperandCursor&) {
    // RET while a menu's help line runs goes back into that menu's key loop.
    if (m.st_.menuHelp) {
      m.st_.menuHelp = false;
      m.screenState_.menuResume = true;
      return Flow::jump(m.screenState_.menu.line);
    }
    return Flow::ret();
  }

  static Flow pops(Machine& m, OperandCursor&) {
    auto& st = m.st_;
    if (st.gosubDepth == 0) m.fatalError(msg::kReturnWithoutGosub);
    --st.gosubDepth;
    st.blockDepth = 1;
    return Flow::next();
  }

  static Flow openBrace(Machine& m, OperandCursor& c) {
    uint8_t level = c.next();
    uint16_t to = enterBlock(m, level, c.position() == 2);
    return to ? Flow::resume(to) : Flow::next();
  }

  // `{` of a level; `own`: the brace is the line's statement (not one after IF's
  // condition), so where a skipped block ends can be kept with the line. Returns the line
  // to resume at, 0 for the next one.
  static uint16_t enterBlock(Machine& m, uint8_t level, bool own) {
    if (record(m, level).state == 1) {
      if (m.st_.blockDepth > kBlockLevels) throw RunError(RunMessage::DamagedLine);
      ++m.st_.blockDepth;
      return 0;
    }
    if (own && m.current_->blockEnd != 0) return m.current_->blockEnd;
    return findBlockEnd(m, level, own);
  }

  // Where a skipped block ends, found once per line: after the closing brace of its level.
  [[gnu::noinline]] static uint16_t findBlockEnd(Machine& m, uint8_t level, bool own) {
    const uint16_t here = m.st_.currentLine;
    uint16_t end = 0;
    for (uint16_t l = static_cast<uint16_t>(here + 1); end == 0; ++l) {
      std::span<const uint8_t> text = m.lineText(l);
      if (text[0] == code::kEndOfProgram) end = static_cast<uint16_t>(l + 1);
      else if (text[0] == code::kCloseBrace && text.size() >= 2 && text[1] == level) end = static_cast<uint16_t>(l + 2);
    }
    if (own && here < m.decodedCount_) m.lines_[here].blockEnd = end;
    return end;
  }

  static Flow closeBrace(Machine& m, OperandCursor&) {
    uint16_t to = leaveBlock(m);
    return to ? Flow::resume(to) : Flow::next();
  }

  // `}`: the line of the loop to go back to, 0 for the next one.
  static uint16_t leaveBlock(Machine& m) {
    auto& st = m.st_;
    if (st.blockDepth > 1) --st.blockDepth;
    BlockRecord& r = record(m, st.blockDepth);
    if (r.state == 1 && (r.kind == 2 || r.kind == 3)) {
      if (r.kind == 3) st.forLoopBack = true;
      return r.line;
    }
    return 0;
  }

  static Flow doElse(Machine& m, OperandCursor& c) {
    BlockRecord& r = record(m, c.next());
    r.state = r.state == 0 ? 1 : 0;
    return Flow::next();
  }

  static Flow doWhile(Machine& m, OperandCursor& c) {
    bool holds = condition(m, c);
    m.st_.condition = holds ? 1 : 0;
    writeRecord(m, m.st_.condition, 2);
    return Flow::next();
  }

  static Flow doFor(Machine& m, OperandCursor& c) {
    bool loopBack = m.st_.forLoopBack;
    m.st_.forLoopBack = false;
    bool runs;
    if (const PlanStep* s = plan(m, c)) {
      runs = runFor(m.values_, s, loopBack);
    } else {
      ValueStore& v = m.values_;
      CurrentField variable = v.readField(c);
      Number start = Number::fromRegister(readBcdOperand(v, c));
      Number limit = Number::fromRegister(readBcdOperand(v, c));
      Number step = Number::fromRegister(readBcdOperand(v, c));
      runs = forPass(v, variable, loopBack, start, limit, step);
    }
    forRecord(m, runs);
    return Flow::next();
  }

  static void forRecord(Machine& m, bool runs) {
    uint8_t state = runs ? 1 : 0;
    m.st_.condition = state;
    writeRecord(m, state, 3);
  }

  static Flow reent(Machine& m, OperandCursor&) {
    m.st_.blockDepth = m.st_.enterRestartDepth;
    return Flow::resume(static_cast<uint16_t>(m.st_.enterRestartLine + 1));
  }

  static Flow trap(Machine& m, OperandCursor& c) {
    uint8_t slot = c.next();
    uint8_t letter = c.next();
    uint16_t target = (letter == 'G' || letter == 'S') ? line(c) : 0;
    if (slot < 1 || slot > kTrapSlots) throw RunError(RunMessage::DamagedLine);
    m.traps_.set(slot, static_cast<char>(letter), target);
    return Flow::next();
  }

  static Flow fgoto(Machine& m, OperandCursor& c) { return Flow::jump(m.values_.readInteger(c)); }

  static Flow lnum(Machine& m, OperandCursor& c) {
    CurrentField f = m.values_.readField(c);
    m.values_.storeInteger(f, m.lineNumber());
    return Flow::next();
  }

  static std::string textOperand(Machine& m, OperandCursor& c) {
    Operand o = m.values_.readTextOperand(c);
    return m.values_.operandText(o);
  }

  static Flow run(Machine& m, OperandCursor& c) {
    std::string name = textOperand(m, c);
    static constexpr std::pair<std::string_view, int> kCodes[] = {
        {"MM", 0}, {"RT", 1}, {"IF", 3}, {"RI", 4}, {"RS", 5}, {"EX", 8}, {"TD", 9}, {"DT", 10}};
    for (auto [letters, number] : kCodes) {
      if (name.size() >= 2 && name.compare(0, 2, letters) == 0) {
        if (number == 0) return Flow::menu();
        m.programReset();
        return m.runBuiltin(number);
      }
    }
    return Flow::load(name);
  }

  static Flow co(Machine& m, OperandCursor& c) {
    CurrentField f = m.values_.readField(c);
    uint8_t letter = c.next();
    std::span<uint8_t> bytes = m.values_.storage(f);
    if (letter == 'S') {
      std::string newCode(2, ' ');
      for (size_t i = 0; i < 2 && i < bytes.size(); ++i) newCode[i] = static_cast<char>(bytes[i]);
      m.companyCode_ = newCode;
      m.db_.settings().companyCode = newCode;
      db::CloseLocationFile(m.db_);
      if (!db::OpenLocationFile(m.db_)) {
        m.video_.clearWindow();
        return Flow::exit(1);
      }
      return Flow::menu();
    }
    for (size_t i = 0; i < 2 && i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(m.companyCode_[i]);
    m.values_.fieldChanged(f);
    return Flow::next();
  }

  static Flow exec(Machine& m, OperandCursor& c) {
    std::string program = textOperand(m, c).substr(0, 47);
    std::string params = textOperand(m, c).substr(0, 126);
    while (!program.empty() && (program.back() == ' ' || program.back() == '\0')) program.pop_back();
    // A name with a folder, or one in the working directory, is a DOS path; others are
    // looked up on the PATH.
    std::string host = m.hostPath(program);
    bool local = program.find_first_of("\\/:") != std::string::npos || fileExists(host);
    kwx::runProgram(local ? host : program, params, m.workdir(), &m.console_);
    return Flow::next();
  }

  static Flow dos(Machine& m, OperandCursor& c) {
    std::string command = textOperand(m, c);
    m.video_.clearWholeWindow();
    std::string shell = m.options_.comspec.value_or("/bin/sh");
    runCommand(shell, command, m.workdir(), &m.console_);
    return Flow::next();
  }

  // Running into the end line.
  static Flow endOfProgram(Context& context, OperandCursor&) {
    of(context).reportError(msg::kEndExceeded);
    return Flow::menu();
  }

  // Codes that no statement compiles to, and a code without a handler.
  [[noreturn]] static Flow damaged(Context&, OperandCursor&) { throw RunError(RunMessage::DamagedLine); }

  // The engine's own statements take the machine; the busiest are small enough to be
  // built into their table entry whole.
  template <Flow (*F)(Machine&, OperandCursor&)>
  [[gnu::flatten]] static Flow bind(Context& context, OperandCursor& cursor) {
    return F(of(context), cursor);
  }

  // The control statements, assignment (run from its decoded form) and ENTER are the
  // engine's own; every other statement is in the list of the layer it belongs to.
  static constexpr StatementHandler kOwn[] = {
      {code::kNoOp39, noop},          {code::kNoOp55, noop},
      {code::kAssign, bind<assign>},  {code::kIf, bind<doIf>},
      {code::kGoto, bind<doGoto>},    {code::kGosub, bind<doGosub>},
      {code::kOn, bind<on>},          {code::kTrap, bind<trap>},
      {code::kRun, bind<run>},        {code::kFor, bind<doFor>},
      {code::kWhile, bind<doWhile>},  {code::kRet, bind<ret>},
      {code::kOpenBrace, bind<openBrace>}, {code::kCloseBrace, bind<closeBrace>},
      {code::kElse, bind<doElse>},    {code::kReent, bind<reent>},
      {code::kCo, bind<co>},          {code::kExec, bind<exec>},
      {code::kIfcr, bind<ifcr>},      {code::kIfNa, bind<ifna>},
      {code::kIfDup, bind<ifdup>},    {code::kPops, bind<pops>},
      {code::kDos, bind<dos>},        {code::kLnum, bind<lnum>},
      {code::kFgoto, bind<fgoto>},    {code::kEnter, Machine::enter},
      {code::kEndOfProgram, endOfProgram},
  };

  // The dispatch table, from the lists. Every statement code of the statement table has
  // exactly one handler; anything else is a fault of the build, found at the first run.
  static const std::array<Handler, 256>& table() {
    static const std::array<Handler, 256> t = [] {
      std::array<Handler, 256> h{};
      for (HandlerList list : {HandlerList(kOwn), valueHandlers(), screenHandlers(), db::recordHandlers(),
                               outputHandlers(), utilities::utilityHandlers()}) {
        for (const StatementHandler& e : list) {
          if (h[e.code]) throw std::logic_error("statement code " + std::to_string(e.code) + " has two handlers");
          h[e.code] = e.run;
        }
      }
      for (const runfile::StatementInfo& s : runfile::kStatements)
        if (s.code != 0 && !h[s.code])
          throw std::logic_error("statement code " + std::to_string(s.code) + " has no handler");
      for (Handler& e : h)
        if (!e) e = damaged;
      return h;
    }();
    return t;
  }
};

Flow Interpreter::dispatch(Machine& m, uint8_t statement, OperandCursor& c) { return table()[statement](m, c); }

// One statement: its handler's flow, or the one a layer left with from deep inside.
[[gnu::always_inline]] inline Flow runStatement(Machine& m, Handler run, OperandCursor& c) {
  try {
    return run(m, c);
  } catch (FlowOut& out) {
    return std::move(out.flow);
  }
}

// --- decoding ------------------------------------------------------------------------------

void Machine::decodeProgram() {
  // Each entry reads four bytes of the line table, which must lie inside the segment.
  constexpr size_t kDecodedLimit = (kDataSegmentSize - kLineTableAddress - 4) / 2;
  size_t count = std::min<size_t>(lineCount_, kDecodedLimit);
  lines_.assign(count, DecodedLine{});
  decodedCount_ = static_cast<uint32_t>(count);
  lineTable_ = values_.segment().data() + kLineTableAddress;
  plans_.reset(count);
  for (size_t n = 0; n < count; ++n) decodeLine(static_cast<uint16_t>(n));
}

Machine::DecodedLine Machine::locateLine(uint16_t n) {
  const auto& seg = values_.segment();
  DecodedLine d;
  d.text = endLine_.data();
  d.length = 1;
  d.run = Interpreter::table()[runfile::kEndOfProgram];
  size_t at = kLineTableAddress + 2u * n;
  if (at + 4 > seg.size()) return d;
  std::memcpy(&d.tableBytes, seg.data() + at, sizeof d.tableBytes);
  // Lines past the table read as the end line, so a stray jump cannot leave the text.
  if (lineCount_ < 2 || n + 1u >= lineCount_) return d;
  uint32_t start = getLe16(seg.data() + at), end = getLe16(seg.data() + at + 2);
  if (!(start < end && end <= textLength_ && end - start <= runfile::kLineBufferSize)) return d;
  d.text = programText_->data() + start;
  d.length = static_cast<uint16_t>(end - start);
  d.run = Interpreter::table()[d.text[0]];
  return d;
}

void Machine::decodeLine(uint16_t n) {
  DecodedLine& d = lines_[n] = locateLine(n);
  const uint8_t code = d.text[0];
  LinePlan& p = plans_.line(n);
  p = LinePlan{};
  using Planner = bool (*)(std::span<const uint8_t>, std::vector<PlanStep>&);
  Planner planner = code == runfile::kAssign                         ? planAssign
                    : code == runfile::kIf || code == runfile::kWhile ? planCondition
                    : code == runfile::kFor                           ? planFor
                                                                      : nullptr;
  if (!planner) return;
  const PlanStep* pool = plans_.pool();
  // A line that cannot be planned runs the general way, which reports what is wrong with
  // it when it runs.
  try {
    std::span<const uint8_t> text = textOf(d);
    plans_.build(p, [&](std::vector<PlanStep>& out) { return planner(text, out); });
  } catch (const FlowOut&) {
    p.state = LinePlan::Generic;
  }
  // The steps live in one pool: when it moved, every line's plan is pointed at it again.
  if (plans_.pool() != pool) {
    for (uint32_t k = 0; k < decodedCount_; ++k) lines_[k].plan = plans_.built(static_cast<uint16_t>(k));
  } else {
    d.plan = plans_.built(n);
  }
}

// --- the loop ------------------------------------------------------------------------------

Flow Machine::interpret() {
  decodeProgram();
  // The console is looked at (Esc, and the terminal shows the screen meanwhile) about every
  // millisecond, and at once when the Esc trap changes: a system call per statement would
  // cost more than most statements.
  // The clock is read every 32 statements, less often while statements are quick (up to
  // every 128 while they take under 3 microseconds each) and every 32 again as soon as
  // they are slow (record writes wait for the disk).
  using Clock = std::chrono::steady_clock;
  constexpr int kFewestPerClockRead = 32, kMostPerClockRead = 128;
  constexpr auto kPollInterval = std::chrono::milliseconds(1);
  constexpr auto kQuickBatch = std::chrono::microseconds(100);
  int perClockRead = kFewestPerClockRead;
  int untilClockRead = 0;
  Clock::time_point nextPoll{}, lastRead{};
  uint32_t escSeen = 0x10000;  // no trap line: the first statement looks
  for (;;) {
    const TrapSlot& esc = traps_.slot(trap::kEscRunning);
    bool escChanged = esc.line != escSeen;
    if (escChanged || --untilClockRead <= 0) {
      Clock::time_point now = Clock::now();
      const bool quick = now - lastRead < kQuickBatch * (perClockRead / kFewestPerClockRead);
      perClockRead = quick ? std::min(perClockRead * 2, kMostPerClockRead) : kFewestPerClockRead;
      untilClockRead = perClockRead;
      lastRead = now;
      if (escChanged || now >= nextPoll) {
        escSeen = esc.line;
        nextPoll = now + kPollInterval;
        if (auto line = escapeCheck(console_, traps_)) {
          st_.currentLine = static_cast<uint16_t>(*line - 1);
          continue;
        }
      }
    }
    if (st_.singleStep || st_.currentLine == st_.breakLine || screenState_.traceSkipOnce) traceBeforeLine();
    if (options_.maxStatements && ++statements_ > options_.maxStatements) throw StatementLimitReached();
    const DecodedLine& line = decodedLine(st_.currentLine);
    current_ = &line;
    OperandCursor cursor(textOf(line), 1);
    Flow flow = runStatement(*this, line.run, cursor);
    if (flow.kind == Flow::Kind::Next) ++st_.currentLine;
    else if (!Interpreter::follow(*this, flow)) return flow;
  }
}

void Machine::traceBeforeLine() {
  if (screenState_.traceSkipOnce) {
    screenState_.traceSkipOnce = false;
    return;
  }
  if (!st_.singleStep && st_.currentLine != st_.breakLine) return;
  traceFacility(screenHost_, lineNumber());
}

Flow Machine::runBuiltin(int code) {
  if (code == 1) return askProgramName();
  if (utilities::RunBuiltin(utilityHost_, code)) return Flow::menu();
  exitSystem(0);
}

Flow Machine::askProgramName() {
  video_.setCursor(10, 20);
  video_.clearToEndOfLine();
  for (char c : std::string_view("Enter the program name: ")) video_.putChar(static_cast<uint8_t>(c));
  PromptRequest request;
  request.column = 35;
  request.row = 20;
  request.length = 40;
  request.initial = std::string(40, ' ');
  PromptResult answer = prompt(request);
  if (answer.escaped || answer.text.empty() || answer.text[0] == ' ') return Flow::menu();
  return Flow::load(answer.text);
}

}  // namespace kwx

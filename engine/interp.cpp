// The interpreter loop, the dispatch over the 108 statement codes, and the control-flow
// statements.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "db/dictionary.h"
#include "engine/dispatch.h"
#include "engine/machine.h"
#include "engine/messages.h"
#include "engine/wire_utilities.h"
#include "platform/process.h"
#include "program/runfile.h"
#include "values/errors.h"
#include "values/expression.h"
#include "values/statements.h"

namespace kwx {

namespace code = runfile;

struct Interpreter {
  static Next dispatch(Machine& m, uint8_t statement, OperandCursor& c);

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
  static Next jump(Machine& m, uint16_t line) {
    m.st_.blockDepth = 1;
    return line;
  }
  static Next gosub(Machine& m, uint16_t line, uint16_t returnLine) {
    auto& st = m.st_;
    if (st.gosubDepth >= kGosubLevels) m.fatalError(msg::kTooManyGosubs);
    st.returnStack[static_cast<size_t>(st.gosubDepth)] = returnLine;
    st.savedDepth[static_cast<size_t>(st.gosubDepth)] = st.blockDepth;
    ++st.gosubDepth;
    st.blocks[static_cast<size_t>(st.gosubDepth)] = {};
    return jump(m, line);
  }
  static uint16_t line(OperandCursor& c) { return c.word(); }

  // Condition-statement ending shared by IF, IFDUP, IFNA and IFCR.
  static Next branch(Machine& m, bool holds, uint8_t letter, OperandCursor& c) {
    m.st_.condition = holds ? 1 : 0;
    if (holds && (letter == 'G' || letter == 'S')) {
      uint16_t target = line(c);
      return letter == 'G' ? jump(m, target) : gosub(m, target, m.st_.currentLine);
    }
    writeRecord(m, m.st_.condition, 1);
    return std::nullopt;
  }

  static Next noop(Machine&, OperandCursor&) { return std::nullopt; }

  // The line's plan, built the first time it runs.
  // Only a line's own statement has a plan: not one embedded after IF's condition.
  template <typename Build>
  static const PlanStep* plan(Machine& m, OperandCursor& c, Build build) {
    if (c.position() != 1) return nullptr;
    LinePlan& p = m.plans_.line(m.st_.currentLine);
    if (p.state == LinePlan::NotBuilt) {
      std::span<const uint8_t> line(m.st_.lineBuffer.data(), m.st_.lineLength);
      m.plans_.build(p, [&](std::vector<PlanStep>& out) { return build(line, out); });
    }
    return p.state == LinePlan::Built ? m.plans_.steps(p) : nullptr;
  }

  static bool condition(Machine& m, OperandCursor& c) {
    if (const PlanStep* s = plan(m, c, planCondition)) return runCondition(m.values_, c, s);
    return evaluateCondition(m.values_, c);
  }

  static Next assign(Machine& m, OperandCursor& c) {
    if (const PlanStep* s = plan(m, c, planAssign)) runAssign(m.values_, c, s);
    else executeAssign(m.values_, c);
    return std::nullopt;
  }

  static Next doIf(Machine& m, OperandCursor& c) {
    bool holds = condition(m, c);
    m.st_.condition = holds ? 1 : 0;
    uint8_t action = c.next();
    if (holds) {
      switch (action) {
        case code::action::kGoto: return jump(m, line(c));
        case code::action::kGosub: return gosub(m, line(c), m.st_.currentLine);
        case code::action::kReent: return reent(m, c);
        case code::action::kRet: return ret(m, c);
        case code::action::kStatement: return dispatch(m, c.next(), c);
        default: break;
      }
    }
    writeRecord(m, m.st_.condition, 1);
    return std::nullopt;
  }

  // A slot named in a compiled line must be open.
  static db::FileSlot& openSlot(Machine& m, int n) {
    if (n < 1 || n > db::kSlotCount || !m.db_.slot(n).active) m.fatalError(msg::kFileNotActive);
    return m.db_.slot(n);
  }

  static Next ifna(Machine& m, OperandCursor& c) {
    db::FileSlot& slot = openSlot(m, c.next());
    uint8_t letter = c.next();
    return branch(m, slot.currentRecord == 0, letter, c);
  }

  static Next ifdup(Machine& m, OperandCursor& c) {
    CurrentField f = m.values_.readField(c);
    uint8_t letter = c.next();
    return branch(m, db::duplicateKey(m, f), letter, c);
  }

  static Next ifcr(Machine& m, OperandCursor& c) {
    uint8_t letter = c.next();
    return branch(m, m.st_.lastEntryByEnter, letter, c);
  }

  static Next doGoto(Machine& m, OperandCursor& c) { return jump(m, line(c)); }
  static Next doGosub(Machine& m, OperandCursor& c) { return gosub(m, line(c), m.st_.currentLine); }

  static Next on(Machine& m, OperandCursor& c) {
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
    return letter == 'G' ? jump(m, target) : gosub(m, target, m.st_.currentLine);
  }

  static Next ret(Machine& m, OperandCursor&) {
    auto& st = m.st_;
    if (st.menuHelp) return returnToMenu(m);
    if (st.gosubDepth == 0) m.fatalError(msg::kReturnWithoutGosub);
    --st.gosubDepth;
    st.currentLine = st.returnStack[static_cast<size_t>(st.gosubDepth)];
    st.blockDepth = st.savedDepth[static_cast<size_t>(st.gosubDepth)];
    return std::nullopt;
  }

  static Next pops(Machine& m, OperandCursor&) {
    auto& st = m.st_;
    if (st.gosubDepth == 0) m.fatalError(msg::kReturnWithoutGosub);
    --st.gosubDepth;
    st.blockDepth = 1;
    return std::nullopt;
  }

  static Next openBrace(Machine& m, OperandCursor& c) {
    uint8_t level = c.next();
    return enterBlock(m, level, c.position() == 2);
  }

  // `{` of a level; `own`: the brace is the line's statement (not one after IF's
  // condition), so where a skipped block ends can be kept with the line.
  static Next enterBlock(Machine& m, uint8_t level, bool own) {
    if (record(m, level).state == 1) {
      if (m.st_.blockDepth > kBlockLevels) throw RunError(RunMessage::DamagedLine);
      ++m.st_.blockDepth;
      return std::nullopt;
    }
    // Skip to the closing brace of the same level (found once per line).
    LinePlan scratch;
    LinePlan& p = own ? m.plans_.line(m.st_.currentLine) : scratch;
    if (p.target != 0) return p.target;
    for (uint16_t l = static_cast<uint16_t>(m.st_.currentLine + 1);; ++l) {
      uint8_t statement = m.fetch(l);
      if (statement == code::kEndOfProgram) return p.target = static_cast<uint16_t>(l + 1);
      if (statement == code::kCloseBrace && m.st_.lineLength >= 2 && m.st_.lineBuffer[1] == level)
        return p.target = static_cast<uint16_t>(l + 2);
    }
  }

  static Next closeBrace(Machine& m, OperandCursor&) { return leaveBlock(m); }

  static Next leaveBlock(Machine& m) {
    auto& st = m.st_;
    if (st.blockDepth > 1) --st.blockDepth;
    BlockRecord& r = record(m, st.blockDepth);
    if (r.state == 1 && (r.kind == 2 || r.kind == 3)) {
      if (r.kind == 3) st.forLoopBack = true;
      return r.line;
    }
    return std::nullopt;
  }

  static Next doElse(Machine& m, OperandCursor& c) {
    BlockRecord& r = record(m, c.next());
    r.state = r.state == 0 ? 1 : 0;
    return std::nullopt;
  }

  static Next doWhile(Machine& m, OperandCursor& c) {
    bool holds = condition(m, c);
    m.st_.condition = holds ? 1 : 0;
    writeRecord(m, m.st_.condition, 2);
    return std::nullopt;
  }

  static Next doFor(Machine& m, OperandCursor& c) {
    bool loopBack = m.st_.forLoopBack;
    m.st_.forLoopBack = false;
    bool runs;
    if (const PlanStep* s = plan(m, c, planFor)) {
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
    return std::nullopt;
  }

  static void forRecord(Machine& m, bool runs) {
    uint8_t state = runs ? 1 : 0;
    m.st_.condition = state;
    writeRecord(m, state, 3);
  }

  // The busiest statements of a line read before, once their operands are decoded, run
  // straight from the program text: no copy into the line buffer, no cursor, no dispatch.
  // False, having changed nothing, sends the line the usual way.
  [[gnu::always_inline]] static bool runDecoded(Machine& m, Next& next) {
    const Machine::LineSpan* known = m.knownLine(m.st_.currentLine);
    if (!known) return false;
    std::span<const uint8_t> line(m.programText_->data() + known->start, known->length);
    switch (line[0]) {
      case code::kOpenBrace:
        if (line.size() < 2) return false;
        next = enterBlock(m, line[1], true);
        return true;
      case code::kCloseBrace:
        next = leaveBlock(m);
        return true;
      case code::kAssign:
      case code::kIf:
      case code::kFor: break;
      default: return false;
    }
    const LinePlan& p = m.plans_.line(m.st_.currentLine);
    if (p.state != LinePlan::Built) return false;
    const PlanStep* s = m.plans_.steps(p);
    switch (line[0]) {
      case code::kAssign:
        if (!tryAssign(m.values_, line, s)) return false;
        next = std::nullopt;
        return true;
      case code::kFor: {
        bool loopBack = m.st_.forLoopBack;
        m.st_.forLoopBack = false;
        forRecord(m, runFor(m.values_, s, loopBack));
        next = std::nullopt;
        return true;
      }
      default: {  // IF with a block, GOTO or GOSUB after its condition
        size_t at = planEnd(s);
        if (at >= line.size()) return false;
        uint8_t action = line[at];
        bool jumps = action == code::action::kGoto || action == code::action::kGosub;
        if (!(action == code::action::kBlock || (jumps && at + 2 < line.size()))) return false;
        std::optional<bool> holds = tryCondition(m.values_, line, s);
        if (!holds) return false;
        m.st_.condition = *holds ? 1 : 0;
        if (*holds && jumps) {
          uint16_t target = static_cast<uint16_t>(line[at + 1] | (line[at + 2] << 8));
          next = action == code::action::kGoto ? jump(m, target) : gosub(m, target, m.st_.currentLine);
          return true;
        }
        writeRecord(m, m.st_.condition, 1);
        next = std::nullopt;
        return true;
      }
    }
  }

  static Next reent(Machine& m, OperandCursor&) {
    m.st_.blockDepth = m.st_.enterRestartDepth;
    return static_cast<uint16_t>(m.st_.enterRestartLine + 1);
  }

  static Next trap(Machine& m, OperandCursor& c) {
    uint8_t slot = c.next();
    uint8_t letter = c.next();
    uint16_t target = (letter == 'G' || letter == 'S') ? line(c) : 0;
    if (slot < 1 || slot > kTrapSlots) throw RunError(RunMessage::DamagedLine);
    m.traps_.set(slot, static_cast<char>(letter), target);
    return std::nullopt;
  }

  static Next fgoto(Machine& m, OperandCursor& c) { return jump(m, m.values_.readInteger(c)); }

  static Next lnum(Machine& m, OperandCursor& c) {
    CurrentField f = m.values_.readField(c);
    m.values_.storeInteger(f, m.lineNumber());
    return std::nullopt;
  }

  static std::string textOperand(Machine& m, OperandCursor& c) {
    Operand o = m.values_.readTextOperand(c);
    return m.values_.operandText(o);
  }

  static Next run(Machine& m, OperandCursor& c) {
    std::string name = textOperand(m, c);
    static constexpr std::pair<std::string_view, int> kCodes[] = {
        {"MM", 0}, {"RT", 1}, {"IF", 3}, {"RI", 4}, {"RS", 5}, {"EX", 8}, {"TD", 9}, {"DT", 10}};
    for (auto [letters, number] : kCodes) {
      if (name.size() >= 2 && name.compare(0, 2, letters) == 0) {
        if (number == 0) m.runProgram("MENU    ");
        m.programReset();
        m.runBuiltin(number);
      }
    }
    m.runProgram(name);
  }

  static Next co(Machine& m, OperandCursor& c) {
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
        throw Transfer{Transfer::Kind::Exit, {}, 0, 1};
      }
      m.runProgram("MENU    ");
    }
    for (size_t i = 0; i < 2 && i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(m.companyCode_[i]);
    m.values_.fieldChanged(f);
    return std::nullopt;
  }

  static Next exec(Machine& m, OperandCursor& c) {
    std::string program = textOperand(m, c).substr(0, 47);
    std::string params = textOperand(m, c).substr(0, 126);
    while (!program.empty() && (program.back() == ' ' || program.back() == '\0')) program.pop_back();
    // A name with a folder, or one in the working directory, is a DOS path; others are
    // looked up on the PATH.
    std::string host = m.hostPath(program);
    bool local = program.find_first_of("\\/:") != std::string::npos || fileExists(host);
    kwx::runProgram(local ? host : program, params, m.workdir(), &m.console_);
    return std::nullopt;
  }

  static Next dos(Machine& m, OperandCursor& c) {
    std::string command = textOperand(m, c);
    m.video_.clearWholeWindow();
    std::string shell = m.options_.comspec.value_or("/bin/sh");
    runCommand(shell, command, m.workdir(), &m.console_);
    return std::nullopt;
  }

  static Next value(Machine& m, OperandCursor& c) {
    uint8_t statement = c.line()[c.position() - 1];
    valueStatement(statement)(m.values_, c);
    return std::nullopt;
  }

  [[noreturn]] static Next notYet(Machine& m, OperandCursor& c) {
    uint8_t statement = c.line()[c.position() - 1];
    const runfile::StatementInfo* info = runfile::statementInfo(statement);
    std::string name = info ? info->keyword : std::to_string(statement);
    m.fatalError(name + " is not available in this version");
  }

  static const std::array<Handler, 256>& table() {
    static const std::array<Handler, 256> t = [] {
      std::array<Handler, 256> h{};
      for (int i = 1; i <= code::kLastStatementCode; ++i) {
        h[static_cast<size_t>(i)] = valueStatement(static_cast<uint8_t>(i)) ? value : notYet;
      }
      h[code::kNoOp39] = noop;
      h[code::kNoOp55] = noop;
      h[code::kAssign] = assign;
      h[code::kIf] = doIf;
      h[code::kGoto] = doGoto;
      h[code::kGosub] = doGosub;
      h[code::kOn] = on;
      h[code::kTrap] = trap;
      h[code::kRun] = run;
      h[code::kFor] = doFor;
      h[code::kWhile] = doWhile;
      h[code::kRet] = ret;
      h[code::kOpenBrace] = openBrace;
      h[code::kCloseBrace] = closeBrace;
      h[code::kElse] = doElse;
      h[code::kReent] = reent;
      h[code::kCo] = co;
      h[code::kExec] = exec;
      h[code::kIfcr] = ifcr;
      h[code::kIfNa] = ifna;
      h[code::kIfDup] = ifdup;
      h[code::kPops] = pops;
      h[code::kDos] = dos;
      h[code::kLnum] = lnum;
      h[code::kFgoto] = fgoto;
      wireRecordStatements(h);
      wireScreenStatements(h);
      wireOutputStatements(h);
      wireUtilityStatements(h);
      wireEntryStatements(h);
      return h;
    }();
    return t;
  }
};

Next Interpreter::dispatch(Machine& m, uint8_t statement, OperandCursor& c) {
  Handler h = table()[statement];
  if (!h) throw RunError(RunMessage::DamagedLine);
  return h(m, c);
}

Next jumpTo(Machine& m, uint16_t line) { return Interpreter::jump(m, line); }
Next callSubroutine(Machine& m, uint16_t line, uint16_t returnLine) {
  // The return stack holds the 0-based line before the one RET continues at.
  return Interpreter::gosub(m, line, static_cast<uint16_t>(returnLine - 2));
}

void Machine::interpret() {
  plans_.reset(lineCount_);
  // Each entry reads four bytes of the line table, which must lie inside the segment.
  constexpr size_t kSpanLimit = (kDataSegmentSize - kLineTableAddress - 4) / 2;
  lineSpans_.assign(std::min<size_t>(lineCount_, kSpanLimit), LineSpan{});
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
    if (st_.singleStep || st_.currentLine == st_.breakLine || screenState_.traceSkipOnce) traceBeforeLine(*this);
    if (options_.maxStatements && ++statements_ > options_.maxStatements) throw StatementLimitReached();
    Next next;
    try {
      if (!Interpreter::runDecoded(*this, next)) {
        uint8_t statement = fetch(st_.currentLine);
        if (statement == runfile::kEndOfProgram) fatalError(msg::kEndExceeded);
        OperandCursor cursor(std::span<uint8_t>(st_.lineBuffer.data(), st_.lineLength), 1);
        next = Interpreter::dispatch(*this, statement, cursor);
      }
    } catch (Transfer& t) {
      if (t.kind == Transfer::Kind::Jump) {
        next = Interpreter::jump(*this, t.line);
      } else if (t.kind == Transfer::Kind::Gosub) {
        // The interrupted statement runs again when the subroutine returns.
        next = Interpreter::gosub(*this, t.line, static_cast<uint16_t>(st_.currentLine - 1));
      } else {
        throw;
      }
    }
    st_.currentLine = next ? static_cast<uint16_t>(*next - 1) : static_cast<uint16_t>(st_.currentLine + 1);
  }
}

void Machine::runBuiltin(int code) {
  if (code == 1) askProgramName();
  if (code >= 0 && code < static_cast<int>(builtins_.size()) && builtins_[static_cast<size_t>(code)]) {
    builtins_[static_cast<size_t>(code)](*this);
    runProgram("MENU    ");
  }
  if (code == 3 || code == 4 || code == 5 || code == 9 || code == 10) {
    reportError("this utility is not available in this version");
    runProgram("MENU    ");
  }
  exitSystem(0);
}

void Machine::askProgramName() {
  video_.setCursor(10, 20);
  video_.clearToEndOfLine();
  for (char c : std::string_view("Enter the program name: ")) video_.putChar(static_cast<uint8_t>(c));
  PromptRequest request;
  request.column = 35;
  request.row = 20;
  request.length = 40;
  request.initial = std::string(40, ' ');
  PromptResult answer = prompt(request);
  if (answer.escaped) runProgram("MENU    ");
  if (answer.text.empty() || answer.text[0] == ' ') runProgram("MENU    ");
  runProgram(answer.text);
}

}  // namespace kwx

// How a statement goes on. Every statement handler returns one Flow and the statement
// loop acts on it; nothing else decides where control goes. Where control must leave from
// deep inside a layer (a page-header subroutine entered while a line prints, a trap key
// during one of the system's own prompts), FlowOut carries the same value to the loop.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>

namespace kwx {

struct Flow {
  enum class Kind : uint8_t {
    Next,    // the line after this one
    Resume,  // `line` in the same block: past a skipped block, back to a loop's head
    Again,   // this line again: the statement starts over with the state it saved
    Jump,    // `line` at block depth 1 (GOTO, a trap by jump)
    Call,    // a subroutine at `line`; its RET goes on at `returnLine`
    Return,  // RET: back to where the last call said
    Load,    // program reset, then the program named `text` (as typed: it ends at a blank)
    Exit,    // leave the system with `exitCode`
    Fatal,   // `text` on the error line, then the menu program
  };
  // The text of a load or a fatal error: the error line shows at most this much, and a
  // program name is read from a buffer of this size.
  static constexpr size_t kTextCapacity = 128;

  Kind kind = Kind::Next;
  uint8_t textLength = 0;
  uint16_t line = 0;        // 1-based
  uint16_t returnLine = 0;  // 1-based
  int exitCode = 0;

  // Handlers return a flow for every statement, so it is built and copied without
  // touching its text, which only the flows that end a run fill.
  Flow() noexcept {}
  std::string_view text() const { return {text_, textLength}; }

  static Flow next() { return {}; }
  static Flow resume(uint16_t line) { return control(Kind::Resume, line); }
  static Flow again() { return control(Kind::Again); }
  static Flow jump(uint16_t line) { return control(Kind::Jump, line); }
  static Flow call(uint16_t line, uint16_t returnLine) { return control(Kind::Call, line, returnLine); }
  static Flow ret() { return control(Kind::Return); }
  static Flow load(std::string_view program) { return ending(Kind::Load, 0, program); }
  static Flow exit(int code) { return ending(Kind::Exit, code, {}); }
  static Flow fatal(std::string_view message) { return ending(Kind::Fatal, 0, message); }
  // The menu program, after a failure that has already been shown.
  static Flow menu() { return load("MENU    "); }

  bool goesOn() const { return kind == Kind::Next; }

 private:
  static Flow control(Kind kind, uint16_t line = 0, uint16_t returnLine = 0) {
    Flow f;
    f.kind = kind;
    f.line = line;
    f.returnLine = returnLine;
    return f;
  }
  static Flow ending(Kind kind, int exitCode, std::string_view text) {
    Flow f;
    f.kind = kind;
    f.exitCode = exitCode;
    f.textLength = static_cast<uint8_t>(std::min(text.size(), kTextCapacity));
    std::copy_n(text.data(), f.textLength, f.text_);
    return f;
  }

  char text_[kTextCapacity];
};

// The one exception a layer throws to leave a statement from deep inside; only the
// statement loop (and, for loads and exits, the machine's run) catches it.
struct FlowOut {
  Flow flow;
};

}  // namespace kwx

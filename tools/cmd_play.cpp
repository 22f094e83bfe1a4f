// kwxtool play: runs kwx headless on a memory console with scripted keys.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "compiler/disasm.h"
#include "engine/machine.h"
#include "platform/cp437.h"
#include "platform/dospath.h"
#include "platform/keydecode.h"
#include "platform/process.h"
#include "tools/command.h"

namespace kwxtool {
namespace {

using namespace kwx;

const char* kUsage =
    "usage: kwxtool play [--keys TEXT]... [--keys-file F] [--attrs] [--fields] [PROGRAM]\n"
    "Runs kwx in the working directory on a memory screen. Keys are plain characters and\n"
    "names in angle brackets: <Enter> <Esc> <Tab> <BackTab> <Bksp> <Ins> <Del> <Home> <End>\n"
    "<PgUp> <PgDn> <Up> <Down> <Left> <Right> <Ctrl-Left> <Ctrl-Right> <F1>..<F10>\n"
    "<Ctrl-A>..<Ctrl-Z> and <Snap>; line ends in a keys file are ignored. The screen is\n"
    "printed (25 lines of UTF-8) at every <Snap> and at the end: when the keys run out or\n"
    "the program leaves the system. --attrs adds each row's attribute bytes in hexadecimal,\n"
    "--fields lists the memory fields of the program that ran last. --max-steps N ends the\n"
    "run after N statements (exit status 1), for programs that loop without reading keys.\n";

// Maps a name found between angle brackets to a key. "Snap" returns an empty key with *snap set,
// so the caller queues a screen print instead; an unknown name gives nullopt.
std::optional<BiosKey> namedKey(const std::string& name, bool* snap) {
  static const std::pair<const char*, BiosKey> kNames[] = {
      {"Enter", keys::kEnter},
      {"Esc", keys::kEsc},
      {"Tab", keys::kTab},
      {"BackTab", keys::kBackTab},
      {"Bksp", keys::kBackspace},
      {"Ins", keys::extended(scan::kIns)},
      {"Del", keys::extended(scan::kDel)},
      {"Home", keys::extended(scan::kHome)},
      {"End", keys::extended(scan::kEnd)},
      {"PgUp", keys::extended(scan::kPgUp)},
      {"PgDn", keys::extended(scan::kPgDn)},
      {"Up", keys::extended(scan::kUp)},
      {"Down", keys::extended(scan::kDown)},
      {"Left", keys::extended(scan::kLeft)},
      {"Right", keys::extended(scan::kRight)},
      {"Ctrl-Left", keys::extended(scan::kCtrlLeft)},
      {"Ctrl-Right", keys::extended(scan::kCtrlRight)},
  };
  *snap = false;
  if (name == "Snap") {
    *snap = true;
    return BiosKey{};
  }
  for (const auto& [n, k] : kNames)
    if (name == n) return k;
  if (name.size() >= 2 && name[0] == 'F') {
    int n = std::atoi(name.c_str() + 1);
    // The round trip name == "F" + to_string(n) rejects forms such as "F01" or "F1x", which atoi
    // alone would read as 1.
    if (n >= 1 && n <= 10 && name == "F" + std::to_string(n)) return keys::function(n);
  }
  // Ctrl-A to Ctrl-Z give the control bytes 1 to 26; for example, Ctrl-C is 'C' - 'A' + 1 = 3.
  if (name.size() == 6 && name.compare(0, 5, "Ctrl-") == 0 && name[5] >= 'A' && name[5] <= 'Z')
    return keyForByte(static_cast<uint8_t>(name[5] - 'A' + 1));
  return std::nullopt;
}

// Queues the keys of a script text; false with a message for an unknown name.
bool queueKeys(MemoryConsole& con, const std::string& text, std::string& error) {
  for (size_t i = 0; i < text.size();) {
    // Line ends are skipped wherever they occur, so a keys file can be split across lines freely.
    if (text[i] == '\n' || text[i] == '\r') {
      ++i;
      continue;
    }
    if (text[i] == '<') {
      size_t close = text.find('>', i + 1);
      // "<>", or a '<' with no later '>', is not a name. The '<' is then queued as an ordinary
      // character below.
      if (close != std::string::npos && close > i + 1) {
        std::string name = text.substr(i + 1, close - i - 1);
        bool snap = false;
        if (auto k = namedKey(name, &snap)) {
          if (snap) con.pushSnap();
          else con.pushKey(*k);
          i = close + 1;
          continue;
        }
        // Bracketed text holding a blank or another '<' is typed literally, so "a < b > c" is
        // plain characters. A single word that is not a known name is an error.
        if (name.find_first_of(" <") == std::string::npos) {
          error = "unknown key name <" + name + ">";
          return false;
        }
      }
    }
    // Any other character is decoded from UTF-8 and queued as its code page 437 byte. Invalid
    // UTF-8, or a character with no code page 437 byte, stops queueing with an error.
    Utf8Char u = decodeUtf8(std::string_view(text).substr(i));
    if (u.length == 0) {
      error = "keys are not valid UTF-8";
      return false;
    }
    auto b = unicodeToCp437(u.ch);
    if (!b) {
      error = "a key character has no code page 437 form";
      return false;
    }
    con.pushKey(keyForByte(*b));
    i += u.length;
  }
  return true;
}

// Prints kScreenRows lines, each followed by its attribute line when attrs is set. The flush keeps
// each snapshot whole and in order with later output.
void printScreen(const MemoryConsole& con, bool attrs) {
  for (int r = 0; r < kScreenRows; ++r) {
    std::printf("%s\n", con.rowText(r).c_str());
    if (attrs) std::printf("%s\n", con.rowAttrs(r).c_str());
  }
  std::fflush(stdout);
}

// Names come from the .SYM file of the program that ran last, in the working directory. A field
// with no entry there is printed with a blank name.
void printFields(Machine& m) {
  ValueStore& v = m.values();
  std::ifstream in(mapDosPath(m.programName() + ".SYM", m.workdir()), std::ios::binary);
  std::stringstream sym;
  sym << in.rdbuf();
  auto names = compiler::parseSymbols(sym.str()).fields;
  for (int n = 1; n <= v.fieldCount(); ++n) {
    FieldDescriptor d = v.descriptor(n);
    // Record fields show once their file has given them a buffer; record-number fields
    // show their file's current record number.
    if (d.owner != 0 && d.typeCode != kTypeRecordNumber &&
        (d.owner > db::kSchemaCount || m.database().binding(d.owner).bufferAddress == 0))
      continue;
    CurrentField f = v.view(n);
    char type = typeLetter(d.typeCode);
    std::string text = cp437ToUtf8(v.displayText(f));
    auto it = names.find(static_cast<unsigned>(n));
    std::printf("%3d %-15s %c %s\n", n, it == names.end() ? "" : it->second.c_str(), type, text.c_str());
  }
  std::fflush(stdout);
}

int play(const Args& args) {
  if (wantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  MemoryConsole con;
  bool attrs = false, fields = false;
  uint64_t maxSteps = 0;
  std::string program;
  std::string error;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every option that takes a value is checked for a following argument before args[++i] is
    // read.
    if ((a == "--keys" || a == "--keys-file" || a == "--max-steps") && i + 1 >= args.size()) {
      std::fprintf(stderr, "kwxtool play: %s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--keys") {
      // An error in the keys ends argument parsing. The message is printed below with status 2,
      // before the program is run.
      if (!queueKeys(con, args[++i], error)) break;
    } else if (a == "--keys-file") {
      std::ifstream in(args[++i], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "kwxtool play: cannot read keys file %s\n", args[i].c_str());
        return kExitFailure;
      }
      std::stringstream ss;
      ss << in.rdbuf();
      if (!queueKeys(con, ss.str(), error)) break;
    } else if (a == "--max-steps") {
      char* end = nullptr;
      maxSteps = std::strtoull(args[++i].c_str(), &end, 10);
      // end must point at the terminating zero, so trailing text such as "10x" is rejected, and so
      // is zero.
      if (*end != 0 || maxSteps == 0) {
        std::fprintf(stderr, "kwxtool play: --max-steps needs a positive number\n");
        return 2;
      }
    } else if (a == "--attrs") {
      attrs = true;
    } else if (a == "--fields") {
      fields = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "kwxtool play: unknown option %s\n", a.c_str());
      return 2;
    } else if (program.empty()) {
      program = a;
    } else {
      std::fprintf(stderr, "kwxtool play: only one program can be named\n");
      return 2;
    }
  }
  if (!error.empty()) {
    std::fprintf(stderr, "kwxtool play: %s\n", error.c_str());
    return 2;
  }
  // Each <Snap> prints the screen as it is at the moment the key queue reaches it.
  con.onSnap = [attrs](const MemoryConsole& c) { printScreen(c, attrs); };
  MachineOptions options;
  char cwd[4096];
  // When the current folder cannot be found, "." is used instead.
  options.workdir = getcwd(cwd, sizeof cwd) ? cwd : ".";
  if (auto comspec = environmentValue("COMSPEC")) options.comspec = *comspec;
  options.maxStatements = maxSteps;
  Machine machine(con, options);
  int status = 0;
  try {
    status = machine.run(program);
  } catch (const InputExhausted&) {
    // Running out of scripted keys counts as a normal end with status 0; the final screen is still
    // printed below.
    status = 0;
  } catch (const StatementLimitReached&) {
    std::fprintf(stderr, "kwxtool play: the program ran %llu statements without ending\n",
                 static_cast<unsigned long long>(maxSteps));
    status = kExitFailure;
  }
  // The final screen is printed in every case, including after the statement limit was reached.
  printScreen(con, attrs);
  if (fields) {
    // A program that left the system (RUN "EX") has been reset: list its fields.
    machine.values().recallEndedProgram();
    printFields(machine);
  }
  return status;
}

}  // namespace

KWXTOOL_COMMAND("play", "run a program headless with scripted keys and print the screen", play);

}  // namespace kwxtool

// kwxtool compile SRC... [-o LISTING]: compiles source programs in the working directory.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/db_dictionary.h"
#include "db/database.h"
#include "platform/cp437.h"
#include "platform/dospath.h"
#include "platform/files.h"
#include "program/runfile.h"
#include "tools/command.h"

namespace {

// The listing as UTF-8 text with host line ends.
class StreamListing : public kwx::compiler::Listing {
 public:
  // Does not take ownership of f; runCompile closes the listing file itself, and never closes
  // stdout.
  explicit StreamListing(FILE* f) : f_(f) {}
  // Carriage returns are dropped and line feeds become the host newline, so CR LF lines come out
  // as single newlines. Every other byte is converted alone from code page 437 to UTF-8, and may
  // become several bytes.
  void put(uint8_t c) override {
    if (c == '\r') return;
    if (c == '\n') {
      std::fputc('\n', f_);
      return;
    }
    std::string s = kwx::cp437ToUtf8(std::string(1, static_cast<char>(c)));
    std::fputs(s.c_str(), f_);
  }
  void endLine() override { std::fputc('\n', f_); }

 private:
  FILE* f_;
};

// Reads at most the first 290 bytes of KWX.OVL in the work folder. A missing file or a read error
// gives an empty vector, and a shorter file gives a shorter one, so users of cfg check its size
// before indexing.
std::vector<uint8_t> readConfig(const std::string& workdir) {
  kwx::File f;
  std::vector<uint8_t> bytes;
  if (f.open(kwx::mapDosPath("KWX.OVL", workdir), kwx::Access::Read, kwx::Share::Compatibility) != 0) return bytes;
  bytes.resize(290);
  long n = f.readAt(0, bytes.data(), bytes.size());
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// Whether a source line reads like a statement: an optional label, then a statement
// keyword, DEFINE, a brace or an assignment "NAME = (".
bool looksLikeStatement(std::string line, char separator) {
  // The separator and control characters become spaces and everything is upper-cased, so matching
  // below ignores case and separators.
  for (char& c : line) {
    if (c == separator || static_cast<unsigned char>(c) < 0x20) c = ' ';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  size_t a = line.find_first_not_of(' ');
  if (a == std::string::npos) return false;
  line = line.substr(a);
  size_t colon = line.find(':');
  // A label is text ending in a colon before the first space: "LOOP: READ X" leaves "READ X", but
  // "A = B:C" has a space before the colon and keeps its whole text.
  if (colon != std::string::npos && colon > 0 && line.find(' ') > colon) {
    line = line.substr(colon + 1);
    a = line.find_first_not_of(' ');
    if (a == std::string::npos) return false;
    line = line.substr(a);
  }
  // The line is not empty here, because an all-space rest returned false above.
  if (line[0] == '{' || line[0] == '}') return true;
  // The word runs to the first space or parenthesis, or to the end of the line when neither
  // occurs.
  size_t end = line.find_first_of(" (");
  std::string word = line.substr(0, end);
  if (word == "DEFINE") return true;
  // Compares the word against every keyword in the statement table, codes 1 to kLastStatementCode,
  // skipping codes with no entry or no keyword and keywords that start with '='.
  for (int code = 1; code <= kwx::runfile::kLastStatementCode; ++code) {
    const kwx::runfile::StatementInfo* info = kwx::runfile::statementInfo(static_cast<uint8_t>(code));
    if (info && info->keyword && info->keyword[0] != '=' && word == info->keyword) return true;
  }
  // NAME = (..., NAME =L ...
  if (end != std::string::npos && std::isalpha(static_cast<unsigned char>(word[0]))) {
    // Needs a space or parenthesis after the name: "TOTAL = (A+B)" matches, while "TOTAL=5" has
    // neither, so end is npos and it does not match here.
    size_t eq = line.find_first_not_of(' ', end);
    if (eq != std::string::npos && line[eq] == '=') return true;
  }
  return false;
}

// Printed whole by runCompile for a help request.
const char* kHelp =
    "usage: kwxtool compile SRC... [-o LISTING] [--sym]\n\n"
    "Compiles each source program SRC into SRC's name with the extension RUN, using the\n"
    "dictionary and location file of the working directory and the separator and decimal\n"
    "point of KWX.OVL when it is there. The listings go to standard output or, one after\n"
    "the other, to LISTING. The first line of SRC is the program's heading and is not\n"
    "compiled.\n"
    "Each error is also written on standard error as SRC:LINE: MESSAGE <TEXT> (the heading\n"
    "is line 1), for editors and make to jump to. A program with errors still gets its\n"
    "RunFile, marked bad, which kwx refuses to run; standard error says so.\n"
    "--sym writes the symbol file (SRC's name with SYM) even without BREAK or END, so that\n"
    "dis and play --fields show field names.\n"
    "Exit status: 0 no errors, 1 errors in a program or a program not compiled (no source,\n"
    "no dictionary), 2 wrong usage.\n";

// Compiles one source; returns its exit status.
int compileOne(const std::string& workdir, const std::string& src, const std::vector<uint8_t>& cfg, bool symbols,
               FILE* out) {
  // Built from the configuration bytes even when they are empty, and the same bytes are used for
  // every source.
  kwx::compiler::Settings settings = kwx::compiler::settingsFromConfig(cfg);
  settings.alwaysSymbols = symbols;
  {
    // The stream lives only in this block, so it is closed before compiling; the hint is a warning
    // only, and the compile goes ahead either way.
    std::ifstream in(kwx::mapDosPath(src, workdir), std::ios::binary);
    std::string first;
    if (in && std::getline(in, first) && looksLikeStatement(first, settings.separator))
      std::fprintf(stderr,
                   "kwxtool compile: %s: hint: the first line is the program's heading and is not compiled, "
                   "but it looks like a statement; start the source with a title line\n",
                   src.c_str());
  }
  kwx::db::DatabaseSettings dbs;
  dbs.workdir = workdir;
  // Byte 254 of the configuration decides multi-user mode only when the file was long enough to
  // hold it; otherwise the Database default stays.
  if (cfg.size() > 254) dbs.multiUser = cfg[254] == 'Y';
  kwx::db::Database database(dbs);
  kwx::compiler::DatabaseDictionary dict(database);
  StreamListing sink(out);
  kwx::compiler::Result r = kwx::compiler::compileProgram(workdir, src, settings, dict, sink);
  // Flushing after each program sends its listing out before the errors that follow on standard
  // error.
  std::fflush(out);
  using S = kwx::compiler::Result::Status;
  switch (r.status) {
    case S::NoErrors: return kwxtool::kExitOk;
    case S::Errors:
      for (const kwx::compiler::Diagnostic& d : r.diagnostics) {
        std::string text = kwx::cp437ToUtf8(d.text);
        // Each diagnostic is one line: SRC:LINE: MESSAGE, followed by two spaces and <TEXT> only
        // when text is not empty, both converted to UTF-8.
        std::fprintf(stderr, "%s:%u: %s%s%s%s\n", src.c_str(), d.line, kwx::cp437ToUtf8(d.message).c_str(),
                     text.empty() ? "" : "  <", text.c_str(), text.empty() ? "" : ">");
      }
      std::fprintf(stderr, "kwxtool compile: %s: %u error%s", src.c_str(), r.errorCount, r.errorCount == 1 ? "" : "s");
      // An empty runFile means no RunFile was written, so the "marked bad" note is left out; when
      // one was written, only its file name is shown.
      if (!r.runFile.empty())
        std::fprintf(stderr, "; %s is written marked bad and kwx refuses to run it",
                     std::filesystem::path(r.runFile).filename().c_str());
      std::fprintf(stderr, "\n");
      return kwxtool::kExitFailure;
    case S::NoSource:
      std::fprintf(stderr, "kwxtool compile: source file '%s' not found\n", src.c_str());
      return kwxtool::kExitFailure;
    case S::NoDictionary:
      std::fprintf(stderr, "kwxtool compile: %s\n", r.message.c_str());
      return kwxtool::kExitFailure;
  }
  // Reached only for a status value that none of the cases handles.
  return kwxtool::kExitFailure;
}

int runCompile(const kwxtool::Args& args) {
  if (kwxtool::wantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return kwxtool::kExitOk;
  }
  std::vector<std::string> sources;
  std::string listing;
  bool symbols = false;
  // Only "--sym" and "-o FILE" are options; any other dash argument, and an empty one, is a usage
  // error. All other arguments are sources, kept in order.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--sym") {
      symbols = true;
    } else if (args[i] == "-o") {
      if (i + 1 >= args.size()) return kwxtool::usageError("compile", "-o needs a listing file");
      listing = args[++i];
    } else if (!args[i].empty() && args[i][0] != '-') {
      sources.push_back(args[i]);
    } else {
      return kwxtool::usageError("compile", "unexpected argument '" + args[i] + "'");
    }
  }
  if (sources.empty()) return kwxtool::usageError("compile", "no source program named");
  // Sources, the dictionary and KWX.OVL are all looked up in the current folder.
  std::string workdir = std::filesystem::current_path().string();
  FILE* out = stdout;
  if (!listing.empty()) {
    // One listing file receives the listings of all sources, one after the other.
    out = std::fopen(listing.c_str(), "w");
    if (!out) {
      std::fprintf(stderr, "kwxtool compile: cannot create listing '%s'\n", listing.c_str());
      return kwxtool::kExitFailure;
    }
  }
  std::vector<uint8_t> cfg = readConfig(workdir);
  int status = kwxtool::kExitOk;
  // Every source is compiled even after one fails; a single failure makes the whole exit status a
  // failure.
  for (const std::string& src : sources)
    if (compileOne(workdir, src, cfg, symbols, out) != kwxtool::kExitOk) status = kwxtool::kExitFailure;
  // A close error on the listing file is reported, because buffered listing text may not have been
  // written.
  if (out != stdout && std::fclose(out) != 0) {
    std::fprintf(stderr, "kwxtool compile: cannot write listing '%s'\n", listing.c_str());
    status = kwxtool::kExitFailure;
  }
  return status;
}

}  // namespace

KWXTOOL_COMMAND("compile", "compile a source program into a RunFile", runCompile);

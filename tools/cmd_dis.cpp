// kwxtool dis PROG.RUN: a readable listing of a compiled program.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/disasm.h"
#include "tools/command.h"

namespace {

// Reads the whole file as bytes into out. It returns false only when the file cannot be opened; a
// read that stops early still returns true.
bool readAll(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

int runDis(const kwxtool::Args& args) {
  if (kwxtool::wantsHelp(args) || args.size() != 1) {
    std::FILE* o = kwxtool::wantsHelp(args) ? stdout : stderr;
    std::fprintf(o,
                 "usage: kwxtool dis PROG.RUN\n\n"
                 "Prints the header, the format sections and every compiled line of a RunFile.\n"
                 "Field names and labels come from PROG.SYM when it is beside the file.\n"
                 "Exit status: 0 decoded, 1 unreadable or damaged (the offset of the fault is shown), 2 wrong usage.\n");
    return kwxtool::wantsHelp(args) ? 0 : 2;
  }
  std::string bytes;
  if (!readAll(args[0], bytes)) {
    std::fprintf(stderr, "kwxtool dis: cannot read '%s'\n", args[0].c_str());
    return 1;
  }
  std::string sym;
  std::filesystem::path p(args[0]);
  // Tries the upper-case symbol extension first, then the lower-case one, and the first that reads
  // wins. When neither can be read, sym stays empty and the listing has no field names or labels.
  for (const char* ext : {".SYM", ".sym"}) {
    std::filesystem::path s = p;
    s.replace_extension(ext);
    if (readAll(s.string(), sym)) break;
  }
  auto d = kwx::compiler::disassemble(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), sym);
  // The decoded text is printed even when the file is damaged, so the listing up to the fault is
  // seen before the error message and exit status 1.
  std::fputs(d.text.c_str(), stdout);
  if (!d.ok) {
    std::fprintf(stderr, "kwxtool dis: damaged file: %s at offset %zu\n", d.fault.c_str(), d.faultOffset);
    return 1;
  }
  return 0;
}

}  // namespace

KWXTOOL_COMMAND("dis", "decode a compiled program (.RUN)", runDis);

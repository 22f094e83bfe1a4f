// A readable listing of a RunFile: header, format sections and every compiled line.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace kwx::compiler {

struct Disassembly {
  std::string text;   // UTF-8
  bool ok = true;     // false when the file is damaged; faults are described in text too
  std::string fault;  // first fault: message and file offset
  size_t faultOffset = 0;
  unsigned lines = 0;  // compiled lines decoded
};

// The field and label numbers of a symbol file (".SYM").
struct Symbols {
  std::map<unsigned, std::string> fields;
  std::multimap<unsigned, std::string> labels;  // line -> name
};
Symbols parseSymbols(std::string_view symbolFile);

// symbolFile: the contents of the program's ".SYM" file, or empty. Field names and
// labels come from it when present; otherwise fields show as numbers.
Disassembly disassemble(std::span<const uint8_t> runFile, std::string_view symbolFile);

}  // namespace kwx::compiler

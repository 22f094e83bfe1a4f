// Thousands of random and mutated sources: the compiler never crashes or hangs, and
// whatever it writes decodes without a crash; error-free programs decode completely.
#include <gtest/gtest.h>

#include <random>

#include "compiler/disasm.h"
#include "tests/compiler/fixture.h"

namespace kwxtest {
namespace {

// Seeds that mutation starts from: whole statements in text and numbered form, plus lines of
// format blocks.
const std::vector<std::string> kSeeds = {
    "DEFINE A~A~10", "DEFINE N~N~5~2~3", "ENTER CUSTNAME~\"AB\"~L1~~Y", "N = ((N[2]+29)*2.5)",
    "IF N = (5) GOTO L1", "IF A <> (\"X\") THEN PMSG \"HI\";A~1~2", "PMSG \"A\";%7;@R;@C12;N~1~2~Y~N~S",
    "OPEN CUSTOMER~S~1~L1", "FIND G~CUSTNO~L1", "FOR N~1~-5~N", "WHILE N < (10)", "{", "}", "ELSE",
    "ON N~S~L1~L1", "TRAP P~S~L1", "MOUNT SCR~R~D~\"X.TXT\"", "\\S SCR", "AB & CD %%196 @@R &", "\\",
    "CUSTNO CUSTNAME MONTHS[2]", "\\R REP", "\\SSIMG", "018~N~=~(1)~T", "021~L1", "000~L1", "046~Q~N~4",
    "L1: CLRSCR", "SORT 0~A~10~2~0", "N =R @N~G", "A =M A~1~2~0", "OPNO D~\"F.TXT\"~A~80", "SETACT INV~INVOICES",
    "MENU 1~2~3~4~5~A~N~6~7~L1~~\"T\"~Y", "END", "N = (CUSTREC)", "X: Y: Z: BELL", "FORMAT N~A~Y~N~P",
};

std::string randomLine(std::mt19937& rng) {
  static const std::string chars = "ABCNXYZ019~;:()[]\"%@&=<>+-*/^ \t\\.{}#";
  std::uniform_int_distribution<int> kind(0, 9);
  std::string line;
  if (kind(rng) < 6) {
    line = kSeeds[std::uniform_int_distribution<size_t>(0, kSeeds.size() - 1)(rng)];
    int edits = std::uniform_int_distribution<int>(0, 4)(rng);
    // The empty check matters: a truncation at 0 empties the line, and the position draw needs at
    // least one character.
    for (int e = 0; e < edits && !line.empty(); ++e) {
      size_t at = std::uniform_int_distribution<size_t>(0, line.size() - 1)(rng);
      switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
        case 0: line.erase(at, 1); break;
        case 1: line.insert(line.begin() + static_cast<long>(at), chars[rng() % chars.size()]); break;
        // Any byte at all, including ones outside the character set the other cases use.
        case 2: line[at] = static_cast<char>(rng() % 256); break;
        case 3: line = line.substr(0, at); break;
      }
    }
  } else {
    size_t n = std::uniform_int_distribution<size_t>(0, 60)(rng);
    for (size_t i = 0; i < n; ++i) line += chars[rng() % chars.size()];
  }
  return line;
}

TEST(Fuzz, RandomAndMutatedSourcesNeverBreakTheCompiler) {
  TempDir dir;
  writeDictionary(dir.path, standardFields(), standardFiles());
  // A fixed seed makes every round, and so any failure, the same from run to run.
  std::mt19937 rng(20240613);
  int clean = 0;
  for (int round = 0; round < 2500; ++round) {
    // Every 7th round starts with a different first line, every 50th adds a 300-character line,
    // and every 11th adds a 0x1A byte and more text after the last CR LF.
    std::vector<std::string> lines = {round % 7 == 0 ? ";\\|" : "; fuzz"};
    size_t count = std::uniform_int_distribution<size_t>(1, 25)(rng);
    for (size_t i = 0; i < count; ++i) lines.push_back(randomLine(rng));
    if (round % 50 == 0) lines.push_back(std::string(300, 'Q'));
    std::string src = crlf(lines);
    if (round % 11 == 0) src += "\x1A" "TAIL";
    Compiled c = compileIn(dir, "Z.SRC", src);
    ASSERT_FALSE(c.listing.empty());
    // With less than one block there is no header to read.
    if (c.run.size() < 128) continue;
    auto d = kwx::compiler::disassemble(c.run, c.sym);
    if (c.result.status == kwx::compiler::Result::Status::NoErrors) ++clean;
    // Abandoned lines leave nothing behind, so every file with its tables written decodes.
    if (c.header().textFirstBlock != 0) {
      EXPECT_TRUE(d.ok) << src << "\n" << d.text;
    }
    // Damaged copies of whatever was written are reported, never crashed on.
    std::vector<uint8_t> bad = c.run;
    // Four random bytes are overwritten, then the copy is cut to a random shorter length and
    // decoded without a symbol file; only the absence of a crash is tested.
    for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    kwx::compiler::disassemble(bad, c.sym);
    bad.resize(rng() % bad.size());
    kwx::compiler::disassemble(bad, "");
  }
  // At least 11 of the 2500 rounds must compile without errors, so the generator does reach valid
  // programs.
  EXPECT_GT(clean, 10);
}

}  // namespace
}  // namespace kwxtest

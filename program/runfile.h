// The compiled program file (".RUN") as the compiler writes it and the engine loads it:
// 128-byte blocks, the RunHeader in block 0, format sections, statement text, line table
// and field table; the statement codes; and the operand layout of every compiled line.
//
// Everything on disk goes through the explicit little-endian helpers below; no struct is
// written by copying its memory.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byteorder.h"
#include "platform/files.h"
#include "program/descriptor.h"

namespace kwx::runfile {

constexpr size_t kBlockSize = 128;
using Block = std::array<uint8_t, kBlockSize>;

// Limits the loader and the interpreter rely on.
constexpr size_t kMaxTextBlocks = 511;                    // block transfers count 16-bit bytes
constexpr size_t kMaxTextBytes = kMaxTextBlocks * kBlockSize;  // 65,408
constexpr size_t kMaxLines = 4999;                        // compiled lines, the two end lines included
constexpr size_t kMaxFields = 255;
constexpr size_t kLineBufferSize = 768;                   // the interpreter's copy of one line
constexpr size_t kFieldDescriptorSize = 10;

// Little-endian helpers under their names in the program file code.
inline constexpr auto& putU16 = kwx::putLe16;
inline constexpr auto& getU16 = kwx::getLe16;
inline constexpr auto& putU24 = kwx::putLe24;
inline constexpr auto& getU24 = kwx::getLe24;

// RunHeader, block 0. Words are little-endian; every byte not listed is zero.
//   0 text first block   2 text length    4 text blocks
//   6 line table first block   8 line count   10 line table blocks (loader: low byte)
//  12 field table blocks (loader: low byte)   14 field count (byte)
//  16 field table first block   126 numbered-form flag   127 FFh when the compile failed
struct RunHeader {
  uint16_t textFirstBlock = 0;
  uint16_t textLength = 0;
  uint16_t textBlocks = 0;
  uint16_t lineTableFirstBlock = 0;
  uint16_t lineCount = 0;
  uint16_t lineTableBlocks = 0;
  uint16_t fieldTableBlocks = 0;
  uint8_t fieldCount = 0;
  uint16_t fieldTableFirstBlock = 0;
  uint8_t numberedForm = 0;  // 1: numbered-form source or an image-mode screen
  uint8_t bad = 0;           // FFh: compiled with errors; the loader refuses it

  Block encode() const;
  static RunHeader decode(const Block& b);
};

// One entry of the field table (10 bytes).
using FieldDescriptor = kwx::FieldDescriptor;

// Type codes of FieldDescriptor::typeCode.
namespace type {
constexpr uint8_t kNumeric0 = 1;  // 1..10: numeric with code-1 decimals
constexpr uint8_t kAlpha = 11;
constexpr uint8_t kDate = 12;
constexpr uint8_t kTime = 13;
constexpr uint8_t kRecordNumber = 14;
constexpr uint8_t kShortDate = 15;
inline bool isNumeric(uint8_t t) { return t >= 1 && t <= 10; }
}  // namespace type


// Operand tags inside compiled lines.
namespace tag {
constexpr uint8_t kField = 0x56;      // 'V' field reference
constexpr uint8_t kConstant = 0x41;   // 'A' text or 16-bit number constant; BCD in FOR
constexpr uint8_t kChar = 0x43;       // 'C' character constant
constexpr uint8_t kExprText = 0x53;   // 'S' text constant inside an expression
constexpr uint8_t kExprNumber = 0x4E; // 'N' packed decimal constant inside an expression
constexpr uint8_t kExprTemp = 0x50;   // 'P' intermediate result (made by the evaluator)
constexpr uint8_t kPmsgSwitch = 0x51; // 'Q' attribute switch item of PMSG
constexpr uint8_t kOpenGroup = 0x28;
constexpr uint8_t kCloseGroup = 0x29;
constexpr uint8_t kPmsgNext = 0xFF;   // another PMSG item follows
constexpr uint8_t kPmsgEnd = 0xFE;    // written twice after the last PMSG item
}  // namespace tag

// Operand layouts, one character per operand in the order they follow the code byte:
//   F field reference: 56h, field number, array kind (0 none, 1 constant, 2 field) and
//     the index byte when the kind is not 0
//   K key field: 56h and the field number
//   N general operand read as a number: 41h and a 16-bit value, 43h char, or a field
//   T general operand read as text: 41h, length n, n characters (41h 0 0 when empty),
//     43h char, or a field. An omitted operand is 41h 0 0 under both readings.
//   E parenthesised expression (28h ... 29h)
//   L line number, 16 bits (1-based; 0 0 when an optional label was left out)
//   f file number byte   h file number byte, or a field reference whose value is a handle
//   s schema number byte   y flag byte (1 Y, 0 N)   c letter byte   b byte
//   r relation byte (1 <, 2 <=, 3 =, 4 >=, 5 >, 6 <>)   w 16-bit number
//   8 eight-character name   B FOR value: 41h and two BCD bytes, or a field
// Lines whose shape depends on their own bytes have no layout string (irregular): OPEN,
// IF, IFDUP, IFNA, ON, FIND, PMSG, TRAP, MOUNT, PON, IFCR, COMPRG, OPENV, SORT; their
// row holds the decoder's own layout for them.
//
// The statement table, one row per statement: how a source line names it (its keyword,
// and its number in the numbered form), the code its compiled line starts with, and that
// line's operand layout. The compiler, the disassembler, the loader and the trace all
// read it; no other place lists the statements.
struct StatementInfo {
  const char* keyword;    // "" for the two codes no keyword compiles to (39, 55)
  uint8_t number;         // numbered form 1..109; 0: none
  uint8_t code;           // 0: nothing is compiled (comment, DEFINE)
  const char* layout;     // nullptr: irregular
  const char* irregular;  // the decoder's layout of an irregular line
};

// Layout characters are documented above. Capital letters that are not operand
// kinds there mark the irregular tails handled by the decoder:
//   I IF tail (action, then a line or an embedded statement)
//   D letter G/S/D, then a line unless D
//   M OPEN mode: letter C or S, else a text operand
//   Q PMSG items     X ON labels and count     Y FIND mode and keys
//   P TRAP slot, action, line     U MOUNT format and kind     R routing letter (+ text for D)
//   Z SORT tail: nothing, or a byte and a number operand     z operand or a single 0 byte
inline constexpr StatementInfo kStatements[] = {
    {";", 1, 0, nullptr, nullptr},
    {"ENTER", 2, 2, "FTLLyyyNNy", nullptr},
    {"OPEN", 3, 1, nullptr, "fs8MbL"},
    {"OPNO", 4, 29, "cTFw", nullptr},
    {"=", 5, 3, "FE", nullptr},
    {"=L", 6, 4, "FTFNNN", nullptr},
    {"=M", 7, 5, "FFNNN", nullptr},
    {"=R", 8, 6, "Fhc", nullptr},
    {"=D", 9, 7, "FF", nullptr},
    {"=T", 10, 8, "Fhc", nullptr},
    {"=N", 11, 9, "Fhc", nullptr},
    {"=G", 12, 48, "FN", nullptr},
    {"=X", 13, 57, "FF", nullptr},
    {"=S", 90, 85, "FcF", nullptr},
    {"TRIM", 14, 10, "Fc", nullptr},
    {"FILL", 15, 11, "Fcb", nullptr},
    {"JUST", 16, 12, "Fc", nullptr},
    {"UPCASE", 17, 26, "Fc", nullptr},
    {"IF", 18, 13, nullptr, "TrEI"},
    {"IFDUP", 19, 14, nullptr, "FD"},
    {"IFNA", 20, 15, nullptr, "fD"},
    {"GOTO", 21, 16, "L", nullptr},
    {"GOSUB", 22, 17, "L", nullptr},
    {"ON", 23, 18, nullptr, "FcX"},
    {"SAVE", 24, 19, "hyyL", nullptr},
    {"DEL", 25, 20, "hyyL", nullptr},
    {"CLR", 26, 21, "hc", nullptr},
    {"FIND", 27, 22, nullptr, "Y"},
    {"RDREC", 28, 34, "L", nullptr},
    {"WTREC", 29, 36, "L", nullptr},
    {"PFLD", 30, 49, "z", nullptr},
    {"PMSG", 31, 23, nullptr, "QNNyycN"},
    {"PFMT", 32, 24, "NNNyyc", nullptr},
    {"PSET", 33, 25, "bbb", nullptr},
    {"PVERT", 34, 27, "b", nullptr},
    {"PBLNK", 35, 28, "b", nullptr},
    {"PON", 36, 50, nullptr, "R"},
    {"PCHR", 37, 30, "cb", nullptr},
    {"PBOX", 38, 31, "NNNNy", nullptr},
    {"TRAP", 39, 32, nullptr, "P"},
    {"RUN", 40, 33, "T", nullptr},
    {"SCRN", 41, 35, "c", nullptr},
    {"FOR", 42, 37, "FBBB", nullptr},
    {"WHILE", 43, 38, "FrEb", nullptr},
    {"LCTR", 44, 40, "F", nullptr},
    {"MOUNT", 45, 41, nullptr, "U"},
    {"DEFINE", 46, 0, nullptr, nullptr},
    {"{", 47, 44, "b", nullptr},
    {"}", 48, 45, "b", nullptr},
    {"ELSE", 49, 46, "b", nullptr},
    {"RET", 50, 42, "", nullptr},
    {"CLOSE", 51, 43, "f", nullptr},
    {"PTOF", 52, 47, "", nullptr},
    {"CLSO", 53, 51, "y", nullptr},
    {"CLRSCR", 54, 52, "", nullptr},
    {"BKG", 55, 53, "", nullptr},
    {"FRG", 56, 54, "", nullptr},
    {"CLRLNE", 57, 59, "NN", nullptr},
    {"BELL", 58, 58, "", nullptr},
    {"FORMAT", 59, 102, "Fzccc", nullptr},
    {"SETACT", 60, 56, "sf", nullptr},
    {"REENT", 61, 60, "", nullptr},
    {"CLRMEM", 62, 61, "Fb", nullptr},
    {"TIME", 63, 62, "Fc", nullptr},
    {"DATE", 64, 63, "Fc", nullptr},
    {"REV", 65, 64, "", nullptr},
    {"COLOR", 66, 65, "NNN", nullptr},
    {"SAVES", 67, 66, "N", nullptr},
    {"REDSP", 68, 67, "N", nullptr},
    {"CO", 69, 68, "Fc", nullptr},
    {"EXEC", 70, 69, "TT", nullptr},
    {"WINDOW", 71, 70, "NNNN", nullptr},
    {"MENU", 72, 71, "NNNNNFFNNLLTc", nullptr},
    {"CURSOR", 73, 72, "c", nullptr},
    {"MID", 74, 73, "FNNTNN", nullptr},
    {"IFCR", 75, 74, nullptr, "D"},
    {"SCRCHR", 76, 75, "NNFFc", nullptr},
    {"COMPRG", 77, 76, nullptr, "TR"},
    {"INIFLE", 78, 77, "F", nullptr},
    {"RKYFLE", 79, 78, "F", nullptr},
    {"SCROLL", 80, 79, "NNNNNc", nullptr},
    {"RENF", 81, 80, "FF", nullptr},
    {"DELF", 82, 81, "F", nullptr},
    {"MEMPTR", 83, 82, "NNNNNNc", nullptr},
    {"MEMSPC", 84, 83, "NNNNc", nullptr},
    {"BREAK", 85, 84, "", nullptr},
    {"POPS", 86, 86, "", nullptr},
    {"END", 87, 84, "", nullptr},
    {"WRAP", 88, 87, "b", nullptr},
    {"FORCE", 89, 88, "c", nullptr},
    {"DOS", 91, 89, "T", nullptr},
    {"DISPM", 92, 90, "bNNNNNNN", nullptr},
    {"DISPF", 93, 91, "FNNNNN", nullptr},
    {"BIN", 94, 92, "FFc", nullptr},
    {"OPENV", 95, 93, nullptr, "FFMbL"},
    {"FINDV", 96, 94, "FFFTL", nullptr},
    {"CLOSEV", 97, 95, "F", nullptr},
    {"FILLMEM", 98, 96, "NNNT", nullptr},
    {"REDEF", 99, 97, "FTNNNNN", nullptr},
    {"PRTSC", 100, 98, "", nullptr},
    {"XFER", 101, 99, "NNNNN", nullptr},
    {"FNSRCH", 102, 100, "Fc", nullptr},
    {"ULKALL", 103, 101, "", nullptr},
    {"SSPCF", 104, 103, "N", nullptr},
    {"SORT", 105, 104, nullptr, "bFNZ"},
    {"LNUM", 106, 105, "F", nullptr},
    {"FGOTO", 107, 106, "F", nullptr},
    {"OFFSET", 108, 107, "FN", nullptr},
    {"PWHR", 109, 108, "F", nullptr},
    {"", 0, 39, "", nullptr},
    {"", 0, 55, "", nullptr},
};

static_assert(sizeof(kStatements) / sizeof(kStatements[0]) == 111);

// A keyword's number in the numbered form and its statement code, for code that names a
// statement (the compiler's cases, the dispatch): an unknown keyword does not compile.
consteval uint8_t numberOf(std::string_view keyword) {
  for (const StatementInfo& s : kStatements)
    if (keyword == s.keyword) return s.number;
  throw "not a keyword";
}
consteval uint8_t codeOf(std::string_view keyword) {
  for (const StatementInfo& s : kStatements)
    if (keyword == s.keyword && s.code != 0) return s.code;
  throw "not a statement";
}

consteval uint8_t noOpCode(int which) {
  for (const StatementInfo& s : kStatements)
    if (s.keyword[0] == '\0' && s.code != 0 && which-- == 0) return s.code;
  throw "no such no-op";
}

// The statement codes by name, for code that names a statement: the first byte of every
// compiled line. The numbers live in the table alone.
inline constexpr uint8_t kOpen = codeOf("OPEN");
inline constexpr uint8_t kEnter = codeOf("ENTER");
inline constexpr uint8_t kAssign = codeOf("=");
inline constexpr uint8_t kAssignL = codeOf("=L");
inline constexpr uint8_t kAssignM = codeOf("=M");
inline constexpr uint8_t kAssignR = codeOf("=R");
inline constexpr uint8_t kAssignD = codeOf("=D");
inline constexpr uint8_t kAssignT = codeOf("=T");
inline constexpr uint8_t kAssignN = codeOf("=N");
inline constexpr uint8_t kTrim = codeOf("TRIM");
inline constexpr uint8_t kFill = codeOf("FILL");
inline constexpr uint8_t kJust = codeOf("JUST");
inline constexpr uint8_t kIf = codeOf("IF");
inline constexpr uint8_t kIfDup = codeOf("IFDUP");
inline constexpr uint8_t kIfNa = codeOf("IFNA");
inline constexpr uint8_t kGoto = codeOf("GOTO");
inline constexpr uint8_t kGosub = codeOf("GOSUB");
inline constexpr uint8_t kOn = codeOf("ON");
inline constexpr uint8_t kSave = codeOf("SAVE");
inline constexpr uint8_t kDel = codeOf("DEL");
inline constexpr uint8_t kClr = codeOf("CLR");
inline constexpr uint8_t kFind = codeOf("FIND");
inline constexpr uint8_t kPmsg = codeOf("PMSG");
inline constexpr uint8_t kPfmt = codeOf("PFMT");
inline constexpr uint8_t kPset = codeOf("PSET");
inline constexpr uint8_t kUpcase = codeOf("UPCASE");
inline constexpr uint8_t kPvert = codeOf("PVERT");
inline constexpr uint8_t kPblnk = codeOf("PBLNK");
inline constexpr uint8_t kOpno = codeOf("OPNO");
inline constexpr uint8_t kPchr = codeOf("PCHR");
inline constexpr uint8_t kPbox = codeOf("PBOX");
inline constexpr uint8_t kTrap = codeOf("TRAP");
inline constexpr uint8_t kRun = codeOf("RUN");
inline constexpr uint8_t kRdrec = codeOf("RDREC");
inline constexpr uint8_t kScrn = codeOf("SCRN");
inline constexpr uint8_t kWtrec = codeOf("WTREC");
inline constexpr uint8_t kFor = codeOf("FOR");
inline constexpr uint8_t kWhile = codeOf("WHILE");
inline constexpr uint8_t kNoOp39 = noOpCode(0);
inline constexpr uint8_t kLctr = codeOf("LCTR");
inline constexpr uint8_t kMount = codeOf("MOUNT");
inline constexpr uint8_t kRet = codeOf("RET");
inline constexpr uint8_t kClose = codeOf("CLOSE");
inline constexpr uint8_t kOpenBrace = codeOf("{");
inline constexpr uint8_t kCloseBrace = codeOf("}");
inline constexpr uint8_t kElse = codeOf("ELSE");
inline constexpr uint8_t kPtof = codeOf("PTOF");
inline constexpr uint8_t kAssignG = codeOf("=G");
inline constexpr uint8_t kPfld = codeOf("PFLD");
inline constexpr uint8_t kPon = codeOf("PON");
inline constexpr uint8_t kClso = codeOf("CLSO");
inline constexpr uint8_t kClrscr = codeOf("CLRSCR");
inline constexpr uint8_t kBkg = codeOf("BKG");
inline constexpr uint8_t kFrg = codeOf("FRG");
inline constexpr uint8_t kNoOp55 = noOpCode(1);
inline constexpr uint8_t kSetact = codeOf("SETACT");
inline constexpr uint8_t kAssignX = codeOf("=X");
inline constexpr uint8_t kBell = codeOf("BELL");
inline constexpr uint8_t kClrlne = codeOf("CLRLNE");
inline constexpr uint8_t kReent = codeOf("REENT");
inline constexpr uint8_t kClrmem = codeOf("CLRMEM");
inline constexpr uint8_t kTime = codeOf("TIME");
inline constexpr uint8_t kDate = codeOf("DATE");
inline constexpr uint8_t kRev = codeOf("REV");
inline constexpr uint8_t kColor = codeOf("COLOR");
inline constexpr uint8_t kSaves = codeOf("SAVES");
inline constexpr uint8_t kRedsp = codeOf("REDSP");
inline constexpr uint8_t kCo = codeOf("CO");
inline constexpr uint8_t kExec = codeOf("EXEC");
inline constexpr uint8_t kWindow = codeOf("WINDOW");
inline constexpr uint8_t kMenu = codeOf("MENU");
inline constexpr uint8_t kCursor = codeOf("CURSOR");
inline constexpr uint8_t kMid = codeOf("MID");
inline constexpr uint8_t kIfcr = codeOf("IFCR");
inline constexpr uint8_t kScrchr = codeOf("SCRCHR");
inline constexpr uint8_t kComprg = codeOf("COMPRG");
inline constexpr uint8_t kInifle = codeOf("INIFLE");
inline constexpr uint8_t kRkyfle = codeOf("RKYFLE");
inline constexpr uint8_t kScroll = codeOf("SCROLL");
inline constexpr uint8_t kRenf = codeOf("RENF");
inline constexpr uint8_t kDelf = codeOf("DELF");
inline constexpr uint8_t kMemptr = codeOf("MEMPTR");
inline constexpr uint8_t kMemspc = codeOf("MEMSPC");
inline constexpr uint8_t kBreak = codeOf("BREAK");
inline constexpr uint8_t kAssignS = codeOf("=S");
inline constexpr uint8_t kPops = codeOf("POPS");
inline constexpr uint8_t kWrap = codeOf("WRAP");
inline constexpr uint8_t kForce = codeOf("FORCE");
inline constexpr uint8_t kDos = codeOf("DOS");
inline constexpr uint8_t kDispm = codeOf("DISPM");
inline constexpr uint8_t kDispf = codeOf("DISPF");
inline constexpr uint8_t kBin = codeOf("BIN");
inline constexpr uint8_t kOpenv = codeOf("OPENV");
inline constexpr uint8_t kFindv = codeOf("FINDV");
inline constexpr uint8_t kClosev = codeOf("CLOSEV");
inline constexpr uint8_t kFillmem = codeOf("FILLMEM");
inline constexpr uint8_t kRedef = codeOf("REDEF");
inline constexpr uint8_t kPrtsc = codeOf("PRTSC");
inline constexpr uint8_t kXfer = codeOf("XFER");
inline constexpr uint8_t kFnsrch = codeOf("FNSRCH");
inline constexpr uint8_t kUlkall = codeOf("ULKALL");
inline constexpr uint8_t kFormat = codeOf("FORMAT");
inline constexpr uint8_t kSspcf = codeOf("SSPCF");
inline constexpr uint8_t kSort = codeOf("SORT");
inline constexpr uint8_t kLnum = codeOf("LNUM");
inline constexpr uint8_t kFgoto = codeOf("FGOTO");
inline constexpr uint8_t kOffset = codeOf("OFFSET");
inline constexpr uint8_t kPwhr = codeOf("PWHR");
inline constexpr uint8_t kLastStatementCode = [] {
  uint8_t last = 0;
  for (const StatementInfo& s : kStatements) last = s.code > last ? s.code : last;
  return last;
}();
inline constexpr uint8_t kEndOfProgram = 0xFF;  // last executable line: running into it is a fatal error
inline constexpr uint8_t kTrailer = 0xF0;       // follows the end line, never executed

// The row of statement code 1..108 (codes 39 and 55 are the no-op entries; BREAK for 84,
// which END shares); nullptr for any other code.
const StatementInfo* statementInfo(uint8_t code);
// The row of a keyword (not ";" or the assignment forms, which a line's shape selects), or
// of a number of the numbered form; nullptr when there is none.
const StatementInfo* statementByKeyword(std::string_view keyword);
const StatementInfo* statementByNumber(unsigned number);

// Relation and IF action bytes.
namespace relation {
constexpr uint8_t kLess = 1, kLessEqual = 2, kEqual = 3, kGreaterEqual = 4, kGreater = 5, kNotEqual = 6;
}
namespace action {
constexpr uint8_t kGoto = 1, kGosub = 2, kBlock = 3, kReent = 4, kRet = 5, kStatement = 6;
}

// ---- Decoding compiled lines --------------------------------------------------------

// One decoded operand. kind tells which fields are meaningful.
struct Operand {
  enum Kind {
    Field,       // fieldNumber, arrayKind, index
    KeyField,    // fieldNumber
    Number,      // value (general operand read as a number, or a w operand)
    Text,        // text (general operand read as text)
    Char,        // value = character code
    Expression,  // expr: the raw bytes from 28h to the matching 29h
    Line,        // value = 1-based line, 0 = none
    File,        // value = file number
    Schema,      // value
    Flag,        // value 0/1
    Letter,      // value = ASCII letter
    Byte,        // value
    Relation,    // value
    Action,      // value
    Name8,       // text
    Bcd,         // value = signed decimal value of the two BCD bytes
    PmsgItems,   // items
    Format,      // value = first block, index = block count
    Zero,        // a single 0 byte standing for an omitted field
  };
  struct PmsgItem {
    enum ItemKind { Text, Char, Switch, SwitchCode, Field } kind;
    std::string text;           // Text
    uint8_t value = 0;          // Char code, Switch letter, SwitchCode number
    uint8_t fieldNumber = 0, arrayKind = 0, index = 0;
  };

  Kind kind;
  uint32_t value = 0;
  uint8_t fieldNumber = 0;
  uint8_t arrayKind = 0;
  uint8_t index = 0;
  std::string text;
  std::vector<uint8_t> expr;
  std::vector<PmsgItem> items;
  size_t offset = 0;  // offset of the operand in the line
};

struct DecodedLine {
  uint8_t code = 0;
  std::vector<Operand> operands;
  // For IF with action 6: the embedded statement.
  std::vector<DecodedLine> embedded;
};

// Decodes one compiled line (code byte first). Ambiguous constants (41h read as a text or
// as a number) are read the way the statement uses them; when that reading does not
// account for the line's bytes exactly, the other reading is tried. On failure returns
// nullopt and sets *faultOffset to the offset within the line where decoding failed.
std::optional<DecodedLine> decodeLine(std::span<const uint8_t> line, size_t* faultOffset);

// Expression operands, for walking expression bytes.
struct ExprItem {
  enum Kind { Open, Close, Operator, Field, Text, Char, Number, Temp } kind;
  uint8_t value = 0;  // operator number, char code, field number
  uint8_t arrayKind = 0, index = 0;
  std::string text;   // Text; Number: the value as decimal text
};
// Splits expression bytes (28h ... 29h) into items; nullopt when malformed.
std::optional<std::vector<ExprItem>> decodeExpression(std::span<const uint8_t> expr);

// The decimal text of an expression number constant: 'N', L, F, digits (bytes after 'N').
std::string exprNumberText(uint8_t digits, uint8_t decimals, std::span<const uint8_t> packed);

// ---- The whole file -----------------------------------------------------------------

// A RunFile read into memory and split into its sections; nullopt with a message and the
// file offset of the fault when the bytes do not hold a consistent file.
struct LoadedRunFile {
  RunHeader header;
  std::vector<uint8_t> text;            // statement text (textLength bytes)
  std::vector<uint16_t> lineStarts;     // lineCount words
  std::vector<FieldDescriptor> fields;  // fieldCount descriptors
  std::vector<uint8_t> bytes;           // the whole file
};
struct RunFileFault {
  std::string message;
  size_t offset = 0;
};
std::optional<LoadedRunFile> parseRunFile(std::span<const uint8_t> file, RunFileFault* fault);

// Writes a file block by block: block n at offset n * 128. The compiler writes every
// section through one of these; the engine reads with readBlocks.
class BlockWriter {
 public:
  explicit BlockWriter(File& file) : file_(file) {}
  // Writes count blocks from data (count * 128 bytes) at block first.
  bool writeBlocks(uint16_t first, const uint8_t* data, size_t count);
  // Writes bytes as a section from block first, the last block padded with zeros;
  // returns the number of blocks written, or nullopt on a write failure.
  std::optional<size_t> writeSection(uint16_t first, std::span<const uint8_t> bytes);

 private:
  File& file_;
};

// Reads count blocks from block first into out (count * 128 bytes); false unless the
// whole count was read.
bool readBlocks(File& file, uint16_t first, size_t count, uint8_t* out);

}  // namespace kwx::runfile

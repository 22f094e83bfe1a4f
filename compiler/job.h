// Internal: the state of one compile and the operations the statement and format
// compilers share. Not part of the public interface (compiler/compiler.h).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"
#include "platform/files.h"
#include "program/runfile.h"

namespace kwx::compiler {

// Thrown after an error that abandons the rest of the source line.
struct AbandonLine {};
// Thrown after an error that ends the compile at once.
struct StopCompile {};

struct LabelEntry {
  std::string name;  // 10 characters, blank padded
  uint16_t line = 0;
};

struct FieldEntry {
  std::string name;  // 15 characters, blank padded
  uint8_t schema = 0;
  uint8_t typeCode = 0;
  uint8_t size = 0;
  uint16_t position = 0;
  uint8_t keyNumber = 0;
  uint8_t arrayCount = 1;  // elements + 1; the element number for a screen-made entry
  uint8_t flag = ' ';
  bool element = false;    // made for one array element on a screen
};

struct FileEntry {
  std::string name;    // 8 characters
  std::string schema;  // 8 characters, from the location record
};

struct FormatEntry {
  std::string name;  // 10 characters
  uint16_t firstBlock = 0;
  uint8_t blockCount = 0;
};

// What a general operand turned out to be.
enum class OperandKind { Omitted, Text, Number, Char, Field };

// A statement's row of the statement table: keyword, number of the numbered form
// (1..109), code (0: nothing compiled).
using KeywordInfo = runfile::StatementInfo;
const KeywordInfo* keywordByName(std::string_view word);
const KeywordInfo* keywordByNumber(unsigned number);

// Storage bytes of one element.
unsigned storageLength(uint8_t typeCode, unsigned size);

struct Job {
  Job(const std::string& workdir, const Settings& settings, Dictionary& dict, Listing& listing);
  Result run(std::string_view sourceName);

  // ---- used by the statement and format compilers ----
  // Scanning the current line.
  std::string line_;  // the line being compiled (upper-cased outside quotes)
  size_t pos_ = 0;    // scan position
  size_t end_ = 0;    // the line's end as the scanners see it
  size_t tokStart_ = 0;
  bool numberedLine_ = false;  // the line being compiled is in the numbered form

  bool isSep(char c) const { return c == sep_ || c == ';'; }
  bool atEnd() const { return pos_ >= end_; }
  char cur() const { return pos_ < end_ ? line_[pos_] : '\0'; }
  void skipBlanks();

  // Errors.
  [[noreturn]] void fail(std::string_view message);  // report and abandon the line
  void warn(std::string_view message);                // report, the line goes on
  [[noreturn]] void formatError() { fail("COMMAND FORMAT ERROR"); }

  // Emitting bytes into the compiled line.
  void emit(uint8_t b) { line_bytes_.push_back(b); }
  void emit16(uint16_t v) {
    emit(static_cast<uint8_t>(v & 0xFF));
    emit(static_cast<uint8_t>(v >> 8));
  }

  // Operand forms.
  std::optional<std::string> cutToken();
  uint8_t fieldRef(bool keyOnly = false);  // emits; returns the field number
  uint8_t fieldTyped(char check);          // 'a' 'n' 'd' 't' 's' or 0
  OperandKind operand(bool ifLeft = false);
  void labelRef(bool required);
  uint8_t fileName(bool emitIt = true, std::string* name8 = nullptr);
  void fileOrField();
  uint8_t schemaName(std::string_view name);
  void expression();
  uint8_t yesNo(uint8_t dflt);
  uint8_t letter(std::string_view allowed, char dflt);  // dflt 0: required
  uint8_t smallNumber(bool required, unsigned dflt, unsigned lo, unsigned hi);
  uint8_t relationWord(std::string_view word);

  // Tables.
  uint8_t resolveField(std::string_view name);
  uint8_t screenElement(uint8_t n, unsigned index);
  unsigned arrayIndexConstant(const std::string& idx);
  uint8_t addSchema(std::string_view name8);
  const FieldEntry* lastField() const;
  uint8_t lastFieldNumber_ = 0;
  uint8_t lastFileNumber_ = 0;
  std::vector<LabelEntry> labels_;
  std::vector<FieldEntry> fields_;
  std::vector<FileEntry> files_;
  std::vector<std::string> schemas_;
  std::vector<FormatEntry> formats_;

  // Statements (statements.cpp).
  void compileStatement(const KeywordInfo& kw);
  void compileAssignment(char letter, size_t targetStart, size_t operandsStart);
  void compileTextStatementAt(size_t start, bool embedded);
  void define();
  // Formats (formats.cpp).
  void compileFormat();
  void skipFormat();

  char sep_ = '~';
  char dp_ = '.';
  int pass_ = 1;
  unsigned braceLevel_ = 1;
  bool numbered_ = false;
  bool symbols_ = false;
  uint16_t nextFree_ = 0;

  // Source.
  bool loadSource(const std::string& hostPath);
  bool nextLine(std::string& raw);  // false at the end (or after an over-long line)
  void prepare(const std::string& raw);
  bool upperCase();
  bool isNumberedForm(const std::string& raw) const;

  void pass1Line(const std::string& raw);
  void pass2Line(const std::string& raw);
  void classifyText(bool pass2);
  void endCompiledLine();
  void report(std::string_view message);
  void plainLine(std::string_view text);
  void finishText();
  bool writeTables();
  void writeSymbols(const std::string& hostPath);
  void writeFailed();

  // Source lines, shared with the format compiler.
  std::vector<std::string> source_;
  size_t next_ = 0;         // index of the next source line
  bool overLength_ = false;
  uint16_t physLine_ = 0;
  bool readLine(std::string& raw) { return nextLine(raw); }
  std::map<size_t, size_t> formatExtent_;  // heading line index -> index after its closing line

  // Output.
  std::vector<uint8_t> line_bytes_;
  bool writeFormat(std::span<const uint8_t> bytes, uint16_t& first, uint8_t& count);
  uint16_t nextBlock_ = 1;

  unsigned errors_ = 0;
  std::vector<Diagnostic> diagnostics_;
  void note(unsigned line, std::string_view message, std::string_view text);
  uint16_t stmtCounter_ = 0;

  std::string workdir_;
  Dictionary& dict_;
  Listing& out_;
  File run_;
  bool runOpen_ = false;
  std::vector<uint8_t> text_;
  std::vector<uint16_t> lineWords_{0};
  unsigned linesEnded_ = 0;
};

}  // namespace kwx::compiler

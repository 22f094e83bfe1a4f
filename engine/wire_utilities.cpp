/*
 * Connects the machine to the file utilities. settingsOf copies the configuration, the company
 * code and today's date into a settings block. screenOf wraps the machine's video, error line and
 * prompt in a ScreenUi. Each wrapper builds both afresh for its one call. The five interactive
 * wrappers are registered as built-in codes 3, 4, 5, 9 and 10. The INIFLE and RKYFLE statements
 * run the same initialise and reindex in statement mode, on a file name taken from a field
 * operand, and run the program MENU when the utility does not end as Done.
 */
#include "engine/wire_utilities.h"

#include "program/runfile.h"
#include "utilities/screen_ui.h"
#include "utilities/utilities.h"

namespace kwx {
namespace {

utilities::UtilitySettings settingsOf(Machine& m) {
  utilities::UtilitySettings s;
  s.restructureFile = m.config().restructureName();
  s.converterPath = m.config().converterPath();
  s.decimalPoint = m.config().decimalPoint();
  // Day-first configurations give order 1, all others 0.
  s.dateOrder = m.config().dayFirst() ? 1 : 0;
  s.suffix = m.companyCode();
  DateTime now = m.clock().now();
  s.today = CalendarDate{now.year, now.month, now.day};
  return s;
}

utilities::ScreenUi screenOf(Machine& m) {
  // The callbacks hold a reference to m, so the ScreenUi must not outlive the machine; each caller
  // keeps it only for the one utility call.
  return utilities::ScreenUi(
      m.video(), [&m](std::string_view text) { m.reportError(text); },
      [&m](const PromptRequest& request) { return m.prompt(request); });
}

void initialise(Machine& m) {
  utilities::ScreenUi ui = screenOf(m);
  utilities::InitializeFile(m.database(), ui, settingsOf(m), utilities::UtilityMode::Interactive);
}
void reindex(Machine& m) {
  utilities::ScreenUi ui = screenOf(m);
  utilities::ReindexFile(m.database(), ui, settingsOf(m), utilities::UtilityMode::Interactive);
}
void restructure(Machine& m) {
  utilities::ScreenUi ui = screenOf(m);
  utilities::RestructureFile(m.database(), ui, settingsOf(m), utilities::UtilityMode::Interactive);
}
void exportDbf(Machine& m) {
  utilities::ScreenUi ui = screenOf(m);
  utilities::ExportDbf(m.database(), ui, settingsOf(m), utilities::UtilityMode::Interactive);
}
void importDbf(Machine& m) {
  utilities::ScreenUi ui = screenOf(m);
  utilities::ImportDbf(m.database(), ui, settingsOf(m), utilities::UtilityMode::Interactive);
}

std::string fileNameOperand(Machine& m, OperandCursor& c) {
  CurrentField f = m.values().readField(c);
  std::span<uint8_t> bytes = m.values().storage(f);
  std::string name;
  // The result is always exactly eight characters: shorter storage is padded with blanks and
  // longer storage is cut, so a five-byte field holding STOCK gives "STOCK   ".
  for (size_t i = 0; i < 8; ++i) name += i < bytes.size() ? static_cast<char>(bytes[i]) : ' ';
  return name;
}

// A failure ends the statement as it ends the utility: the program is abandoned.
Next inifle(Machine& m, OperandCursor& c) {
  std::string name = fileNameOperand(m, c);
  utilities::ScreenUi ui = screenOf(m);
  if (utilities::InitializeFile(m.database(), ui, settingsOf(m), utilities::UtilityMode::Statement, name) !=
      utilities::UtilityEnd::Done)
    m.runProgram("MENU    ");
  return std::nullopt;
}

Next rkyfle(Machine& m, OperandCursor& c) {
  std::string name = fileNameOperand(m, c);
  utilities::ScreenUi ui = screenOf(m);
  if (utilities::ReindexFile(m.database(), ui, settingsOf(m), utilities::UtilityMode::Statement, name, 0) !=
      utilities::UtilityEnd::Done)
    m.runProgram("MENU    ");
  return std::nullopt;
}

}  // namespace

void installUtilities(Machine& m) {
  m.setBuiltin(3, initialise);
  m.setBuiltin(4, reindex);
  m.setBuiltin(5, restructure);
  m.setBuiltin(9, exportDbf);
  m.setBuiltin(10, importDbf);
}

void wireUtilityStatements(HandlerTable& table) {
  table[runfile::kInifle] = inifle;
  table[runfile::kRkyfle] = rkyfle;
}

}  // namespace kwx

// The utilities as statements (INIFLE, RKYFLE, COMPRG) and as RUN's built-in codes.
#include "output/output.h"
#include "program/runfile.h"
#include "utilities/comprg.h"
#include "utilities/utilities.h"
#include "values/store.h"

namespace kwx::utilities {

// Codes 3, 4, 5, 9 and 10 each start a utility in interactive mode and return true whether or not
// it finished its work; any other code returns false without touching the database or screen.
bool RunBuiltin(UtilityHost& host, int code) {
  db::Database& db = host.database();
  UtilityUi& ui = host.ui();
  const UtilitySettings s = host.settings();
  constexpr UtilityMode kAsk = UtilityMode::Interactive;
  switch (code) {
    case 3: InitializeFile(db, ui, s, kAsk); return true;
    case 4: ReindexFile(db, ui, s, kAsk); return true;
    case 5: RestructureFile(db, ui, s, kAsk); return true;
    case 9: ExportDbf(db, ui, s, kAsk); return true;
    case 10: ImportDbf(db, ui, s, kAsk); return true;
    default: return false;
  }
}

namespace {

// Takes the first eight bytes of the field and pads a shorter field with blanks, so a 5-byte field
// holding "CUST1" gives "CUST1   ".
std::string fileNameOperand(ValueStore& values, OperandCursor& c) {
  CurrentField f = values.readField(c);
  std::span<uint8_t> bytes = values.storage(f);
  std::string name;
  for (size_t i = 0; i < 8; ++i) name += i < bytes.size() ? static_cast<char>(bytes[i]) : ' ';
  return name;
}

// A failure ends the statement as it ends the utility: the program is abandoned.
Flow inifle(Context& context, OperandCursor& c) {
  std::string name = fileNameOperand(context.values(), c);
  UtilityHost& host = context.utilities();
  if (InitializeFile(host.database(), host.ui(), host.settings(), UtilityMode::Statement, name) != UtilityEnd::Done)
    return Flow::menu();
  return Flow::next();
}

Flow rkyfle(Context& context, OperandCursor& c) {
  std::string name = fileNameOperand(context.values(), c);
  UtilityHost& host = context.utilities();
  // A count of 0 asks for the whole master file to be reindexed, with no question shown.
  if (ReindexFile(host.database(), host.ui(), host.settings(), UtilityMode::Statement, name, 0) != UtilityEnd::Done)
    return Flow::menu();
  return Flow::next();
}

Flow comprg(Context& context, OperandCursor& c) {
  OutputHost& host = context.output();
  // Always goes on to the next statement; this handler does not look at how the compile ended.
  executeCompile(host, host.outputState(), c);
  return Flow::next();
}

// Pairs each runfile statement code with its handler; utilityHandlers hands this table to the
// dispatcher.
constexpr StatementHandler kHandlers[] = {
    {runfile::kInifle, inifle},
    {runfile::kRkyfle, rkyfle},
    {runfile::kComprg, comprg},
};

}  // namespace

HandlerList utilityHandlers() { return kHandlers; }

}  // namespace kwx::utilities

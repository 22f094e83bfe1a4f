/*
 * Runs the steps the utilities share, in order: fileNameStep settles the 8-character name, opens
 * the dictionary, turns the location into host paths for the master and key files and, with walk,
 * reads the schema's fields. openDataFiles then opens the key file and then the master file,
 * refusing an interrupted restructure and undoing a half-done change first. WorkingSet holds what
 * these steps fill in, and its destructor closes the pair and, if it was opened, the dictionary.
 * fileFailure builds the detail text shown when a file exists but cannot be opened.
 */
#include "utilities/common.h"

#include <cstdio>

namespace kwx::utilities::detail {

using namespace kwx::db;

WorkingSet::~WorkingSet() {
  files.close();
  // dictionaryOpen is set only after OpenDictionary succeeds, so a failed open is never closed
  // here.
  if (dictionaryOpen) CloseDictionary(db);
}

std::string right8(uint32_t v) {
  char b[16];
  // Right-aligned in 8 columns: 42 gives six blanks then "42"; a 10-digit value prints all 10
  // digits, which the 16-byte buffer holds.
  std::snprintf(b, sizeof b, "%8u", v);
  return b;
}

std::string fileName8(std::string_view typed) {
  std::string n;
  for (char c : typed) {
    // Typed "AB CD" stops at the blank and gives "AB" padded to 8.
    if (static_cast<uint8_t>(c) <= ' ') break;
    n += c;
  }
  return padded(n, 8);
}

kwx::Share utilityShare(const Database& db) {
  // In multi-user mode the utility shuts others out; otherwise compatibility sharing is used.
  return db.settings().multiUser ? Share::DenyAll : Share::Compatibility;
}

bool readSchema(Database& db, std::string_view schema8, std::vector<SchemaField>& out, SchemaStep* first) {
  out.clear();
  DictionaryRecord r;
  // first receives this opening step so that callers can tell why a schema came back empty.
  SchemaStep st = FirstSchemaField(db, schema8, r);
  if (first) *first = st;
  while (st == SchemaStep::Same) {
    // The record number is taken right after each read, so it belongs to r.
    out.push_back({LastDictionaryRecordNumber(db), r});
    st = NextSchemaField(db, r);
  }
  // Reaching a record of another schema counts as success; only Error gives false, and true with
  // an empty out means no fields.
  return st != SchemaStep::Error;
}

bool fileNameStep(WorkingSet& w, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode, std::string_view name,
                  bool walk) {
  if (mode == UtilityMode::Interactive) {
    ui.writeAt(1, 4, "Enter the file name: ");
    std::string typed(8, ' ');
    if (!ui.enterText(22, 4, 8, typed)) return false;
    name = typed;
    w.name8 = fileName8(typed);
  } else {
    // A given name is cut to 8 characters but not at blanks: "CUSTOMERS" becomes "CUSTOMER".
    w.name8 = padded(std::string(name.substr(0, std::min<size_t>(8, name.size()))), 8);
  }
  if (!OpenDictionary(w.db)) return false;
  w.dictionaryOpen = true;
  if (!LookupLocation(w.db, w.name8, w.location)) return false;
  // 'M' and 'K' pick the master and key file names with the settings' suffix.
  w.masterPath = w.db.hostPath(DataFileName(w.location, 'M', s.suffix));
  w.keyPath = w.db.hostPath(DataFileName(w.location, 'K', s.suffix));
  if (!walk) return true;
  SchemaStep first = SchemaStep::Same;
  if (!readSchema(w.db, w.location.schemaName8(), w.fields, &first)) {
    ui.report("master file read error");
    return false;
  }
  if (w.fields.empty()) {
    // A schema with no entry at or after it has been reported by the lookup; a record of
    // another schema is this utility's to report.
    if (first == SchemaStep::Other) ui.report("there are no fields in the dictionary");
    return false;
  }
  return true;
}

bool refuseInterruptedRestructure(const WorkingSet& w, UtilityUi& ui) {
  if (!RestructureInterrupted(w.masterPath)) return false;
  ui.report(RestructureInterruptedText(w.name8));
  return true;
}

bool openDataFiles(WorkingSet& w, UtilityUi& ui, OpenFor purpose) {
  // A restructure is let through because it opens the pair to finish that work.
  if (purpose != OpenFor::Restructure && refuseInterruptedRestructure(w, ui)) return false;
  // The command line also hears why, when the file is there but cannot be opened.
  if (w.files.key.open(w.keyPath, Access::ReadWrite, utilityShare(w.db)) != 0) {
    // File-not-found gets only the short report; any other error also shows the system's reason.
    if (w.files.key.error() != doserr::kFileNotFound)
      ui.detail(fileFailure("cannot open", w.keyPath, w.files.key.error()));
    ui.report("key file not found");
    return false;
  }
  if (w.files.master.open(w.masterPath, Access::ReadWrite, utilityShare(w.db)) != 0) {
    if (w.files.master.error() != doserr::kFileNotFound)
      ui.detail(fileFailure("cannot open", w.masterPath, w.files.master.error()));
    // The key file is already open, so it is closed before leaving.
    w.files.key.close();
    ui.report("master file not found");
    return false;
  }
  // A change that a stopped process left half done is undone before the files are read
  // (the utility has the files to itself).
  UndoResult undone = UndoUnfinishedChange(w.keyPath, w.files.master, w.files.key);
  // Failed always ends the utility; Damaged ends it except for a reindex.
  if (undone == UndoResult::Failed || (undone == UndoResult::Damaged && purpose != OpenFor::Reindex)) {
    w.files.close();
    ui.report(undone == UndoResult::Damaged ? UndoDamagedMessage(w.keyPath) : "key file write error");
    return false;
  }
  return true;
}

std::string fileFailure(std::string_view what, const std::string& path, int dosError) {
  std::string_view shown = path;
  // "./A.M" is shown as "A.M".
  if (shown.substr(0, 2) == "./") shown.remove_prefix(2);
  return std::string(what) + " " + std::string(shown) + ": " + dosErrorText(dosError);
}

bool syncFile(File& f) { return f.flush(); }

}  // namespace kwx::utilities::detail

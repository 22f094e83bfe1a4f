// Pieces the maintenance and conversion utilities share: the working set that closes
// what a utility opened on every way out, the file-name step, the dictionary walk, and
// files replaced only when their successor is complete.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/dictionary.h"
#include "utilities/utilities.h"

namespace kwx::utilities::detail {

struct SchemaField {
  uint32_t record = 0;  // dictionary record number
  db::DictionaryRecord rec;
};

// The files a utility has open. The destructor closes them, also when a lookup message
// leaves the utility by an exception.
struct WorkingSet {
  explicit WorkingSet(db::Database& d) : db(d) {}
  ~WorkingSet();
  WorkingSet(const WorkingSet&) = delete;
  WorkingSet& operator=(const WorkingSet&) = delete;

  db::Database& db;
  bool dictionaryOpen = false;
  std::string name8;  // the data file name, 8 characters
  db::LocationRecord location;
  std::vector<SchemaField> fields;
  db::FilePair files;  // the data file's pair
  std::string masterPath, keyPath;  // host paths
};

std::string right8(uint32_t v);
// Blank-padded 8-character name from typed text (cut at the first character at or below
// blank).
std::string fileName8(std::string_view typed);

// The file-name step: asks for the name in interactive mode (at (1, 4), entry at (22, 4)),
// opens the dictionary and looks the name up. With `walk` it also reads the schema's
// fields; an empty schema reports "there are no fields in the dictionary". False: end.
bool fileNameStep(WorkingSet& w, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode, std::string_view name,
                  bool walk);
// Reads every field of a schema in key-2 order; false when the dictionary fails.
bool readSchema(db::Database& db, std::string_view schema8, std::vector<SchemaField>& out,
                db::SchemaStep* first = nullptr);

// Opens the data file's key file and master file for the utility (exclusive in multi-user
// mode). Reports "key file not found" / "master file not found". False: end. A pair whose
// restructure was interrupted is refused unless the restructure opens it to finish the
// work; a damaged unfinished change in the undo file is reported and ends the utility,
// unless the reindex opens it, which settles it.
enum class OpenFor { Reading, Reindex, Restructure };
bool openDataFiles(WorkingSet& w, UtilityUi& ui, OpenFor purpose = OpenFor::Reading);
// Refuses (with the message) a pair whose restructure was interrupted.
bool refuseInterruptedRestructure(const WorkingSet& w, UtilityUi& ui);

kwx::Share utilityShare(const db::Database& db);

// "cannot create RESTRUC.TMP: Permission denied": what failed on which file, and the
// system's reason, for UtilityUi::detail.
std::string fileFailure(std::string_view what, const std::string& path, int dosError);

// Makes a file's data durable (platform's syncFolderOf does the folder entry).
bool syncFile(File& f);

}  // namespace kwx::utilities::detail

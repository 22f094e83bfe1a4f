// The schema text form that people write and `kwxtool dict load` reads into the
// dictionary and the location file; `kwxtool dict dump` prints it back. The form is
// described in db/README.md.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/dictionary.h"

namespace kwx::db {

struct SchemaTextField {
  DictionaryRecord record;
  int line = 0;
  bool givesKeyNumber = false;  // keyno= given: otherwise an existing value is kept
  bool givesBuilt = false;      // built= given: likewise
};

struct SchemaTextSchema {
  std::string name;
  int line = 0;
  std::vector<SchemaTextField> fields;
};

struct SchemaTextLocation {
  LocationRecord record;
  int line = 0;
};

struct SchemaText {
  std::vector<SchemaTextSchema> schemas;
  std::vector<SchemaTextLocation> locations;
  std::vector<std::string> warnings;  // "FILE:LINE: ..." for stored fields that overlap
};

// Parses the text; errors read "FILE:LINE: fault". True when there are none.
bool ParseSchemaText(std::string_view text, const std::string& fileName, SchemaText& out,
                     std::vector<std::string>& errors);

// The dictionary pair open in dictSlot and the location pair in locSlot (lock mode 0).
// Checks the parsed text against what the files hold (a field name owned by a schema
// that is not being replaced, a location naming an unknown schema); writes nothing
// when anything is wrong. Then replaces each schema's fields and adds or replaces the
// location entries.
bool LoadSchemaText(Database& db, int dictSlot, int locSlot, const SchemaText& text, const std::string& fileName,
                    std::vector<std::string>& errors);

// The text form of every schema (in key-2 order) and every location entry.
bool DumpSchemaText(Database& db, int dictSlot, int locSlot, std::string& out, std::string* error = nullptr);

}  // namespace kwx::db

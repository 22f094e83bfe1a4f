// The schema text form that people write and `kwxtool dict load` reads into the
// dictionary and the location file; `kwxtool dict dump` prints it back. The form is
// described in db/README.md.
#pragma once
#include <set>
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

// The checks a field passes on its way into the dictionary, shared by the schema text and
// the dBASE import. Each returns the fault, or an empty string.
// A name of 1 to 15 characters, none of them a blank or a control or non-ASCII byte.
std::string FieldNameFault(std::string_view name);
// One of the type letters A N D S T R (either case).
std::string FieldTypeFault(std::string_view type);
// A length of 1 to 999, and decimals only on numbers: fewer than the length, at most 9,
// and at most 40 digits.
std::string FieldLengthFault(char type, uint32_t length, uint32_t decimals);
// A field name that another schema already has (the 8-character names in `replaced` are
// being replaced, so their fields do not count); the dictionary pair open in dictSlot.
std::string FieldOwnerFault(Database& db, int dictSlot, const DictionaryRecord& field,
                            const std::set<std::string>& replaced);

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

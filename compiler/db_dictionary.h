// The compiler's dictionary access over the real dictionary and location files.
#pragma once
#include <string>

#include "compiler/compiler.h"
#include "db/database.h"

namespace kwx::compiler {

// Looks fields up in KWXDICT and files in KWXFILE through a Database. open() opens the
// dictionary pair, and the location file too unless the Database has it open already
// (the engine keeps it open for the whole run); close() closes what open() opened.
class DatabaseDictionary : public Dictionary {
 public:
  explicit DatabaseDictionary(db::Database& database) : db_(database) {}
  std::string open() override;
  void close() override;
  Lookup findField(std::string_view name15, DictionaryBytes& record) override;
  Lookup findFile(std::string_view name8, LocationBytes& record) override;

 private:
  db::Database& db_;
  bool openedLocation_ = false;
};

}  // namespace kwx::compiler

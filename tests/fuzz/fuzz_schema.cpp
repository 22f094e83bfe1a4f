// The schema text of `kwxtool dict load`: parsed, then loaded into the dictionary; errors
// are lines of text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/dictionary.h"
#include "db/schema_text.h"
#include "tests/fuzz/sandbox.h"

namespace {
kwxfuzz::Sandbox* box;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  box = new kwxfuzz::Sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kwx::db;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  SchemaText text;
  std::vector<std::string> errors;
  if (!ParseSchemaText(input, "fuzz.schema", text, errors)) return 0;
  box->reset();
  DatabaseSettings s;
  s.workdir = box->dir();
  Database db(s);
  if (db.OpenFiles(1, "KWXDICT.M", "KWXDICT.K", 0) != Status::kOk) return 0;
  if (db.OpenFiles(2, LocationFileName('M', "  "), LocationFileName('K', "  "), 0) != Status::kOk) return 0;
  if (LoadSchemaText(db, 1, 2, text, "fuzz.schema", errors)) {
    std::string dump;
    DumpSchemaText(db, 1, 2, dump);
  }
  db.CloseAll();
  return 0;
}

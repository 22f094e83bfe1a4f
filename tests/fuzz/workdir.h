// A working folder for the fuzz targets: a small dictionary and location file made from a
// schema text, the typical KWX.OVL and an empty help screen, created once per process.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/dictionary.h"
#include "db/schema_text.h"
#include "engine/config.h"

namespace kwxfuzz {

// The customer and invoice files the compiler tests' programs are written against.
inline const char* kSchema =
    "schema CUST\n"
    "  CUSTNO   N 6    key keyno=1\n"
    "  CUSTNAME A 30   key keyno=2 entry\n"
    "  BALANCE  N 10.2\n"
    "  JOINED   D 10\n"
    "  CALLED   T 8\n"
    "  MONTHS   N 8.2  x12\n"
    "  CUSTREC  R 8\n"
    "end\n"
    "schema INV\n"
    "  INVNO    N 6    key keyno=1\n"
    "  INVCUST  N 6    key keyno=2\n"
    "  AMOUNT   N 9.2\n"
    "  SHIPPED  S 8\n"
    "  NOTE     A 40\n"
    "end\n"
    "location CUSTOMER CUST\n"
    "location INVOICES INV\n";

inline void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void die(const std::string& why) {
  std::fprintf(stderr, "fuzz set-up: %s\n", why.c_str());
  std::abort();
}

// Makes the folder; the dictionary carries key numbers so that FIND and its kin compile.
inline std::string makeWorkdir() {
  // A memory file system: the targets write and flush their files for every input.
  char pattern[] = "/dev/shm/kwxfuzz.XXXXXX";
  if (!mkdtemp(pattern)) die("mkdtemp");
  std::string dir = pattern;
  using namespace kwx::db;
  SchemaText text;
  std::vector<std::string> errors;
  if (!ParseSchemaText(kSchema, "fuzz.schema", text, errors)) die(errors.empty() ? "schema" : errors[0]);
  DatabaseSettings s;
  s.workdir = dir;
  Database db(s);
  const KeySpec dictKeys[] = {{15, 1}, {10, 16}};
  const KeySpec locKeys[] = {{8, 1}};
  if (!CreateDataFiles(db, "KWXDICT.M", "KWXDICT.K", kDictionaryRecordLength, dictKeys)) die("dictionary");
  if (!CreateDataFiles(db, LocationFileName('M', "  "), LocationFileName('K', "  "), kLocationRecordLength, locKeys))
    die("location file");
  if (db.OpenFiles(1, "KWXDICT.M", "KWXDICT.K", 0) != Status::kOk) die("open dictionary");
  if (db.OpenFiles(2, LocationFileName('M', "  "), LocationFileName('K', "  "), 0) != Status::kOk)
    die("open location file");
  if (!LoadSchemaText(db, 1, 2, text, "fuzz.schema", errors)) die(errors.empty() ? "load" : errors[0]);
  db.CloseAll();
  kwx::ConfigRecord c = kwx::ConfigRecord::typical();
  writeFile(dir + "/KWX.OVL", std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()));
  writeFile(dir + "/KWXHELP.OVL", std::string(kwx::HelpScreen::kSize, '\0'));
  return dir;
}

}  // namespace kwxfuzz

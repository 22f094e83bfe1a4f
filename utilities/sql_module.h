// The SQLite virtual-table module "kwx" over kwx data files (utilities/sql_table.h), the
// collation KWX that orders text as the key files do, and the SQLite export.
//
//   CREATE VIRTUAL TABLE c USING kwx(CUSTOMER [, 'FOLDER' [, 'CC']])
//
// makes the data file CUSTOMER of the application folder FOLDER (default: the folder
// given to RegisterModule, else the current one) a read-only table; CC is the company
// code of the location and data files. Without arguments the table's own name is the
// file's name. Its rowid is the record number.
//
// The planner: a WHERE with =, <, <=, > or >= on a key field walks that key's index
// instead of reading every record, as does ORDER BY a key field (no sort then); rowid
// constraints and ORDER BY rowid read only those records. EXPLAIN QUERY PLAN shows the
// choice as "INDEX n:key NAME ..." or "INDEX 0:scan ...".
//
// This file is compiled twice: into kwx_sql against libsqlite3 (kwxtool), and with
// KWX_SQLITE_EXTENSION into the loadable extension kwxsql.so, where every SQLite call goes
// through the routines the loading program hands over (sqlite3ext.h).
#pragma once
#include <string>
#include <vector>

#include "utilities/sql_table.h"
#include "utilities/utilities.h"

struct sqlite3;

namespace kwx::utilities::sql {

// Registers the module and the collation with a connection; an SQLite result code.
int RegisterModule(sqlite3* db, const Place& defaults);

// Declares every file of the location file of the place as a table of its name in the
// temp schema. A file that cannot be described (no fields, a restructure pending) is left
// out and its reason kept in skipped ("NAME: why").
int DeclareAllFiles(sqlite3* db, const Place& place, std::vector<std::string>& skipped, std::string& why);

// Writes the live records of the data file NAME into a new SQLite database at path: one
// table NAME with the table's columns (overlay fields left out), the record number as
// rowid, and an index per key field. Written beside path and renamed when complete.
// Reports through the ui as the other utilities do (a counter with the records left).
UtilityEnd ExportSqlite(const Place& place, std::string_view name, const std::string& path, UtilityUi& ui);

// The same as CSV (RFC 4180): a header row with the column names, then a line for each
// live record, UTF-8, dates YYYY-MM-DD, numbers with every decimal and a "." ("-7.25").
UtilityEnd ExportCsv(const Place& place, std::string_view name, const std::string& path, UtilityUi& ui);

}  // namespace kwx::utilities::sql

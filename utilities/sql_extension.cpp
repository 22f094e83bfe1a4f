// The entry point of kwxsql.so, the module "kwx" as a loadable SQLite extension:
// ".load ./kwxsql" in the sqlite3 shell, then CREATE VIRTUAL TABLE c USING kwx(CUSTOMER).
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "utilities/sql_module.h"

extern "C" __attribute__((visibility("default"))) int sqlite3_kwxsql_init(sqlite3* db, char** err,
                                                                          const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  int rc = kwx::utilities::sql::RegisterModule(db, kwx::utilities::sql::Place{});
  if (rc != SQLITE_OK) *err = sqlite3_mprintf("kwxsql: the module kwx could not be registered (%d)", rc);
  return rc;
}

// The SQLite virtual-table module "kwx" (see sql_module.h).
#ifdef KWX_SQLITE_EXTENSION
#include <sqlite3ext.h>
// Makes the sqlite3_api pointer set up by SQLITE_EXTENSION_INIT1 visible here in the extension
// build, so the calls below go through it.
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif

#include <cmath>
#include <cstring>
#include <memory>

#include "utilities/sql_module.h"

namespace kwx::utilities::sql {

namespace {

// One virtual table: the described data file, which ensureOpen opens on first use.
struct Table {
  sqlite3_vtab base{};  // first: SQLite hands this pointer back
  std::unique_ptr<DataFile> file;
};

struct Cursor {
  sqlite3_vtab_cursor base{};  // first
  std::unique_ptr<RowReader> reader;
  // True until filter positions the cursor, so a cursor that was never filtered reads as finished.
  bool eof = true;
  std::string scratch;
};

Table* tableOf(sqlite3_vtab* v) { return reinterpret_cast<Table*>(v); }
Cursor* cursorOf(sqlite3_vtab_cursor* c) { return reinterpret_cast<Cursor*>(c); }

// SQLite frees zErrMsg with sqlite3_free, so the old message is released and the new one must come
// from sqlite3_mprintf.
void setError(sqlite3_vtab* v, const std::string& why) {
  sqlite3_free(v->zErrMsg);
  v->zErrMsg = sqlite3_mprintf("%s", why.c_str());
}

// A module argument without its quotes and surrounding blanks.
std::string argument(const char* a) {
  std::string s(a);
  size_t b = s.find_first_not_of(" \t\n"), e = s.find_last_not_of(" \t\n");
  if (b == std::string::npos) return "";
  s = s.substr(b, e - b + 1);
  // A matching quote pair is removed and doubled inner quotes are collapsed: 'O''Brien' gives
  // O'Brien. A blank argument gives the empty string.
  if (s.size() >= 2 && (s[0] == '\'' || s[0] == '"') && s.back() == s[0]) {
    char q = s[0];
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      if (s[i] == q && i + 2 < s.size() && s[i + 1] == q) ++i;
      out += s[i];
    }
    return out;
  }
  return s;
}

int connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  const Place& defaults = *static_cast<const Place*>(aux);
  Place place = defaults;
  // argv[2] is the table name and module arguments start at argv[3]. The file name is therefore
  // the first argument, or the table name when there is none: USING kwx alone on table CUSTOMER
  // reads CUSTOMER.
  std::string name = argc > 3 ? argument(argv[3]) : argument(argv[2]);
  // The second and third arguments override the folder and company taken from the registration
  // defaults.
  if (argc > 4) place.folder = argument(argv[4]);
  if (argc > 5) {
    std::string cc = argument(argv[5]);
    if (cc.size() > 2) {
      *err = sqlite3_mprintf("kwx: the company code is one or two characters, not '%s'", cc.c_str());
      return SQLITE_ERROR;
    }
    place.company = db::padded(cc, 2);
  }
  if (argc > 6) {
    *err = sqlite3_mprintf("kwx: arguments are the file name, the folder and the company code");
    return SQLITE_ERROR;
  }
  if (place.folder.empty()) place.folder = ".";
  std::string why;
  std::unique_ptr<DataFile> file = DataFile::Describe(place, name, why);
  if (!file) {
    *err = sqlite3_mprintf("%s", why.c_str());
    return SQLITE_ERROR;
  }
  // SQLite ignores the table name given to sqlite3_declare_vtab; only the column declarations
  // count, one for each column of the file.
  std::string create = "CREATE TABLE x(";
  for (size_t i = 0; i < file->columns().size(); ++i) create += (i ? ", " : "") + file->columns()[i].declaration();
  create += ")";
  if (int rc = sqlite3_declare_vtab(db, create.c_str()); rc != SQLITE_OK) {
    *err = sqlite3_mprintf("%s: cannot declare its columns: %s", file->name().c_str(), sqlite3_errmsg(db));
    return rc;
  }
  // The file is only described here; ensureOpen opens it at the first planning or cursor.
  auto* t = new Table();
  t->file = std::move(file);
  *out = &t->base;
  return SQLITE_OK;
}

// Serves as both xDisconnect and xDestroy; each only frees the Table.
int disconnect(sqlite3_vtab* v) {
  delete tableOf(v);
  return SQLITE_OK;
}

// The files open; the planner needs their keys and record count.
bool ensureOpen(sqlite3_vtab* v) {
  Table* t = tableOf(v);
  // Opens at most once per table. A failed open leaves its reason in zErrMsg and is tried again on
  // the next call.
  if (t->file->isOpen()) return true;
  std::string why;
  if (t->file->Open(why)) return true;
  setError(v, why);
  return false;
}

bool isRange(unsigned char op) {
  return op == SQLITE_INDEX_CONSTRAINT_GT || op == SQLITE_INDEX_CONSTRAINT_GE || op == SQLITE_INDEX_CONSTRAINT_LT ||
         op == SQLITE_INDEX_CONSTRAINT_LE;
}
bool isLower(unsigned char op) { return op == SQLITE_INDEX_CONSTRAINT_GT || op == SQLITE_INDEX_CONSTRAINT_GE; }
const char* opText(unsigned char op) {
  switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ: return "=";
    case SQLITE_INDEX_CONSTRAINT_GT: return ">";
    case SQLITE_INDEX_CONSTRAINT_GE: return ">=";
    case SQLITE_INDEX_CONSTRAINT_LT: return "<";
    default: return "<=";
  }
}

// One way to read the table: which column's key (-1: the records in number order), the
// constraints it takes (at most an equality, or a lower and an upper bound), and whether
// it gives the rows in the ORDER BY's order.
struct Plan {
  int column = -1;
  int eq = -1, lower = -1, upper = -1;  // constraint indexes
  bool ordered = false, descending = false;
  double cost = 0, rows = 0;
};

int bestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
  if (!ensureOpen(v)) return SQLITE_ERROR;
  Table* t = tableOf(v);
  const std::vector<Column>& cols = t->file->columns();
  // At least 1, so an empty file still gives positive estimates.
  const double n = std::max<double>(1, t->file->liveRecords());
  // The ORDER BY a walk can give: one term, on the rowid or on a key column.
  int orderColumn = -2;
  bool orderDesc = false;
  if (info->nOrderBy == 1) {
    orderColumn = info->aOrderBy[0].iColumn;
    orderDesc = info->aOrderBy[0].desc != 0;
  }
  // Cost of a sort that SQLite does itself, rows times log2(rows+2): 1000 rows cost about 9970.
  auto sortCost = [&](double rows) { return info->nOrderBy > 0 ? rows * std::log2(rows + 2) : 0.0; };

  std::vector<Plan> plans;
  // The records in number order, limited by rowid constraints.
  {
    Plan p;
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& c = info->aConstraint[i];
      if (!c.usable || c.iColumn != -1) continue;
      // The first usable equality is kept, and it makes range bounds unused. Otherwise at most one
      // lower bound and one upper bound are kept.
      if (c.op == SQLITE_INDEX_CONSTRAINT_EQ && p.eq < 0) p.eq = i;
      else if (isRange(c.op) && isLower(c.op) && p.lower < 0) p.lower = i;
      else if (isRange(c.op) && !isLower(c.op) && p.upper < 0) p.upper = i;
    }
    if (p.eq >= 0) p.lower = p.upper = -1;
    // Each bound is taken to keep a quarter of the rows: with 1000 records, > and < give 62.5 rows
    // at cost 72.5. A rowid equality costs 2.
    p.rows = p.eq >= 0 ? 1 : n / (p.lower >= 0 ? 4 : 1) / (p.upper >= 0 ? 4 : 1);
    p.cost = p.eq >= 0 ? 2 : p.rows + 10;
    if (orderColumn == -1 && p.eq < 0) {
      p.ordered = true;
      p.descending = orderDesc;
    }
    plans.push_back(p);
  }
  // A key's index, for each key column with constraints or the ORDER BY on it.
  for (size_t col = 0; col < cols.size(); ++col) {
    const Column& c = cols[col];
    // Only key columns get a plan; key holds the key's number, and 0 means none.
    if (c.key == 0) continue;
    Plan p;
    p.column = static_cast<int>(col);
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& k = info->aConstraint[i];
      if (!k.usable || k.iColumn != p.column) continue;
      if (k.op != SQLITE_INDEX_CONSTRAINT_EQ && !isRange(k.op)) continue;
      // Text compares in the key's order only under the column's own collation.
      const char* coll = sqlite3_vtab_collation(info, i);
      if (c.kind == Kind::Text && sqlite3_stricmp(coll, "KWX") != 0) continue;
      // Dates are digits and dashes: the built-in collations order them alike.
      if (c.kind == Kind::Date && sqlite3_stricmp(coll, "BINARY") != 0 && sqlite3_stricmp(coll, "NOCASE") != 0 &&
          sqlite3_stricmp(coll, "RTRIM") != 0)
        continue;
      if (k.op == SQLITE_INDEX_CONSTRAINT_EQ && p.eq < 0) p.eq = i;
      else if (isRange(k.op) && isLower(k.op) && p.lower < 0) p.lower = i;
      else if (isRange(k.op) && !isLower(k.op) && p.upper < 0) p.upper = i;
    }
    if (p.eq >= 0) p.lower = p.upper = -1;
    const bool byOrder = orderColumn == p.column && p.eq < 0;
    // A key with no usable constraint is only worth walking when it gives the ORDER BY.
    if (p.eq < 0 && p.lower < 0 && p.upper < 0 && !byOrder) continue;
    // An equality on key 1 is taken as one row and on other keys as ten; ranges use the same
    // quarter rule as the scan.
    p.rows = p.eq >= 0 ? (c.key == 1 ? 1 : 10) : n / (p.lower >= 0 ? 4 : 1) / (p.upper >= 0 ? 4 : 1);
    p.cost = 10 + 2 * p.rows;  // a record read for each entry
    if (byOrder) {
      p.ordered = true;
      p.descending = orderDesc;
    }
    plans.push_back(p);
  }
  const Plan* best = nullptr;
  double bestTotal = 0;
  for (const Plan& p : plans) {
    // Plans that do not give the ORDER BY pay the sort cost. On a tie the earlier plan is kept, so
    // the scan wins ties.
    double total = p.cost + (p.ordered ? 0 : sortCost(p.rows));
    if (!best || total < bestTotal) {
      best = &p;
      bestTotal = total;
    }
  }
  const Plan& p = *best;
  std::string plan = p.column < 0 ? "scan" : "key " + cols[static_cast<size_t>(p.column)].name;
  int arg = 0;
  // Arguments are numbered in the order eq, lower, upper, and idxStr lists their operators in that
  // same order, e.g. "scan rowid>= rowid<" or "key NAME >= < desc".
  for (int i : {p.eq, p.lower, p.upper}) {
    if (i < 0) continue;
    // omit is never set, so SQLite still tests each constraint on the returned rows; a bound only
    // has to include every match.
    info->aConstraintUsage[i].argvIndex = ++arg;
    plan += std::string(" ") + (p.column < 0 ? "rowid" : "") + opText(info->aConstraint[i].op);
  }
  if (p.ordered) {
    info->orderByConsumed = 1;
    if (p.descending) plan += " desc";
  }
  // idxNum 0 means the number-order scan; otherwise it is the key column's index plus one.
  info->idxNum = p.column + 1;
  info->idxStr = sqlite3_mprintf("%s", plan.c_str());
  info->needToFreeIdxStr = 1;
  info->estimatedCost = p.cost;
  info->estimatedRows = static_cast<sqlite3_int64>(std::max<double>(1, p.rows));
  // A rowid equality returns at most one row.
  if (p.column < 0 && p.eq >= 0) info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
  return SQLITE_OK;
}

int open(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
  if (!ensureOpen(v)) return SQLITE_ERROR;
  auto* c = new Cursor();
  c->reader = std::make_unique<RowReader>(*tableOf(v)->file);
  *out = &c->base;
  return SQLITE_OK;
}

int close(sqlite3_vtab_cursor* c) {
  delete cursorOf(c);
  return SQLITE_OK;
}

// A constraint's value as sql_table takes it; the text stays in the SQLite value.
Value valueOf(sqlite3_value* v) {
  Value out;
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: out.type = Value::Integer; out.integer = sqlite3_value_int64(v); break;
    case SQLITE_FLOAT: out.type = Value::Real; out.real = sqlite3_value_double(v); break;
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_value_text(v);
      out.type = Value::Text;
      // The view points into SQLite's value and is valid only while filter's arguments are.
      out.text = std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v)));
      break;
    }
    case SQLITE_BLOB: out.type = Value::Blob; break;
    default: out.type = Value::Null;
  }
  return out;
}

int advance(Cursor* c) {
  // Sets eof from Next. A read failure becomes SQLITE_ERROR, with the reader's reason set on the
  // table.
  c->eof = !c->reader->Next();
  if (c->reader->failed()) {
    setError(c->base.pVtab, c->reader->why());
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* cur, int idxNum, const char* idxStr, int argc, sqlite3_value** argv) {
  Cursor* c = cursorOf(cur);
  Table* t = tableOf(cur->pVtab);
  // The operators, one a word after the plan's first words, in argv order.
  std::vector<std::string> words;
  // Splits idxStr at blanks into words; a null idxStr gives no words.
  for (const char* s = idxStr ? idxStr : ""; *s;) {
    const char* e = std::strchr(s, ' ');
    size_t len = e ? static_cast<size_t>(e - s) : std::strlen(s);
    words.emplace_back(s, len);
    s += len;
    while (*s == ' ') ++s;
  }
  const bool descending = !words.empty() && words.back() == "desc";
  std::vector<std::string> ops;
  // Skips "scan", or "key" and the column name, then drops desc and any rowid prefix, leaving one
  // operator per argument.
  for (size_t i = idxNum > 0 ? 2 : 1; i < words.size(); ++i)
    if (words[i] != "desc") ops.push_back(words[i].rfind("rowid", 0) == 0 ? words[i].substr(5) : words[i]);
  // If the operator count and argc disagree, nothing is read.
  if (static_cast<int>(ops.size()) != argc) {
    setError(cur->pVtab, "kwx: a plan that does not fit its arguments");
    return SQLITE_ERROR;
  }
  std::optional<Value> lower, upper;
  for (int i = 0; i < argc; ++i) {
    Value v = valueOf(argv[i]);
    const std::string& op = ops[static_cast<size_t>(i)];
    if (op == "=") lower = upper = v;
    else if (op[0] == '>') lower = v;
    else upper = v;
  }
  if (idxNum <= 0) {
    // Record numbers: a bound that is no number leaves that side open.
    uint32_t from = 1, to = 0;
    bool none = false;
    auto number = [&](const Value& v, bool low, uint32_t& out) {
      double x;
      // A NULL bound matches no row, so the scan is empty.
      if (v.type == Value::Null) {
        none = true;
        return;
      }
      if (v.type == Value::Integer) x = static_cast<double>(v.integer);
      else if (v.type == Value::Real) x = low ? std::ceil(v.real) : std::floor(v.real);
      else return;
      if (low) {
        // A lower bound past 0xFFFFFF leaves nothing; one at or below 1 keeps the start at 1.
        if (x > 0xFFFFFF) none = true;
        else if (x > 1) out = static_cast<uint32_t>(x);
      } else {
        // An upper bound below 1 leaves nothing; one at or above 0xFFFFFF leaves the end open.
        if (x < 1) none = true;
        else if (x < 0xFFFFFF) out = static_cast<uint32_t>(x);
      }
    };
    if (lower) number(*lower, true, from);
    if (upper) number(*upper, false, to);
    // An empty result sets eof without starting the reader; from above to, such as 9 and 4, is
    // also empty.
    if (none || (to != 0 && from > to)) {
      c->eof = true;
      return SQLITE_OK;
    }
    c->reader->StartScan(from, to, descending);
  } else {
    const size_t col = static_cast<size_t>(idxNum - 1);
    const Column& k = t->file->columns().at(col);
    // Hands the key's number and the bounds, with the direction, to the reader.
    c->reader->StartKey(k.key, KeyRuns(k, lower, upper, descending));
  }
  // Moves to the first row, so eof is correct before SQLite's first xEof call.
  return advance(c);
}

int next(sqlite3_vtab_cursor* cur) { return advance(cursorOf(cur)); }

int eof(sqlite3_vtab_cursor* cur) { return cursorOf(cur)->eof ? 1 : 0; }

int column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
  Cursor* c = cursorOf(cur);
  const DataFile& f = *tableOf(cur->pVtab)->file;
  Value v;
  // Each call decodes one column of the current record into the cursor's scratch.
  f.Decode(f.columns()[static_cast<size_t>(i)], c->reader->record(), c->reader->number(), v, c->scratch);
  switch (v.type) {
    case Value::Integer: sqlite3_result_int64(ctx, v.integer); break;
    case Value::Real: sqlite3_result_double(ctx, v.real); break;
    case Value::Text:
      // SQLite copies the text, because scratch is reused on the next call.
      sqlite3_result_text(ctx, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
      break;
    default: sqlite3_result_null(ctx);
  }
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out) {
  *out = cursorOf(cur)->reader->number();
  return SQLITE_OK;
}

// xUpdate is null, so the table is read-only. xCreate and xConnect share connect, so CREATE
// VIRTUAL TABLE makes no backing storage.
const sqlite3_module kModule = {
    /* iVersion */ 0,
    /* xCreate */ connect,
    /* xConnect */ connect,
    /* xBestIndex */ bestIndex,
    /* xDisconnect */ disconnect,
    /* xDestroy */ disconnect,
    /* xOpen */ open,
    /* xClose */ close,
    /* xFilter */ filter,
    /* xNext */ next,
    /* xEof */ eof,
    /* xColumn */ column,
    /* xRowid */ rowid,
    /* xUpdate */ nullptr,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

int collate(void*, int an, const void* a, int bn, const void* b) {
  // The strings are byte ranges with lengths and are not NUL-terminated.
  return CompareKwx(std::string_view(static_cast<const char*>(a), static_cast<size_t>(an)),
                    std::string_view(static_cast<const char*>(b), static_cast<size_t>(bn)));
}

}  // namespace

int RegisterModule(sqlite3* db, const Place& defaults) {
  // KWX is registered first; if that fails, the module is not registered.
  if (int rc = sqlite3_create_collation_v2(db, "KWX", SQLITE_UTF8, nullptr, collate, nullptr); rc != SQLITE_OK)
    return rc;
  // SQLite owns the heap copy of the defaults and deletes it with the lambda when the module is
  // dropped or the connection closes.
  return sqlite3_create_module_v2(db, "kwx", &kModule, new Place(defaults),
                                  [](void* p) { delete static_cast<Place*>(p); });
}

int DeclareAllFiles(sqlite3* db, const Place& place, std::vector<std::string>& skipped, std::string& why) {
  std::vector<std::string> names;
  // Only a failure to list the names fails the call. Each file that cannot be declared is recorded
  // in skipped, and the loop goes on.
  if (!LocationNames(place, names, why)) return SQLITE_ERROR;
  // Makes an SQL string literal and doubles single quotes: O'B becomes 'O''B'.
  auto literal = [](const std::string& s) {
    std::string out = "'";
    for (char ch : s) {
      if (ch == '\'') out += '\'';
      out += ch;
    }
    return out + "'";
  };
  for (const std::string& name : names) {
    std::string q = "\"";
    for (char ch : name) {
      if (ch == '"') q += '"';
      q += ch;
    }
    q += "\"";
    // Each file becomes a temp virtual table named after it, so it belongs to this connection
    // alone and is never written into the database file.
    std::string sql = "CREATE VIRTUAL TABLE temp." + q + " USING kwx(" + literal(name) + ", " + literal(place.folder) +
                      ", " + literal(place.company) + ")";
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      skipped.push_back(name + ": " + (err ? err : "cannot be declared"));
      sqlite3_free(err);
    }
  }
  return SQLITE_OK;
}

}  // namespace kwx::utilities::sql

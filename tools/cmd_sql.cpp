// kwxtool sql: SQL over the data files of an application folder, through SQLite and the
// module "kwx": every file of the location file is a table of its name.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/dictionary.h"
#include "tools/command.h"
#include "utilities/sql_module.h"

namespace {

using namespace kwx::utilities::sql;

// Printed as it stands for --help or -h anywhere in the arguments; the table, type and index
// behaviour it describes belongs to the kwx module that RegisterModule and DeclareAllFiles set up,
// not to code in this file.
const char* kHelp =
    "usage: kwxtool sql [--dir DIR] [--company CC] [--csv | --json] \"SELECT ...\"\n"
    "\n"
    "Runs SQL over the data files of the application folder: every file of the location\n"
    "file is a read-only table of its name, its fields the columns in record order (an\n"
    "array field gives NAME_1 ... NAME_n), the record number its rowid. Text is UTF-8 and\n"
    "orders as the key files do; numbers are INTEGER, or REAL with decimals; dates are\n"
    "YYYY-MM-DD (NULL when empty), times HH:MM:SS. A WHERE with =, <, <=, > or >= on a key\n"
    "field and an ORDER BY a key field use the key's index. Records are read beside running\n"
    "programs under the key file's lock that every SAVE holds: never a record half saved.\n"
    "\n"
    "Output: an aligned table on a terminal, CSV (RFC 4180, with a header row) otherwise.\n"
    "--csv         CSV also on a terminal\n"
    "--json        one JSON object a row\n"
    "--company CC  company code of the location file and the data files (default blank)\n"
    "--dir DIR     the application folder (default the current folder)\n"
    "\n"
    "In any other SQLite program: .load kwxsql, then CREATE VIRTUAL TABLE c USING\n"
    "kwx(CUSTOMER, 'DIR').\n";

// Table is chosen only when standard output is a terminal and neither --csv nor --json is given
// (see sqlCommand's format choice).
enum class Format { Table, Csv, Json };

// Quotes a value only when it holds a comma, a double quote, CR or LF, and doubles every quote
// inside: a"b,c becomes "a""b,c". An empty value stays empty and unquoted, so a NULL and an empty
// text print alike.
std::string csvField(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string jsonString(const std::string& v) {
  std::string out = "\"";
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Characters a UTF-8 text takes on the screen (every code point one).
size_t screenWidth(const std::string& s) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é", two bytes, counts 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// One result value: the storage class decides right alignment in a table and whether JSON quotes
// the value; a NULL keeps empty text.
struct Cell {
  std::string text;
  int type = SQLITE_NULL;
};

// The type is read before the text because sqlite3_column_text may convert the stored value. A
// blob becomes an upper-case SQL hex literal (bytes 0A FF give X'0AFF'); other non-NULL values
// take SQLite's text form with its byte length. Called only while the statement stands on a row.
Cell cellOf(sqlite3_stmt* st, int i) {
  Cell c;
  c.type = sqlite3_column_type(st, i);
  if (c.type == SQLITE_BLOB) {
    const unsigned char* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
    int n = sqlite3_column_bytes(st, i);
    static const char* hex = "0123456789ABCDEF";
    c.text = "X'";
    for (int k = 0; k < n; ++k) {
      c.text += hex[b[k] >> 4];
      c.text += hex[b[k] & 15];
    }
    c.text += "'";
  } else if (c.type != SQLITE_NULL) {
    const unsigned char* t = sqlite3_column_text(st, i);
    c.text.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, i)));
  }
  return c;
}

// Prints the rows of one statement; false after an SQL error (in why).
bool printRows(sqlite3* db, sqlite3_stmt* st, Format format, std::string& why) {
  // A statement without a result, such as a CREATE, has no columns: nothing is printed for it.
  const int n = sqlite3_column_count(st);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.emplace_back(sqlite3_column_name(st, i));
  // A terminal table: the widths come from the first rows, the rest follow them.
  constexpr size_t kMeasured = 1000;
  std::vector<std::vector<Cell>> held;
  std::vector<size_t> widths;
  bool headed = false;
  // Numbers are right-aligned, all else left; the last column gets trailing blanks only when it is
  // a number. Needs the widths head() sets.
  auto printTableRow = [&](const std::vector<Cell>& row) {
    std::string line;
    for (int i = 0; i < n; ++i) {
      const Cell& c = row[static_cast<size_t>(i)];
      std::string t = c.type == SQLITE_NULL ? "" : c.text;
      size_t pad = widths[static_cast<size_t>(i)] > screenWidth(t) ? widths[static_cast<size_t>(i)] - screenWidth(t) : 0;
      bool right = c.type == SQLITE_INTEGER || c.type == SQLITE_FLOAT;
      if (i) line += "  ";
      line += right ? std::string(pad, ' ') + t : t + (i + 1 < n ? std::string(pad, ' ') : "");
    }
    std::printf("%s\n", line.c_str());
  };
  // Runs once per statement. CSV writes the header row with CRLF; a table measures each column
  // from its name and the held rows, prints the header, a dash rule of the column width and the
  // held rows, then empties the holding. JSON writes no header.
  auto head = [&]() {
    if (headed) return;
    headed = true;
    if (format == Format::Csv) {
      std::string line;
      for (int i = 0; i < n; ++i) line += (i ? "," : "") + csvField(names[static_cast<size_t>(i)]);
      std::printf("%s\r\n", line.c_str());
    } else if (format == Format::Table) {
      widths.assign(static_cast<size_t>(n), 0);
      for (int i = 0; i < n; ++i) widths[static_cast<size_t>(i)] = screenWidth(names[static_cast<size_t>(i)]);
      for (const auto& row : held)
        for (int i = 0; i < n; ++i)
          widths[static_cast<size_t>(i)] = std::max(widths[static_cast<size_t>(i)], screenWidth(row[static_cast<size_t>(i)].text));
      std::string line, rule;
      for (int i = 0; i < n; ++i) {
        const std::string& h = names[static_cast<size_t>(i)];
        // No underflow: every width was set to at least its name's width above.
        line += (i ? "  " : "") + h + (i + 1 < n ? std::string(widths[static_cast<size_t>(i)] - screenWidth(h), ' ') : "");
        rule += (i ? "  " : "") + std::string(widths[static_cast<size_t>(i)], '-');
      }
      std::printf("%s\n%s\n", line.c_str(), rule.c_str());
      for (const auto& row : held) printTableRow(row);
      held.clear();
    }
  };
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<Cell> row;
    for (int i = 0; i < n; ++i) row.push_back(cellOf(st, i));
    if (format == Format::Table) {
      // Rows are held until head() has run; the thousandth row triggers it, and later rows print
      // at once.
      if (!headed) {
        held.push_back(std::move(row));
        if (held.size() >= kMeasured) head();
      } else {
        printTableRow(row);
      }
    } else if (format == Format::Csv) {
      // The header comes with the first row; a statement with no rows gets it at the end instead.
      head();
      std::string line;
      // NULL becomes an empty field, the same as empty text.
      for (int i = 0; i < n; ++i) line += (i ? "," : "") + csvField(row[static_cast<size_t>(i)].text);
      std::printf("%s\r\n", line.c_str());
    } else {
      // Numbers go unquoted in SQLite's text form, NULL as null, a blob as the quoted X'..' text.
      std::string line = "{";
      for (int i = 0; i < n; ++i) {
        const Cell& c = row[static_cast<size_t>(i)];
        line += (i ? "," : "") + jsonString(names[static_cast<size_t>(i)]) + ":";
        if (c.type == SQLITE_NULL) line += "null";
        else if (c.type == SQLITE_INTEGER || c.type == SQLITE_FLOAT) line += c.text;
        else line += jsonString(c.text);
      }
      std::printf("%s}\n", line.c_str());
    }
  }
  // Anything but SQLITE_DONE ends the statement as an error; rows already printed stay printed.
  if (rc != SQLITE_DONE) {
    why = sqlite3_errmsg(db);
    return false;
  }
  // Prints the header and held rows of a table that stopped short of kMeasured rows, or the header
  // alone for no rows; JSON prints nothing for an empty result.
  if (n > 0 && format != Format::Json) head();
  return true;
}

// Exit status: 2 for wrong usage, 1 when SQLite cannot start, the tables cannot be declared or a
// statement fails, 0 otherwise.
int sqlCommand(const kwxtool::Args& args) {
  if (kwxtool::wantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  Place place;
  std::vector<std::string> positional;
  bool csv = false, json = false;
  auto usage = [](const std::string& why) {
    std::fprintf(stderr, "kwxtool sql: %s ('kwxtool sql --help')\n", why.c_str());
    return 2;
  };
  // Options and the SQL may come in any order; the single argument not starting with '-' is the
  // SQL text.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--dir" || a == "--company") {
      if (i + 1 >= args.size()) return usage(a + " needs a value");
      std::string v = args[++i];
      if (a == "--dir") {
        place.folder = v;
      } else {
        // One or two characters, padded to two by padded().
        if (v.empty() || v.size() > 2) return usage("--company takes one or two characters");
        place.company = kwx::db::padded(v, 2);
      }
    } else if (a == "--csv") {
      csv = true;
    } else if (a == "--json") {
      json = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (csv && json) return usage("--csv and --json exclude each other");
  if (positional.size() != 1) return usage("one SQL text is needed");
  // --json wins (both together were refused above); then --csv or an output that is not a terminal
  // gives CSV, so a pipe or a redirect gets CSV.
  Format format = json ? Format::Json : csv || !isatty(1) ? Format::Csv : Format::Table;

  sqlite3* db = nullptr;
  // The database holds no data itself: every table is virtual over the folder's files. The handle
  // is closed even when the open fails.
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    std::fprintf(stderr, "kwxtool sql: cannot start SQLite: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return 1;
  }
  // Closes the database on every return from here on; each statement is finalized before that.
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close(db); }
  } closer{db};
  std::string why;
  std::vector<std::string> skipped;
  // The module must be registered before the files are declared as its tables. skipped collects
  // the files left out, each text starting with the table name and a colon; why, when set, says
  // more than SQLite's message.
  if (RegisterModule(db, place) != SQLITE_OK || DeclareAllFiles(db, place, skipped, why) != SQLITE_OK) {
    std::fprintf(stderr, "kwxtool sql: %s\n", why.empty() ? sqlite3_errmsg(db) : why.c_str());
    return 1;
  }
  const std::string& text = positional[0];
  const char* at = text.c_str();
  const char* end = at + text.size();
  bool first = true;
  // The text may hold several statements: sqlite3_prepare_v2 compiles the first and sets tail just
  // past it, and at moves on to it.
  while (at < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, at, static_cast<int>(end - at), &st, &tail) != SQLITE_OK) {
      why = sqlite3_errmsg(db);
      // A table left out of the folder's files: say why instead.
      for (const std::string& s : skipped) {
        std::string name = s.substr(0, s.find(':'));
        if (why == "no such table: " + name || why.find("no such table: " + name) != std::string::npos) why = s;
      }
      std::fprintf(stderr, "kwxtool sql: %s\n", why.c_str());
      return 1;
    }
    at = tail;
    // A null statement with success means only blanks or a comment were left.
    if (!st) continue;  // blanks or a comment
    // A blank line separates the tables of two statements that both have columns.
    if (!first && format == Format::Table && sqlite3_column_count(st) > 0) std::printf("\n");
    first = false;
    bool ok = printRows(db, st, format, why);
    sqlite3_finalize(st);
    if (!ok) {
      // Rows already written come out before the error message when both go to one terminal.
      std::fflush(stdout);
      std::fprintf(stderr, "kwxtool sql: %s\n", why.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Registered during static initialisation, before main() looks the name up.
KWXTOOL_COMMAND("sql", "run SQL over the data files of an application folder", sqlCommand);

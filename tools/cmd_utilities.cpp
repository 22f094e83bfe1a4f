// kwxtool initialise, reindex, restructure, export and import: the file maintenance and
// dBASE conversion utilities of kwx, run from the command line without questions.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "db/check.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "engine/config.h"
#include "tools/command.h"
#include "utilities/sql_module.h"
#include "utilities/utilities.h"

namespace {

using namespace kwx;
using namespace kwx::db;
using namespace kwx::utilities;

// Appended by runUtility after every command's own help text.
constexpr const char* kCommonOptions =
    "--company CC  company code of the location file and the data files (default blank)\n"
    "--dir DIR     the application folder (default the current folder)\n";

// Prints nothing while the work goes well; keeps the messages for a failure, and draws a
// progress bar on a terminal for files of more than a few thousand records.
class CommandUi : public UtilityUi {
 public:
  // The bar goes to standard error, so tty_ looks at standard error; standard output keeps only
  // the notices.
  explicit CommandUi(const char* command) : command_(command), tty_(isatty(2) != 0) {}
  ~CommandUi() override { endBar(); }

  // The utilities' screen output is only gathered as text: the position is dropped and nothing
  // appears on the terminal.
  void writeAt(int, int, std::string_view text) override { write(text); }
  void write(std::string_view text) override { line_ += text; }
  // Keeps the last line that is not all blanks as a fallback reason for a failure.
  void newLine() override {
    if (line_.find_first_not_of(' ') != std::string::npos) lastLine_ = line_;
    line_.clear();
  }
  void backspace() override {}
  void clearRow(int) override {}
  // The cursor stays at 1,1, readKey gives 0 and enterText and enterNumber return false: a utility
  // that asks gets no answer.
  int cursorColumn() const override { return 1; }
  int cursorRow() const override { return 1; }
  uint8_t readKey() override { return 0; }
  // Only the first message is kept, so a failure names its first cause, not a later consequence.
  void report(std::string_view message) override {
    if (message_.empty()) message_ = message;
  }
  void detail(std::string_view why) override { report(why); }
  // Gathered for standard output, written only when the command succeeds.
  void notice(std::string_view text) override { notices_ += std::string(text) + "\n"; }
  bool enterText(int, int, size_t, std::string&) override { return false; }
  bool enterNumber(int, int, int, uint32_t&) override { return false; }
  // Draws only on a terminal and for totals of at least kBarFrom, so the division never meets
  // zero. Redraws at most every 100 ms, but always at the end. 2500 of 10000 gives 10 of 40 marks
  // and 25%.
  void counter(int, int, uint32_t, uint64_t done, uint64_t total) override {
    if (!tty_ || total < kBarFrom) return;
    auto now = std::chrono::steady_clock::now();
    if (done < total && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    int width = 40;
    int fill = static_cast<int>(std::min(done, total) * width / total);
    // \r returns to the line's start to overwrite the bar; %.*s takes fill marks from the 40-mark
    // text and %*s pads the rest with blanks.
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% %llu/%llu", command_, fill, "########################################",
                 width - fill, "", static_cast<int>(done * 100 / total), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
    barShown_ = true;
  }

  // The reason of a failure: the message reported, or the last text the utility showed.
  std::string reason() {
    // newLine() first moves a pending unfinished line into lastLine_. The trim below is sound
    // because lastLine_ always holds a non-blank character.
    newLine();
    if (!message_.empty()) return message_;
    if (!lastLine_.empty()) {
      size_t a = lastLine_.find_first_not_of(' ');
      size_t b = lastLine_.find_last_not_of(' ');
      return lastLine_.substr(a, b - a + 1);
    }
    return "ended without doing the work";
  }
  const std::string& notices() const { return notices_; }
  // Ends the bar's line so the next message starts on its own line; runUtility calls it before it
  // reports, and the destructor again.
  void endBar() {
    if (barShown_) std::fputc('\n', stderr);
    barShown_ = false;
  }

 private:
  static constexpr uint64_t kBarFrom = 5000;
  const char* command_;
  bool tty_;
  bool barShown_ = false;
  // Starts at the clock's epoch, so the first call draws.
  std::chrono::steady_clock::time_point drawn_{};
  // line_ is the row being written, lastLine_ the last non-blank row, message_ the first report,
  // notices_ the notice lines.
  std::string line_, lastLine_, message_, notices_;
};

// A count of 0 lets reindex read the whole master file; an empty format lets export take it from
// the file's extension.
struct Common {
  std::string dir = ".", company = "  ";
  std::vector<std::string> positional;
  bool force = false, oneByOne = false;
  uint32_t count = 0;
  std::string format;  // export: dbf, csv or sqlite
};

// The exit status 1 of a failure.
int fail(const char* command, const std::string& why) {
  std::fprintf(stderr, "kwxtool %s: %s\n", command, why.c_str());
  return 1;
}

// Reads the options every command shares and the ones `extra` names.
bool parse(const char* command, const kwxtool::Args& args, Common& c, std::string& error) {
  // --dir, --company and --count are taken by every command, though only reindex uses a count;
  // --format, --force and --one-by-one only by their own command, and elsewhere fall through to
  // "unknown option".
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--dir" || a == "--company" || a == "--count") {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      std::string v = args[++i];
      if (a == "--dir") {
        c.dir = v;
      } else if (a == "--company") {
        if (v.empty() || v.size() > 2) {
          error = "--company takes one or two characters";
          return false;
        }
        c.company = padded(v, 2);
      } else {
        char* end = nullptr;
        // Refuses an empty value, trailing characters ("12x") and anything above kMax24.
        unsigned long n = std::strtoul(v.c_str(), &end, 10);
        if (v.empty() || *end != 0 || n > kMax24) {
          error = "--count takes a record number";
          return false;
        }
        c.count = static_cast<uint32_t>(n);
      }
    } else if (a == "--format" && std::string(command) == "export") {
      if (i + 1 >= args.size()) {
        error = "--format needs a value";
        return false;
      }
      c.format = args[++i];
      if (c.format != "dbf" && c.format != "csv" && c.format != "sqlite") {
        error = "--format takes dbf, csv or sqlite";
        return false;
      }
    } else if (a == "--force" && std::string(command) == "initialise") {
      c.force = true;
    } else if (a == "--one-by-one" && std::string(command) == "reindex") {
      c.oneByOne = true;
    } else if (!a.empty() && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      c.positional.push_back(a);
    }
  }
  return true;
}

std::string upper(std::string s) {
  // Through unsigned char because std::toupper on a negative char is undefined.
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Checks only the length and blanks; other characters are not checked here.
bool validName(const std::string& n) { return !n.empty() && n.size() <= 8 && n.find(' ') == std::string::npos; }

// The settings the installation's KWX.OVL gives, when there is one.
// A KWX.OVL that is there but cannot be read is an error: going on with the typical
// values would drop its multi-user flag and its restructure work file name.
UtilitySettings settingsFor(Database& db, const Common& c, std::string& why) {
  // A missing KWX.OVL clears why and gives the typical values; one that exists but fails to read
  // keeps why, and runUtility then stops. A read of the wrong size also falls back to the typical
  // values.
  UtilitySettings s;
  ConfigRecord cfg = ConfigRecord::typical();
  size_t got = 0;
  const std::string ovl = db.hostPath("KWX.OVL");
  bool read = readInstallationFile(ovl, cfg.bytes, &got, &why);
  if (!read && !fileExists(ovl)) why.clear();
  if (read && got == ConfigRecord::kSize) {
    // Only the multi-user flag goes into the database settings; the other values go into s below.
    db.settings().multiUser = cfg.multiUser();
  } else {
    cfg = ConfigRecord::typical();
  }
  s.restructureFile = cfg.restructureName();
  s.converterPath = cfg.converterPath();
  // A decimal point of 0 in the record means '.'.
  s.decimalPoint = cfg.decimalPoint() ? cfg.decimalPoint() : '.';
  s.dateOrder = cfg.dayFirst() ? 1 : 0;
  s.suffix = c.company;
  // Today's date from the local clock; localtime_r is the POSIX reentrant form.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  s.today = CalendarDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  s.oneByOne = c.oneByOne;
  return s;
}

template <typename Fn>
int runUtility(const char* command, const kwxtool::Args& args, const char* help, size_t positional, Fn fn) {
  if (kwxtool::wantsHelp(args)) {
    std::fputs(help, stdout);
    std::fputs(kCommonOptions, stdout);
    return 0;
  }
  Common c;
  std::string error;
  if (!parse(command, args, c, error))
    return kwxtool::usageError(command, error + " ('kwxtool " + std::string(command) + " --help')");
  if (c.positional.size() != positional)
    return kwxtool::usageError(command, "wrong number of arguments ('kwxtool " + std::string(command) + " --help')");
  // Data file names are upper case, as the schema text loads them.
  size_t nameAt = std::string(command) == "import" ? 1 : 0;
  c.positional[nameAt] = upper(c.positional[nameAt]);
  DatabaseSettings ds;
  ds.workdir = c.dir;
  ds.companyCode = c.company;
  Database db(ds);
  CommandUi ui(command);
  // Database reports reach the same first-message-wins store, the why preferred to the text.
  db.onReport = [&](const DbReport& r) { ui.report(r.why.empty() ? r.text : r.why); };
  std::string why;
  UtilitySettings s = settingsFor(db, c, why);
  if (!why.empty()) return fail(command, why);
  if (!OpenLocationFile(db)) return fail(command, ui.reason());
  UtilityEnd end = fn(db, ui, s, c);
  CloseLocationFile(db);
  ui.endBar();
  // A failure prints the reason with exit 1 and drops the notices.
  if (end != UtilityEnd::Done) return fail(command, ui.reason());
  std::fputs(ui.notices().c_str(), stdout);
  return 0;
}

const char* kInitialiseHelp =
    "usage: kwxtool initialise NAME [--force] [--company CC] [--dir DIR]\n"
    "\n"
    "Builds the key file of the data file NAME from the dictionary: one index per key field,\n"
    "numbered in position order, all of them empty; creates the master file when it is\n"
    "missing. After 'kwxtool dict load' this is how a new application's files come to\n"
    "exist. A file that still holds records is left alone unless --force is given (the\n"
    "records then stay in the master file, uncounted; 'kwxtool reindex --count N' can\n"
    "count them again).\n"
    "\n";

int initialiseCommand(const kwxtool::Args& args) {
  // Without --force, a key file whose header counts records stops the command. A file not in the
  // location file, a key file that cannot be opened or a short header read skips the check, and
  // InitializeFile decides.
  return runUtility("initialise", args, kInitialiseHelp, 1, [](Database& db, CommandUi& ui, UtilitySettings& s, Common& c) {
    std::string name = c.positional[0];
    if (!validName(name)) {
      ui.report("NAME is 1 to 8 characters");
      return UtilityEnd::Ended;
    }
    if (!c.force) {
      LocationRecord loc;
      if (FindLocation(db, padded(name, 8), loc)) {
        File key;
        uint8_t raw[kHeaderSize];
        if (key.open(db.hostPath(DataFileName(loc, 'K', s.suffix)), Access::Read, Share::Compatibility) == 0 &&
            key.readAt(0, raw, kHeaderSize) == static_cast<long>(kHeaderSize)) {
          KeyFileHeader h;
          h.decode(raw);
          if (h.highestRecord != 0) {
            ui.report(std::to_string(h.highestRecord) + " records still exist in the file; --force initialises it anyway");
            return UtilityEnd::Ended;
          }
        }
      }
    }
    return InitializeFile(db, ui, s, UtilityMode::Statement, name);
  });
}

const char* kReindexHelp =
    "usage: kwxtool reindex NAME [--count N] [--one-by-one] [--company CC] [--dir DIR]\n"
    "\n"
    "Rebuilds every index and the deleted-record chain of the data file NAME from its master\n"
    "file. The key file's header gives the keys; when the header itself is damaged the keys\n"
    "come from the dictionary. The new key file replaces the old one only when it is\n"
    "complete.\n"
    "\n"
    "--count N     stop after record N (default: the whole master file)\n"
    "--one-by-one  insert record by record on disk instead of building the nodes in memory\n"
    "              (the same file, slower; for comparison)\n";

int reindexCommand(const kwxtool::Args& args) {
  // A count of 0 (no --count) reads the whole master file.
  return runUtility("reindex", args, kReindexHelp, 1, [](Database& db, CommandUi& ui, UtilitySettings& s, Common& c) {
    if (!validName(c.positional[0])) {
      ui.report("NAME is 1 to 8 characters");
      return UtilityEnd::Ended;
    }
    return ReindexFile(db, ui, s, UtilityMode::Statement, c.positional[0], c.count);
  });
}

const char* kRestructureHelp =
    "usage: kwxtool restructure NAME [--company CC] [--dir DIR]\n"
    "\n"
    "Converts every record of the data file NAME from the layout it was last built with to\n"
    "the layout the dictionary now describes: fields keep their values (numbers are\n"
    "converted to their new length and decimals, text is cut or filled with blanks), new\n"
    "fields start blank or zero. The converted records go to the restructure work file of\n"
    "KWX.OVL (RESTRUC.TMP), which replaces the master file only when it is complete; a run\n"
    "interrupted after that point is finished by the next 'kwxtool restructure NAME'; until\n"
    "then programs, check, reindex, initialise, export and import refuse the file. The\n"
    "indexes are then built anew for the new layout; deleted records stay deleted.\n"
    "\n"
    "A field whose type changed (a schema loaded with 'kwxtool dict load') keeps its value:\n"
    "numbers, dates and times become their text and back, dates short dates and back. A\n"
    "value that cannot be carried (text that is no number or date, a number too long for\n"
    "its field) stops the restructure before anything is written, naming record and field.\n"
    "Programs compiled before the restructure are refused at their OPEN: compile them again.\n"
    "\n";

int restructureCommand(const kwxtool::Args& args) {
  // RestructureFile gets no count or format; only the name is checked here.
  return runUtility("restructure", args, kRestructureHelp, 1,
                    [](Database& db, CommandUi& ui, UtilitySettings& s, Common& c) {
                      if (!validName(c.positional[0])) {
                        ui.report("NAME is 1 to 8 characters");
                        return UtilityEnd::Ended;
                      }
                      return RestructureFile(db, ui, s, UtilityMode::Statement, c.positional[0]);
                    });
}

const char* kExportHelp =
    "usage: kwxtool export NAME FILE [--format dbf|csv|sqlite] [--company CC] [--dir DIR]\n"
    "\n"
    "Writes the live records of the data file NAME into a new file FILE (relative to the\n"
    "application folder), replacing it only when it is complete. The format comes from\n"
    "--format, else from FILE's extension (.csv, .sqlite, .sqlite3 or .db; dBASE otherwise).\n"
    "\n"
    "csv     RFC 4180: a header row with the column names, then one line a record: every\n"
    "        field and every element of an array (NAME_1 ... NAME_n), UTF-8, dates\n"
    "        YYYY-MM-DD (empty when there is none), times HH:MM:SS, numbers with every\n"
    "        decimal, a \".\" and a leading \"-\" (\"-7.25\"). Overlay fields are left out.\n"
    "sqlite  a new SQLite database with one table NAME of the same columns (INTEGER, REAL,\n"
    "        TEXT; dates as TEXT, empty ones NULL), the record number as rowid, and an index\n"
    "        for each key field.\n"
    "dbf     dBASE III (\".DBF\" is added when the name has no extension), as follows.\n"
    "\n"
    "dBASE: text fields become C, numbers N, dates D, times C of 8 characters; overlay and\n"
    "record-number fields are left out. Field names are the\n"
    "first 10 characters of the dictionary names. Each element of an array is a field of\n"
    "its own: the name cut to leave room for \"_\" and the element number, so ADDR x3 gives\n"
    "ADDR_1, ADDR_2 and ADDR_3, and CUSTOMERNAME x2 gives CUSTOMER_1 and CUSTOMER_2.\n"
    "\n"
    "Nothing is cut: a text field longer than 254 characters, a number wider than 19\n"
    "positions, or two fields that would get the same name stop the export with the\n"
    "field's name. So does a dictionary changed since the file was last built: run\n"
    "'kwxtool restructure NAME' first.\n"
    "\n";

int exportCommand(const kwxtool::Args& args) {
  // dBASE takes FILE as given; CSV and SQLite take a path made relative to --dir.
  return runUtility("export", args, kExportHelp, 2, [](Database& db, CommandUi& ui, UtilitySettings& s, Common& c) {
    if (!validName(c.positional[0])) {
      ui.report("NAME is 1 to 8 characters");
      return UtilityEnd::Ended;
    }
    std::string format = c.format;
    if (format.empty()) {
      std::string file = c.positional[1];
      size_t dot = file.rfind('.');
      // The extension is the text after the last dot, and only when no '/' follows that dot:
      // "out.d/file" has none and becomes dBASE; "X.SQLite3" gives "sqlite3", so SQLite.
      std::string ext = dot == std::string::npos || file.find('/', dot) != std::string::npos ? "" : file.substr(dot + 1);
      for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      format = ext == "csv" ? "csv" : ext == "sqlite" || ext == "sqlite3" || ext == "db" ? "sqlite" : "dbf";
    }
    if (format == "dbf") return ExportDbf(db, ui, s, UtilityMode::Statement, c.positional[0], c.positional[1]);
    sql::Place place;
    place.folder = c.dir;
    place.company = c.company;
    std::string path = c.positional[1];
    // With --dir /app, "out.csv" becomes "/app/out.csv"; a path starting with '/' stays.
    if (path.empty() || path[0] != '/') path = c.dir + "/" + path;
    return format == "csv" ? sql::ExportCsv(place, c.positional[0], path, ui)
                           : sql::ExportSqlite(place, c.positional[0], path, ui);
  });
}

const char* kImportHelp =
    "usage: kwxtool import FILE.DBF NAME SCHEMA [--company CC] [--dir DIR]\n"
    "\n"
    "Makes a new data file NAME with the schema SCHEMA from a dBASE III file: one dictionary\n"
    "field per dBASE field (C, M, L text; N and F numbers; D dates), a location entry in the\n"
    "converter data path of KWX.OVL, and every dBASE record not marked deleted (how many\n"
    "were marked is printed). The file has no keys: mark key fields with 'kwxtool dict\n"
    "load', then 'kwxtool initialise' and 'kwxtool reindex --count N'. NAME must not be in\n"
    "the location file yet and SCHEMA must have no fields. The dictionary and the location\n"
    "file learn of the file only when it is complete.\n"
    "\n"
    "A number of length L gets L digits, or L + 1 when L is even (an odd count keeps the\n"
    "sign), and its decimals rounded up to an even count (at most 8). Dates keep their\n"
    "century. Nothing is changed silently: field names and lengths that 'kwxtool dict load'\n"
    "would refuse, a damaged file (cut off, a wrong header or record length), an impossible\n"
    "date or a value that would lose digits stop the import with the cause, and leave no\n"
    "new files and the dictionary and the location file as they were.\n"
    "\n";

int importCommand(const kwxtool::Args& args) {
  // The arguments come as FILE.DBF NAME SCHEMA, while ImportDbf takes the name before the file.
  return runUtility("import", args, kImportHelp, 3, [](Database& db, CommandUi& ui, UtilitySettings& s, Common& c) {
    if (!validName(c.positional[1]) || !validName(c.positional[2])) {
      ui.report("NAME and SCHEMA are 1 to 8 characters");
      return UtilityEnd::Ended;
    }
    // Upper case like NAME, which runUtility has already converted.
    s.importSchema = upper(c.positional[2]);
    return ImportDbf(db, ui, s, UtilityMode::Statement, c.positional[1], c.positional[0]);
  });
}

}  // namespace

// Each line registers one command during static initialisation.
KWXTOOL_COMMAND("initialise", "build a data file's empty indexes from the dictionary", initialiseCommand);
KWXTOOL_COMMAND("reindex", "rebuild a data file's indexes from its master file", reindexCommand);
KWXTOOL_COMMAND("restructure", "convert a data file's records to the dictionary's layout", restructureCommand);
KWXTOOL_COMMAND("export", "write a data file's records into a CSV, SQLite or dBASE III file", exportCommand);
KWXTOOL_COMMAND("import", "make a new data file from a dBASE III file", importCommand);

// kwxtool dict: load the dictionary and the location file from a schema text, or print
// them as one.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/database.h"
#include "db/dictionary.h"
#include "db/schema_text.h"
#include "platform/files.h"
#include "tools/command.h"

namespace {

using namespace kwx;
using namespace kwx::db;

// The slot numbers under which the dictionary pair and the location pair are opened. openPairs,
// LoadSchemaText and DumpSchemaText all use these same two.
constexpr int kDictSlot = 1;
constexpr int kLocSlot = 2;

const char* kHelp =
    "usage: kwxtool dict load FILE [--company CC] [--dir DIR]\n"
    "       kwxtool dict dump [--company CC] [--dir DIR]\n"
    "\n"
    "load  reads a schema text and adds or replaces its schemas in KWXDICT.M/.K and its\n"
    "      location entries in KWXFILE.M/.K (plus the company code), creating the files\n"
    "      when they are missing. Nothing is written when the text has an error.\n"
    "dump  prints the dictionary and the location file in the same text form.\n"
    "\n"
    "--company CC  the two-character company code of the location file (default blank)\n"
    "--dir DIR     the folder holding the files (default the current folder)\n"
    "\n"
    "Schema text ('#' starts a comment):\n"
    "  schema CUSTOMER\n"
    "    CUSTNO   N 5    key entry\n"
    "    NAME     A 30\n"
    "    BALANCE  N 11.2\n"
    "    PHONE    A 12   x3\n"
    "    CUSTKEY  A 36   overlay key @1\n"
    "  end\n"
    "  location CUST CUSTOMER C:\\DATA\\\n"
    "Types: A text, N number, D date, S short date, T time, R record number.\n"
    "Field options: key, entry, overlay, xCOUNT (array), @POSITION, and as dump writes\n"
    "them keyno=N, size=N, built=POSITION/SIZE/DECIMALS/COUNT[/TYPE] (TYPE: the type the\n"
    "file was built with, when a load changed it since). A numeric field of even length has\n"
    "no room for a sign: load warns about each one on standard error.\n";

struct Options {
  // company defaults to two blanks when --company is not given; file is the schema text, which
  // only load takes.
  std::string verb, file, company = "  ", dir = ".";
};

// Reads the arguments; returns an empty string or the reason they are wrong.
std::string parseArgs(const kwxtool::Args& args, Options& o) {
  // Options and positional words may be mixed. The first positional word is the verb, the second
  // is the file, and a third is refused.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--company" || a == "--dir") {
      if (i + 1 >= args.size()) return a + " needs a value";
      std::string v = args[++i];
      if (a == "--dir") {
        o.dir = v;
      } else {
        // A code of one or two non-blank characters is accepted; padded(v, 2) brings a
        // one-character code to the two-character width.
        if (v.empty() || v.size() > 2 || v.find(' ') != std::string::npos)
          return "the company code is one or two characters";
        o.company = padded(v, 2);
      }
    } else if (!a.empty() && a[0] == '-') {
      return "unknown option " + a;
    } else if (o.verb.empty()) {
      o.verb = a;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return "unexpected argument " + a;
    }
  }
  // These checks run after the loop, so options may come before or after the verb.
  if (o.verb != "load" && o.verb != "dump") return "say 'load FILE' or 'dump'";
  if (o.verb == "load" && o.file.empty()) return "load needs the schema text file";
  if (o.verb == "dump" && !o.file.empty()) return "dump takes no file";
  return "";
}

int fail(const std::string& why) {
  std::fprintf(stderr, "kwxtool dict: %s\n", why.c_str());
  return 1;
}

struct Pair {
  std::string m, k;
};

Pair dictNames() { return {"KWXDICT.M", "KWXDICT.K"}; }
// The location file names depend on the company code, so each code has its own pair of files.
Pair locNames(const std::string& cc) { return {LocationFileName('M', cc), LocationFileName('K', cc)}; }

// 0: both present, 1: both missing, -1: only one of them (an error).
int pairState(Database& db, const Pair& p) {
  bool m = fileExists(db.hostPath(p.m)), k = fileExists(db.hostPath(p.k));
  return m && k ? 0 : !m && !k ? 1 : -1;
}

// Names the file that did not open and the system's reason.
int openPairs(Database& db, const std::string& cc) {
  // The dictionary pair is opened first, and the first pair that fails ends the loop, so a failing
  // dictionary hides any fault in the location pair.
  for (auto [slot, p] : {std::pair{kDictSlot, dictNames()}, std::pair{kLocSlot, locNames(cc)}}) {
    Status rc = db.OpenFiles(slot, p.m, p.k, 0);
    if (rc == Status::kOk) continue;
    if (rc == Status::kHeaderUnreadable) return fail("cannot read the header of " + p.k);
    const std::string& name = rc == Status::kMasterOpenError ? p.m : p.k;
    // OpenFiles returns only a status, so the failing file is opened again here to get the
    // system's error code. If that open now succeeds, the general failure text is used instead.
    File f;
    int e = f.open(db.hostPath(name), Access::ReadWrite, Share::Compatibility);
    return fail("cannot open " + name + ": " + dosErrorText(e ? e : doserr::kGeneralFailure));
  }
  return 0;
}

// Every check that needs no files comes first: the whole text is parsed, the signs of even-length
// numbers are warned about, and the pair states are tested. Only then are missing files created,
// both pairs opened and the text loaded.
int runLoad(const Options& o) {
  std::ifstream in(o.file, std::ios::binary);
  if (!in) return fail("cannot read " + o.file);
  std::stringstream ss;
  ss << in.rdbuf();
  SchemaText text;
  std::vector<std::string> errors;
  if (!ParseSchemaText(ss.str(), o.file, text, errors)) {
    for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    return fail(std::to_string(errors.size()) + " error" + (errors.size() == 1 ? "" : "s") + "; nothing was written");
  }
  for (const auto& w : text.warnings) std::fprintf(stderr, "%s (warning)\n", w.c_str());
  // Packed decimal keeps its sign in the half byte an odd digit count leaves free.
  for (const auto& sc : text.schemas)
    for (const auto& f : sc.fields)
      if (f.record.type() == 'N' && f.record.displayLength() % 2 == 0)
        std::fprintf(stderr, "%s:%d: %s: N of even length %u holds no sign; a negative value is stored positive (warning)\n",
                     o.file.c_str(), f.line, f.record.fieldName().c_str(), f.record.displayLength());
  DatabaseSettings s;
  s.workdir = o.dir;
  s.companyCode = o.company;
  Database db(s);
  Pair d = dictNames(), l = locNames(o.company);
  int ds = pairState(db, d), ls = pairState(db, l);
  if (ds < 0) return fail("only one of " + d.m + " and " + d.k + " exists; nothing was written");
  if (ls < 0) return fail("only one of " + l.m + " and " + l.k + " exists; nothing was written");
  // Files made here are removed again when the load fails: an error writes nothing.
  std::vector<std::string> created;
  // Closes every file, removes only the files this run created, and returns rc, so it can wrap
  // fail(...). Files that existed before are never removed.
  auto undo = [&](int rc) {
    db.CloseAll();
    for (const std::string& name : created) {
      std::error_code ec;
      std::filesystem::remove(db.hostPath(name), ec);
    }
    return rc;
  };
  if (ds == 1) {
    // A new dictionary knows only the schemas of this text.
    for (const auto& loc : text.locations) {
      bool known = false;
      // Schema names are compared as padded to eight characters, the form that schemaName8
      // returns.
      for (const auto& sc : text.schemas) known = known || padded(sc.name, 8) == loc.record.schemaName8();
      if (!known)
        errors.push_back(o.file + ":" + std::to_string(loc.line) + ": schema " + loc.record.schemaName() +
                         " is neither in this file nor in the dictionary");
    }
    if (!errors.empty()) {
      for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
      return fail("nothing was written");
    }
    const KeySpec keys[] = {{15, 1}, {10, 16}};
    std::string why;
    // The names are recorded before CreateDataFiles runs, so a create that fails partway still has
    // its files removed.
    created.push_back(d.m);
    created.push_back(d.k);
    if (!CreateDataFiles(db, d.m, d.k, kDictionaryRecordLength, keys, &why)) return undo(fail(why));
  }
  if (ls == 1) {
    const KeySpec keys[] = {{8, 1}};
    std::string why;
    created.push_back(l.m);
    created.push_back(l.k);
    if (!CreateDataFiles(db, l.m, l.k, kLocationRecordLength, keys, &why)) return undo(fail(why));
  }
  // A failure to open, even after creating files, also removes the files created here.
  if (int rc = openPairs(db, o.company)) return undo(rc);
  if (!LoadSchemaText(db, kDictSlot, kLocSlot, text, o.file, errors)) {
    for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    return undo(fail("the dictionary was not changed"));
  }
  size_t fields = 0;
  for (const auto& sc : text.schemas) fields += sc.fields.size();
  // What was loaded is a note, not output: standard output stays empty on success.
  std::fprintf(stderr, "kwxtool dict: loaded %zu schema%s (%zu fields) and %zu location entr%s\n", text.schemas.size(),
              text.schemas.size() == 1 ? "" : "s", fields, text.locations.size(),
              text.locations.size() == 1 ? "y" : "ies");
  return 0;
}

int runDump(const Options& o) {
  DatabaseSettings s;
  s.workdir = o.dir;
  s.companyCode = o.company;
  Database db(s);
  // dump creates nothing: with a missing file, openPairs fails and names it.
  if (int rc = openPairs(db, o.company)) return rc;
  std::string out, why;
  // The text is written only after the whole dump has succeeded, so a failure prints no partial
  // text.
  if (!DumpSchemaText(db, kDictSlot, kLocSlot, out, &why)) return fail(why);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int dictCommand(const kwxtool::Args& args) {
  if (kwxtool::wantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  Options o;
  std::string why = parseArgs(args, o);
  // Every argument fault is reported as a usage error that points to --help.
  if (!why.empty()) return kwxtool::usageError("dict", why + " ('kwxtool dict --help')");
  return o.verb == "load" ? runLoad(o) : runDump(o);
}

}  // namespace

KWXTOOL_COMMAND("dict", "load or dump the dictionary and the location file as schema text", dictCommand);

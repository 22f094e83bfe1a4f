// kwxtool check: verifies a data file pair found through the location file.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "db/check.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "tools/command.h"

namespace {

using namespace kwx;
using namespace kwx::db;

// A change that a stopped process left half done is undone first (as the next program to
// use the file would), so that the check sees the file as its users will. False when an
// unfinished change is damaged: the index cannot be trusted until a reindex.
bool undoLeftChange(const std::string& master, const std::string& key) {
  // With no undo log there is nothing to undo, and the file counts as trusted.
  if (!UndoPending(key)) return true;
  File m, k;
  // If either file cannot be opened read-write, the check goes on without undoing and still counts
  // the file as trusted, so it looks at the file as it stands on disk.
  if (m.open(master, Access::ReadWrite, Share::DenyNone) != 0 || k.open(key, Access::ReadWrite, Share::DenyNone) != 0) {
    std::printf("an unfinished change is left in %s; it is undone when the file is next used\n",
                UndoLog::pathFor(key).c_str());
    return true;
  }
  bool trusted = true;
  while (!k.lock(0, 128)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Waits for the header lock (bytes 0 to 127 of the key file) in one-millisecond steps with no
  // limit, as backup does, so no program changes the pair during the undo.
  switch (UndoUnfinishedChange(key, m, k)) {
    case UndoResult::Undone: std::printf("undid a change that a stopped process left half done\n"); break;
    // A failed undo is only printed; trusted stays true, so it does not change the exit status by
    // itself.
    case UndoResult::Failed: std::printf("could not undo the unfinished change in %s\n", UndoLog::pathFor(key).c_str()); break;
    case UndoResult::Damaged:
      std::printf("%s\n", UndoDamagedMessage(key).c_str());
      // Only a damaged log makes the command fail on its own, even when the check finds no faults.
      trusted = false;
      break;
    case UndoResult::Nothing: break;
  }
  k.unlock(0, 128);
  return trusted;
}

// Printed whole by checkCommand for a help request; it describes the options parsed below.
const char* kHelp =
    "usage: kwxtool check NAME [--company CC] [--suffix XX] [--dir DIR]\n"
    "\n"
    "Verifies the master and key file of the data file NAME, found through the location\n"
    "file: the header, every index, the free-block chain, the deleted-record chain, and one\n"
    "index entry per key for every live record. NAME may also be KWXDICT (the dictionary)\n"
    "or KWXFILE (the location file). Prints each fault and exits 1, or prints one summary\n"
    "line and exits 0. A damaged unfinished change in NAME.K.undo is named and counts as\n"
    "a fault (a reindex settles it).\n"
    "\n"
    "--company CC  company code of the location file (default blank)\n"
    "--suffix XX   suffix after .M and .K of the data file (default none)\n"
    "--dir DIR     the folder holding the files (default the current folder)\n";

int fail(const std::string& why) {
  std::fprintf(stderr, "kwxtool check: %s\n", why.c_str());
  return kwxtool::kExitFailure;
}

int usage(const std::string& why) { return kwxtool::usageError("check", why); }

int checkCommand(const kwxtool::Args& args) {
  if (kwxtool::wantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // Company defaults to two spaces, the blank code; suffix defaults to empty, meaning no suffix
  // after .M and .K.
  std::string name, company = "  ", suffix, dir = ".";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--company" || a == "--suffix" || a == "--dir") {
      if (i + 1 >= args.size()) return usage(a + " needs a value");
      std::string v = args[++i];
      if (a == "--dir") {
        dir = v;
      } else if (v.empty() || v.size() > 2) {
        return usage(a + " takes one or two characters");
      } else {
        (a == "--company" ? company : suffix) = padded(v, 2);
      }
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (name.empty()) {
      name = a;
    } else {
      return usage("unexpected argument " + a);
    }
  }
  // The name must be 1 to 8 characters; the same limit applies to the two special names.
  if (name.empty() || name.size() > 8) return usage("name the data file (1 to 8 characters; 'kwxtool check --help')");
  DatabaseSettings s;
  s.workdir = dir;
  s.companyCode = company;
  Database db(s);
  std::string upperName;
  // The upper-cased copy is used only to recognise the two special names; the location lookup uses
  // the name as typed.
  for (char c : name) upperName += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string m, k;
  // The dictionary and the location file are not looked up in the location file; their names are
  // fixed or built from the company code, and --suffix does not apply to them.
  if (upperName == "KWXDICT") {
    m = "KWXDICT.M", k = "KWXDICT.K";
  } else if (upperName == "KWXFILE") {
    m = LocationFileName('M', company), k = LocationFileName('K', company);
  } else {
    std::string why;
    // Keeps the last report's reason, or its text when the reason is empty, so a failure to open
    // the location file prints why.
    db.onReport = [&](const DbReport& r) { why = r.why.empty() ? r.text : r.why; };
    if (!OpenLocationFile(db)) return fail(why);
    LocationRecord loc;
    if (!FindLocation(db, name, loc)) return fail("file " + name + " is not in the location file");
    m = DataFileName(loc, 'M', suffix), k = DataFileName(loc, 'K', suffix);
  }
  // Checked before any undo, so a half-converted pair is neither changed nor checked.
  if (RestructureInterrupted(db.hostPath(m))) {
    // The pair may be half converted; its faults would say nothing about the file.
    std::fprintf(stderr, "kwxtool check: %s\n", RestructureInterruptedText(name).c_str());
    return 1;
  }
  // The undo runs before the check, so the faults describe the file after the undo.
  bool trusted = undoLeftChange(db.hostPath(m), db.hostPath(k));
  CheckReport rep = CheckFilePaths(db.hostPath(m), db.hostPath(k));
  for (const std::string& f : rep.faults) std::printf("%s\n", f.c_str());
  // faultCount can exceed the listed faults; with 120 counted and 100 listed, this prints "... and
  // 20 more faults".
  if (rep.faultCount > rep.faults.size())
    std::printf("... and %zu more faults\n", rep.faultCount - rep.faults.size());
  std::printf("%s\n", rep.summary(m + " / " + k).c_str());
  // Success needs both a sound check and no damaged undo log.
  return rep.sound() && trusted ? 0 : 1;
}

}  // namespace

KWXTOOL_COMMAND("check", "verify a data file: header, indexes, chains and every record's keys", checkCommand);

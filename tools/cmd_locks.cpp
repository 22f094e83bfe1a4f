// kwxtool locks [NAME]: which process holds which lock of which data file, from the
// system's lock table.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/dictionary.h"
#include "db/format.h"
#include "platform/files.h"
#include "platform/locktable.h"
#include "tools/command.h"

namespace {

using namespace kwx;
using namespace kwx::db;
namespace fs = std::filesystem;

const char* kHelp =
    "usage: kwxtool locks [NAME] [--company CC] [--suffix XX] [--dir DIR]\n"
    "\n"
    "Lists the locks that processes hold on the files of the folder, or on the master and key\n"
    "file of the data file NAME (found through the location file): for each lock the file,\n"
    "what it locks, and the process that holds it (process number, user, terminal, program).\n"
    "\n"
    "  header      the key file's header: a change of the file is in progress\n"
    "  record N    record N of the master file, held while a program shows it for a change\n"
    "  open        the file is open (shared: by programs that share it; exclusive: by one)\n"
    "\n"
    "The list comes from the system's own lock table, which drops every lock of a process\n"
    "when it ends: a lock of a process that is gone cannot remain. Who holds a lock of\n"
    "another user's process is seen by root only; the others show '?'.\n"
    "\n"
    "--company CC  the company code of the location file and data file names\n"
    "--suffix XX   the data file names' suffix (default the company code)\n"
    "--dir DIR     the folder holding the files (default the current folder)\n"
    "\n"
    "Exit status: 0 listed (also when there are no locks), 1 failure, 2 wrong usage.\n";

// One file to look up in the lock table: its name as shown, its path on this system, and its stat
// result, whose device and inode identify it to locksOnFiles.
struct Target {
  std::string name;  // as shown
  std::string path;  // on this system
  struct stat st {};
};

// "record N" when the range is exactly one record of the master file.
std::string describeRange(const std::string& file, const HeldLock& l, const std::string& keyFile) {
  // A lock of the single byte at kShareLockOffset stands for the file being open: a write lock
  // there means exclusive, a read lock shared.
  if (l.start == kShareLockOffset && l.end == kShareLockOffset)
    return l.write ? "open, exclusive" : "open, shared";
  // Bytes 0 to 127 count as the header only in the file passed as keyFile. In other files the same
  // range falls through to the record or raw-bytes forms.
  if (!keyFile.empty() && file == keyFile && l.start == 0 && l.end == 127) return "header";
  // A master file: its key file is the same name with K for M in the extension.
  std::string ext = fs::path(file).extension().string();
  // ext[0] is the dot, so ext[1] is the first letter of the extension; for example, ".MAB" has its
  // key file in ".KAB". A lock running to the end of the file is never a single record.
  if (ext.size() >= 2 && std::toupper(static_cast<unsigned char>(ext[1])) == 'M' && l.end != UINT64_MAX) {
    fs::path key = fs::path(file);
    std::string kext = ext;
    // Keeps the case of the letter: a lower-case m becomes k, an upper-case M becomes K.
    kext[1] = ext[1] == 'm' ? 'k' : 'K';
    key.replace_extension(kext);
    File k;
    uint8_t raw[kHeaderSize];
    // When the key file cannot be opened or its header cannot be read in full, the range is
    // described as raw bytes below.
    if (k.open(key.string(), Access::Read, Share::Compatibility) == 0 &&
        k.readAt(0, raw, kHeaderSize) == static_cast<long>(kHeaderSize)) {
      KeyFileHeader h;
      h.decode(raw);
      uint64_t len = h.recordLength;
      // Record length 100 and a lock of bytes 200-299: 200 % 100 = 0 and 299-200+1 = 100, so this
      // is record 200/100+1 = 3. A zero record length is skipped to avoid dividing by zero.
      if (len != 0 && l.start % len == 0 && l.end - l.start + 1 == len)
        return "record " + std::to_string(l.start / len + 1);
    }
  }
  // A lock with end UINT64_MAX reaches to the end of the file and is shown as "end", for example
  // "write bytes 0-end".
  std::string to = l.end == UINT64_MAX ? "end" : std::to_string(l.end);
  return std::string(l.write ? "write" : "read") + " bytes " + std::to_string(l.start) + "-" + to;
}

// True when the first letter of the extension (after the dot) is K in either case.
bool isKeyFile(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  return ext.size() >= 2 && std::toupper(static_cast<unsigned char>(ext[1])) == 'K';
}

int locksCommand(const kwxtool::Args& args) {
  if (kwxtool::wantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return kwxtool::kExitOk;
  }
  // The company code defaults to two blanks. padded(v, 2) brings a one-character value up to two
  // characters.
  std::string name, company = "  ", suffix, dir = ".";
  bool suffixGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--company" || a == "--suffix" || a == "--dir") {
      if (i + 1 >= args.size()) return kwxtool::usageError("locks", a + " needs a value");
      std::string v = args[++i];
      if (a == "--dir") {
        dir = v;
      } else if (v.empty() || v.size() > 2) {
        return kwxtool::usageError("locks", a + " takes one or two characters");
      } else {
        (a == "--company" ? company : suffix) = padded(v, 2);
        suffixGiven = suffixGiven || a == "--suffix";
      }
    } else if (!a.empty() && a[0] == '-') {
      return kwxtool::usageError("locks", "unknown option " + a);
    } else if (name.empty()) {
      name = a;
    } else {
      return kwxtool::usageError("locks", "unexpected argument " + a);
    }
  }
  // An empty name is allowed and means every regular file of the folder.
  if (name.size() > 8) return kwxtool::usageError("locks", "a data file name is 1 to 8 characters");
  // The suffix defaults to the company code. This is decided after all options were read, so
  // --company may come after --suffix.
  if (!suffixGiven) suffix = company;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::vector<Target> targets;
  std::string keyOfName;
  if (!name.empty()) {
    DatabaseSettings s;
    s.workdir = dir;
    s.companyCode = company;
    Database db(s);
    std::string why;
    // Keeps the reason of the latest report, or its text when no reason was given, so that a
    // failing OpenLocationFile can print why.
    db.onReport = [&](const DbReport& r) { why = r.why.empty() ? r.text : r.why; };
    if (!OpenLocationFile(db)) {
      std::fprintf(stderr, "kwxtool locks: %s\n", why.c_str());
      return kwxtool::kExitFailure;
    }
    LocationRecord loc;
    bool found = FindLocation(db, name, loc);
    // The location file is closed before any lock is read; only the found result and loc are used
    // afterwards.
    CloseLocationFile(db);
    if (!found) {
      std::fprintf(stderr, "kwxtool locks: file %s is not in the location file\n", name.c_str());
      return kwxtool::kExitFailure;
    }
    for (char mk : {'M', 'K'}) {
      Target t;
      t.name = DataFileName(loc, mk, suffix);
      t.path = db.hostPath(t.name);
      // A master or key file that does not exist on this system is left out of the targets without
      // a message.
      if (stat(t.path.c_str(), &t.st) == 0) targets.push_back(t);
    }
    // keyOfName is set even when the key file is missing, so header detection always compares
    // against the key file's host path.
    keyOfName = db.hostPath(DataFileName(loc, 'K', suffix));
  } else {
    std::error_code ec;
    // The error_code form of directory_iterator does not throw. An unreadable folder gives an
    // empty loop, and ec is reported after it.
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
      Target t;
      t.name = e.path().filename().string();
      t.path = e.path().string();
      if (stat(e.path().c_str(), &t.st) == 0 && S_ISREG(t.st.st_mode)) targets.push_back(t);
    }
    if (ec) {
      std::fprintf(stderr, "kwxtool locks: cannot read the folder %s: %s\n", dir.c_str(), ec.message().c_str());
      return kwxtool::kExitFailure;
    }
  }

  struct Row {
    std::string file, what;
    HeldLock lock;
  };
  std::vector<Row> rows;
  // Inodes are grouped by device because locksOnFiles takes one device, as major and minor
  // numbers, with that device's inodes.
  std::map<dev_t, std::vector<uint64_t>> byDevice;
  for (const Target& t : targets) byDevice[t.st.st_dev].push_back(t.st.st_ino);
  for (const auto& [dev, inodes] : byDevice) {
    for (const HeldLock& l : locksOnFiles(major(dev), minor(dev), inodes)) {
      // Each lock is matched back to its target by the same device and inode, which supplies the
      // name and path for the row.
      auto t = std::find_if(targets.begin(), targets.end(),
                            [&](const Target& x) { return x.st.st_dev == dev && x.st.st_ino == l.inode; });
      // With a NAME, every lock is judged against that data file's key file. In folder mode a file
      // serves as its own key file only when its extension marks it as one; otherwise no header is
      // recognised.
      std::string key = !keyOfName.empty() ? keyOfName : isKeyFile(t->name) ? t->path : "";
      rows.push_back({t->name, describeRange(t->path, l, key), l});
    }
  }
  // Rows are ordered by file name, then by the start of the range, then by process number, so each
  // file's locks appear together.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.file != b.file ? a.file < b.file : a.lock.start != b.lock.start ? a.lock.start < b.lock.start
                                                                              : a.lock.pid < b.lock.pid;
  });

  // No locks is not a failure: the command reports it and exits with the ok status.
  if (rows.empty()) {
    if (name.empty()) {
      std::printf("no process holds a lock on the files of %s\n", dir.c_str());
    } else {
      std::printf("no process holds a lock on %s (", name.c_str());
      // Lists the targets that were found, so an empty result also shows which of the master and
      // key files exist.
      for (size_t i = 0; i < targets.size(); ++i) std::printf("%s%s", i ? ", " : "", targets[i].name.c_str());
      std::printf("); a lock of a process that has ended cannot remain: the system drops it\n");
    }
    return kwxtool::kExitOk;
  }
  std::printf("%-14s %-18s %8s %-12s %-10s %s\n", "FILE", "LOCK", "PID", "USER", "TERMINAL", "PROGRAM");
  bool hidden = false;
  for (const Row& r : rows) {
    // A lock with process number 0 is shown as '?' in every holder column, and the note below is
    // printed.
    if (r.lock.pid == 0) {
      hidden = true;
      std::printf("%-14s %-18s %8s %-12s %-10s %s\n", r.file.c_str(), r.what.c_str(), "?", "?", "?", "?");
      continue;
    }
    ProcessInfo p = describeProcess(r.lock.pid);
    std::printf("%-14s %-18s %8d %-12s %-10s %s\n", r.file.c_str(), r.what.c_str(), static_cast<int>(r.lock.pid),
                p.user.c_str(), p.terminal.c_str(), p.command.c_str());
  }
  // The note goes to standard error, so the table on standard output keeps only rows.
  if (hidden) std::fprintf(stderr, "kwxtool locks: the holders shown as '?' are other users' processes; root sees them\n");
  return kwxtool::kExitOk;
}

}  // namespace

KWXTOOL_COMMAND("locks", "list which process holds which lock of which data file", locksCommand);

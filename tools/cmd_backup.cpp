// kwxtool backup DIR and kwxtool restore DIR: a consistent copy of an application's data
// while its users work, and putting one back while nobody uses the files.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/undo.h"
#include "platform/files.h"
#include "tools/command.h"

namespace {

using namespace kwx;
using namespace kwx::db;
namespace fs = std::filesystem;

// Printed whole on standard output when wantsHelp sees a request for help, and nothing else runs
// then; the exit codes it describes are the kExitOk and kExitFailure returns below and the usage
// error from parseDirs.
const char* kBackupHelp =
    "usage: kwxtool backup DIR [--dir FROM]\n"
    "\n"
    "Copies the application's files of the folder FROM (default the current one) into DIR\n"
    "(made when missing; it must be empty) while programs go on working: every pair of a\n"
    "master and a key file (NAME.M and NAME.K, the data files, the dictionary KWXDICT and\n"
    "the location file KWXFILE, with any company suffix), KWX.OVL and KWXHELP.OVL.\n"
    "\n"
    "Each pair is copied under its header lock, the lock every change of the file takes, so\n"
    "no change is half in the copy; programs that want to change that file wait the while.\n"
    "A change that a stopped process left half done (NAME.K.undo) is undone first, as the\n"
    "next program to use the file would. The copy passes 'kwxtool check'. Files that\n"
    "programs share without locks (KWX.OVL multi-user flag N) are copied as they are.\n"
    "\n"
    "Exit status: 0 copied (nothing is printed), 1 a file could not be copied (named on\n"
    "standard error; the others are copied), 2 wrong usage.\n";

const char* kRestoreHelp =
    "usage: kwxtool restore DIR [--dir TO]\n"
    "\n"
    "Puts the files of the backup DIR back into the folder TO (default the current one),\n"
    "replacing the files of the same names. Refused, with nothing changed, while any program\n"
    "has one of those files open ('kwxtool locks' names them). An unfinished change left\n"
    "for a restored key file (NAME.K.undo) belongs to the replaced file and is removed.\n"
    "\n"
    "Exit status: 0 restored (nothing is printed), 1 refused or failed, 2 wrong usage.\n";

// One mebibyte (1048576 bytes): copyContents reads and writes in steps of this size, and a read
// that returns less ends its loop.
constexpr size_t kChunk = 1 << 20;

// Returns the extension with its leading dot, upper-cased one byte at a time, so "CUST.k01" gives
// ".K01" and index 1 is the first letter after the dot; a name with no extension gives "".
std::string upperExt(const fs::path& p) {
  std::string e = p.extension().string();
  for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return e;
}

// Copies the whole of `from` into `to` (made empty first) and makes it durable.
bool copyContents(File& from, File& to, const std::string& name, std::string& why) {
  // Emptying the target first means that when the source is shorter than the old target, no old
  // tail survives past the copied bytes.
  if (!to.truncate(0)) {
    why = "cannot write " + name + ": " + dosErrorText(to.error());
    return false;
  }
  std::vector<char> buf(kChunk);
  // Each pass reads at the same offset it writes to, so the target ends up with the same layout as
  // the source; a negative count is a read error and zero means the end of the file.
  for (uint64_t at = 0;; at += kChunk) {
    long n = from.readAt(at, buf.data(), buf.size());
    if (n < 0) {
      why = "cannot read " + name + ": " + dosErrorText(from.error());
      return false;
    }
    // A write that takes fewer bytes than were read counts as a failure; an empty read writes
    // nothing.
    if (n > 0 && to.writeAt(at, buf.data(), static_cast<size_t>(n)) != n) {
      why = "cannot write " + name + ": " + dosErrorText(to.error());
      return false;
    }
    // A short read is taken as the end. A 2.5 MiB file is read as 1 MiB, 1 MiB and 0.5 MiB, then
    // the loop stops; a file of exactly 2 MiB needs a third read that returns 0.
    if (static_cast<size_t>(n) < kChunk) break;
  }
  if (!to.flush()) {
    why = "cannot write " + name + ": " + dosErrorText(to.error());
    return false;
  }
  return true;
}

// Used for the overlay files, which are copied without a lock. The source is opened read-only with
// Compatibility sharing, and a create failure names the full target path, not just the file name.
bool copyFile(const std::string& from, const std::string& to, const std::string& name, std::string& why) {
  File in, out;
  if (int e = in.open(from, Access::Read, Share::Compatibility)) {
    why = "cannot open " + name + ": " + dosErrorText(e);
    return false;
  }
  if (int e = out.create(to)) {
    why = "cannot create " + to + ": " + dosErrorText(e);
    return false;
  }
  return copyContents(in, out, name, why);
}

// The master and key file pairs of a folder: NAME.M... beside NAME.K... .
std::vector<std::pair<std::string, std::string>> pairsIn(const std::string& dir) {
  // Directory errors go to ec and do not throw, so a folder that cannot be read yields an empty
  // list, which the callers report as "no master and key files".
  std::vector<std::pair<std::string, std::string>> pairs;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    std::string ext = upperExt(e.path());
    // The size counts the dot, so 2 to 4 allows one to three letters after it, the first being K
    // in either case: ".K" and ".KAB" pass, while ".KABC" and ".X" do not.
    if (!e.is_regular_file(ec) || ext.size() < 2 || ext.size() > 4 || ext[1] != 'K') continue;
    fs::path master = e.path();
    std::string mext = e.path().extension().string();
    // The master keeps the case of the key's extension, so "CUST.kab" pairs with "CUST.mab" and
    // "CUST.KAB" with "CUST.MAB"; a key with no such master is left out.
    mext[1] = mext[1] == 'k' ? 'm' : 'M';
    master.replace_extension(mext);
    if (fs::is_regular_file(master, ec)) pairs.emplace_back(master.filename().string(), e.path().filename().string());
  }
  // Sorting by master name gives a fixed order of copying and of error messages.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// One pair under its header lock, after undoing what a stopped process left half done.
bool backupPair(const std::string& from, const std::string& to, const std::string& m, const std::string& k,
                std::string& why) {
  std::string mp = (fs::path(from) / m).string(), kp = (fs::path(from) / k).string();
  // Checked before anything is opened, so a half-converted pair is refused and never copied.
  if (RestructureInterrupted(mp)) {
    why = m + ": a restructure is unfinished; run kwxtool restructure first";
    return false;
  }
  File master, key;
  // Both files are opened read-write with DenyNone, so programs that already hold them keep
  // working, and the undo below can write to them.
  if (int e = key.open(kp, Access::ReadWrite, Share::DenyNone)) {
    why = "cannot open " + k + ": " + dosErrorText(e);
    return false;
  }
  if (int e = master.open(mp, Access::ReadWrite, Share::DenyNone)) {
    why = "cannot open " + m + ": " + dosErrorText(e);
    return false;
  }
  while (!key.lock(0, 128)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The wait above takes bytes 0 to 127 of the key file, the header lock, retrying every
  // millisecond with no time limit. From here until the unlock, no change to either file of the
  // pair can start.
  bool ok = true;
  // The undo runs under the same lock, so the copy holds the state the next user would see after
  // its own undo.
  if (UndoPending(kp)) {
    UndoResult u = UndoUnfinishedChange(kp, master, key);
    // Undone and Nothing let the copy go ahead; Damaged or Failed skip copying both files of this
    // pair.
    if (u == UndoResult::Damaged || u == UndoResult::Failed) {
      why = u == UndoResult::Damaged ? UndoDamagedMessage(kp) : "could not undo the unfinished change of " + k;
      ok = false;
    }
  }
  // The master is copied before the key, from the handles already held under the lock; a failure
  // on the master skips the key.
  for (auto [file, name] : {std::pair<File*, const std::string*>{&master, &m}, {&key, &k}}) {
    if (!ok) break;
    File out;
    if (int e = out.create((fs::path(to) / *name).string())) {
      why = "cannot create " + (fs::path(to) / *name).string() + ": " + dosErrorText(e);
      ok = false;
    } else {
      ok = copyContents(*file, out, *name, why);
    }
  }
  // Reached on every path after the lock, whether or not the copy worked, so programs waiting for
  // the header can go on.
  key.unlock(0, 128);
  return ok;
}

// Takes one positional folder into target and an optional --dir value into dir. Any other dash
// argument, including a lone "-", or a second positional is a usage error, and rc is set through a
// comma expression before false is returned. For example, "/b --dir /data" gives target "/b" and
// dir "/data".
bool parseDirs(const char* command, const kwxtool::Args& args, std::string& target, std::string& dir, int& rc) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--dir") {
      if (i + 1 >= args.size()) return (rc = kwxtool::usageError(command, "--dir needs a folder")), false;
      dir = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      return (rc = kwxtool::usageError(command, "unknown option " + args[i])), false;
    } else if (target.empty()) {
      target = args[i];
    } else {
      return (rc = kwxtool::usageError(command, "unexpected argument " + args[i])), false;
    }
  }
  if (target.empty()) return (rc = kwxtool::usageError(command, "name the backup folder; --help tells more")), false;
  return true;
}

// Prints the reason and returns the failure status, so callers can report a failure and record it
// in one expression.
int failure(const char* command, const std::string& why) {
  std::fprintf(stderr, "kwxtool %s: %s\n", command, why.c_str());
  return kwxtool::kExitFailure;
}

int backupCommand(const kwxtool::Args& args) {
  if (kwxtool::wantsHelp(args)) {
    std::fputs(kBackupHelp, stdout);
    return kwxtool::kExitOk;
  }
  // The positional argument is the backup folder, and --dir names the source, which defaults to
  // the current folder.
  std::string to, from = ".";
  int rc = 0;
  if (!parseDirs("backup", args, to, from, rc)) return rc;
  std::error_code ec;
  // An existing target is used only when it is an empty folder; a missing one is created with its
  // parents.
  if (fs::exists(to, ec)) {
    if (!fs::is_directory(to, ec)) return failure("backup", to + " exists and is not a folder");
    if (!fs::is_empty(to, ec)) return failure("backup", to + " is not empty; a backup goes into a new folder");
  } else if (!fs::create_directories(to, ec)) {
    return failure("backup", "cannot make the folder " + to + ": " + ec.message());
  }
  // Compared only after the target exists. With the error_code overload, equivalent gives false
  // when either path cannot be examined, so the backup then goes ahead.
  if (fs::equivalent(to, from, ec)) return failure("backup", "the backup folder is the folder backed up");
  auto pairs = pairsIn(from);
  if (pairs.empty()) return failure("backup", "no master and key files in " + from);
  int status = kwxtool::kExitOk;
  // Every pair is tried even after a failure; once status holds the failure code, no later success
  // resets it.
  for (const auto& [m, k] : pairs) {
    std::string why;
    if (!backupPair(from, to, m, k, why)) status = failure("backup", why);
  }
  // Written whole by a rename, so a read sees the old contents or the new.
  for (const char* name : {"KWX.OVL", "KWXHELP.OVL"}) {
    std::string src = (fs::path(from) / name).string(), why;
    // A missing overlay file is skipped without a message; only a failed copy of one that exists
    // changes the status.
    if (fileExists(src) && !copyFile(src, (fs::path(to) / name).string(), name, why))
      status = failure("backup", why);
  }
  // Given a path inside the backup folder, whether or not KWX.OVL was copied there.
  syncFolderOf((fs::path(to) / "KWX.OVL").string());
  return status;
}

int restoreCommand(const kwxtool::Args& args) {
  if (kwxtool::wantsHelp(args)) {
    std::fputs(kRestoreHelp, stdout);
    return kwxtool::kExitOk;
  }
  // The roles are the reverse of backup: the positional argument is the backup to read, and --dir
  // names the folder being replaced.
  std::string from, to = ".";
  int rc = 0;
  if (!parseDirs("restore", args, from, to, rc)) return rc;
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return failure("restore", from + " is not a folder");
  // A copy onto itself would empty every file before reading it.
  if (fs::equivalent(from, to, ec)) return failure("restore", "the backup folder is the folder it would go back into");
  std::vector<std::string> names;
  // Names are listed as each pair's master, then its key, then the overlay files, and the same
  // index is used for targets below.
  for (const auto& [m, k] : pairsIn(from)) names.insert(names.end(), {m, k});
  for (const char* name : {"KWX.OVL", "KWXHELP.OVL"})
    if (fileExists((fs::path(from) / name).string())) names.push_back(name);
  // This check also keeps names[0] valid for the final sync.
  if (names.empty()) return failure("restore", from + " holds no backup (no master and key files, no KWX.OVL)");
  // Every file to be replaced is opened exclusively first: while one is open elsewhere
  // nothing is written, and no program can open one until all are in place.
  // Files that are not there yet are made only once every existing one is held.
  std::vector<File> targets(names.size());
  // Pass 0 opens the files that already exist in the target with DenyAll; pass 1 then creates the
  // missing ones with createNew. With names {A.M, A.K, KWX.OVL} and only A.M and A.K present, pass
  // 0 holds both and pass 1 creates KWX.OVL.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < names.size(); ++i) {
      std::string path = (fs::path(to) / names[i]).string();
      bool there = fileExists(path);
      // Pass 0 skips missing files. Pass 1 skips those present, and also any handle already opened
      // in pass 0, so a file is never opened twice.
      if ((pass == 0) != there || (pass == 1 && targets[i].isOpen())) continue;
      int e = there ? targets[i].open(path, Access::ReadWrite, Share::DenyAll) : targets[i].createNew(path, Share::DenyAll);
      // A sharing violation means another program holds the file; the command returns before any
      // byte is copied.
      if (e == doserr::kSharingViolation)
        return failure("restore", names[i] + " is open in another program ('kwxtool locks' names it); nothing was restored");
      if (e) return failure("restore", "cannot open " + path + ": " + dosErrorText(e) + "; nothing was restored");
    }
  }
  // Copies into the handles held since the passes above. A failure stops at that file, and the
  // files before it stay replaced.
  for (size_t i = 0; i < names.size(); ++i) {
    File in;
    std::string why;
    if (int e = in.open((fs::path(from) / names[i]).string(), Access::Read, Share::Compatibility))
      return failure("restore", "cannot open " + names[i] + " in " + from + ": " + dosErrorText(e));
    if (!copyContents(in, targets[i], names[i], why)) return failure("restore", why);
    std::string undo = UndoLog::pathFor((fs::path(to) / names[i]).string());
    // Only names whose extension letter after the dot is K are key files with an undo log, and the
    // log is removed only if it exists. KWX.OVL gives 'O' and is skipped.
    if (upperExt(names[i])[1] == 'K' && fileExists(undo) && deleteFile(undo) != 0)
      return failure("restore", "cannot remove " + undo);
  }
  // names[0] only picks the target folder to sync.
  syncFolderOf((fs::path(to) / names[0]).string());
  return kwxtool::kExitOk;
}

}  // namespace

KWXTOOL_COMMAND("backup", "copy the data files, dictionary and settings consistently while users work", backupCommand);
KWXTOOL_COMMAND("restore", "put a backup back while no program has the files open", restoreCommand);

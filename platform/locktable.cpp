/*
 * Lists which processes hold locks on a given set of files, and describes a process by user,
 * terminal and command. locksOnFiles first walks every numeric /proc entry and reads the "lock:"
 * lines of each descriptor's fdinfo, giving each lock the directory's process number. It then
 * reads /proc/locks and, by comparing how often each lock appears there with how often it was
 * already found, adds the copies whose owner could not be looked into. parseLockLine serves both
 * sources. describeProcess reads the owner of /proc/PID, its comm and its stat line.
 */
#include "platform/locktable.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kwx {
namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool wanted(const HeldLock& l, unsigned major, unsigned minor, const std::vector<uint64_t>& inodes) {
  return l.devMajor == major && l.devMinor == minor && std::find(inodes.begin(), inodes.end(), l.inode) != inodes.end();
}

bool sameLock(const HeldLock& a, const HeldLock& b) {
  return a.devMajor == b.devMajor && a.devMinor == b.devMinor && a.inode == b.inode && a.start == b.start &&
         a.end == b.end && a.write == b.write;
}

std::string readLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  // readlink does not terminate the buffer, so only the returned length is used; failure or an
  // empty result gives an empty string.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

// "1: OFDLCK ADVISORY  WRITE -1 08:01:1234567 0 127" (the number may be "1: ->" for a
// waiter, which holds nothing and is skipped).
bool parseLockLine(const std::string& line, HeldLock& out) {
  std::istringstream in(line);
  std::string number, kind, mode, access, pid, dev, start, end;
  if (!(in >> number >> kind)) return false;
  if (kind == "->") return false;
  if (!(in >> mode >> access >> pid >> dev >> start >> end)) return false;
  if (kind != "OFDLCK" && kind != "POSIX" && kind != "FLOCK") return false;
  unsigned major = 0, minor = 0;
  unsigned long long inode = 0;
  // Major and minor are hex, the inode decimal: "08:01:1234567" gives 8, 1, 1234567.
  if (std::sscanf(dev.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) return false;
  HeldLock l;
  l.ofd = kind == "OFDLCK";
  l.write = access == "WRITE";
  l.pid = static_cast<pid_t>(std::atol(pid.c_str()));
  // /proc/locks shows -1 for open-file-description locks, as in the example above; it becomes 0,
  // the unseen owner.
  if (l.pid < 0) l.pid = 0;
  l.devMajor = major;
  l.devMinor = minor;
  l.inode = inode;
  l.start = std::strtoull(start.c_str(), nullptr, 10);
  l.end = end == "EOF" ? UINT64_MAX : std::strtoull(end.c_str(), nullptr, 10);
  out = l;
  return true;
}

std::vector<HeldLock> locksOnFiles(unsigned major, unsigned minor, const std::vector<uint64_t>& inodes) {
  std::vector<HeldLock> seen;
  // Owners first: the fdinfo of every process this one may look into.
  for (const std::string& pid : entries("/proc")) {
    if (!allDigits(pid)) continue;
    std::string fdinfo = "/proc/" + pid + "/fdinfo";
    for (const std::string& fd : entries(fdinfo)) {
      std::ifstream in(fdinfo + "/" + fd);
      std::string line;
      while (std::getline(in, line)) {
        if (line.compare(0, 5, "lock:") != 0) continue;
        HeldLock l;
        if (!parseLockLine(line.substr(5), l) || !wanted(l, major, minor, inodes)) continue;
        // The owner is the process whose fdinfo listed the lock, not the number on the line.
        l.pid = static_cast<pid_t>(std::atol(pid.c_str()));
        // Several descriptors of one process can list the same lock; it is kept once per process.
        bool again = std::any_of(seen.begin(), seen.end(),
                                 [&](const HeldLock& s) { return s.pid == l.pid && sameLock(s, l); });
        if (!again) seen.push_back(l);
      }
    }
  }
  // Then the whole table, for the locks of processes that could not be looked into: a
  // lock listed more often than its owners were found is held by one not seen.
  std::vector<HeldLock> table;
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    HeldLock l;
    if (parseLockLine(line, l) && wanted(l, major, minor, inodes)) table.push_back(l);
  }
  std::vector<HeldLock> unseen;
  for (const HeldLock& l : table) {
    auto count = [&](const std::vector<HeldLock>& v) {
      return std::count_if(v.begin(), v.end(), [&](const HeldLock& s) { return sameLock(s, l); });
    };
    // Example: a lock listed three times in the table but found once in fdinfo adds an unseen copy
    // at its first and second listing (1+0<3, 1+1<3) and none at the third (1+2=3).
    if (count(seen) + count(unseen) < count(table)) {
      HeldLock u = l;
      if (u.ofd) u.pid = 0;  // the table names no process for these
      unseen.push_back(u);
    }
  }
  seen.insert(seen.end(), unseen.begin(), unseen.end());
  return seen;
}

ProcessInfo describeProcess(pid_t pid) {
  ProcessInfo p;
  std::string base = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (stat(base.c_str(), &st) == 0) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[1024];
    // With no passwd entry or a lookup error the user is the numeric uid. If stat fails, user
    // stays empty.
    if (getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &found) == 0 && found)
      p.user = found->pw_name;
    else
      p.user = std::to_string(st.st_uid);
  }
  std::ifstream comm(base + "/comm");
  std::getline(comm, p.command);
  // The terminal: the controlling terminal's device number from stat (field 7).
  p.terminal = "-";
  std::ifstream statFile(base + "/stat");
  std::string stat;
  std::getline(statFile, stat);
  // The command name sits in parentheses and may itself hold spaces or ')', so the last ')' marks
  // its end; the +2 skips ") ".
  size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid, pgrp, session;
    long tty = 0;
    if (rest >> state >> ppid >> pgrp >> session >> tty && tty != 0) {
      // tty_nr packs the major in bits 8..19 and the minor in bits 0..7 plus 20..31: 0x8801 gives
      // major 136, minor 1, so "pts/1".
      unsigned major = static_cast<unsigned>((tty >> 8) & 0xFFF);
      unsigned minor = static_cast<unsigned>((tty & 0xFF) | ((tty >> 12) & 0xFFF00));
      if (major >= 136 && major <= 143) {
        p.terminal = "pts/" + std::to_string((major - 136) * 256 + minor);
      } else if (major == 4) {
        p.terminal = "tty" + std::to_string(minor);
      } else {
        // For other majors, the device name comes from the link of standard input under /dev/;
        // otherwise "major:minor" is shown.
        std::string link = readLink(base + "/fd/0");
        p.terminal = link.compare(0, 5, "/dev/") == 0 ? link.substr(5) : std::to_string(major) + ":" + std::to_string(minor);
      }
    }
  }
  return p;
}

}  // namespace kwx

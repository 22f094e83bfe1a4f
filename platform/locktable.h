// The system's table of file locks: who holds which byte range of which file, for
// kwxtool locks and for the refusals of kwxtool restore. Read from /proc: every
// process's /proc/PID/fdinfo names the locks of its open files with the owner; locks of
// processes that cannot be looked into (another user's, without root) come from
// /proc/locks without an owner. A lock of a process that has ended is never listed: the
// system drops it with the last descriptor.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kwx {

struct HeldLock {
  pid_t pid = 0;           // 0: the owner could not be seen
  unsigned devMajor = 0, devMinor = 0;
  uint64_t inode = 0;
  uint64_t start = 0;
  uint64_t end = 0;        // the last byte; UINT64_MAX: to the end of the file and beyond
  bool write = false;      // a write (exclusive) lock, else a read (shared) one
  bool ofd = false;        // an open-file-description lock, as kwx takes them
};

// Every lock of the files on the device (major, minor) with one of the given inodes.
std::vector<HeldLock> locksOnFiles(unsigned devMajor, unsigned devMinor, const std::vector<uint64_t>& inodes);

// One line of /proc/locks or an fdinfo "lock:" line (without "lock:"); false when the
// line is not a lock.
bool parseLockLine(const std::string& line, HeldLock& out);

struct ProcessInfo {
  std::string user;      // the login name, or the user number
  std::string terminal;  // e.g. "pts/3"; "-" without one
  std::string command;   // the program's name
};

ProcessInfo describeProcess(pid_t pid);

}  // namespace kwx

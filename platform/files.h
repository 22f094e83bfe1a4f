// Files as the system uses them: DOS access and sharing modes, transfers at an offset,
// byte-range locks that answer at once, and DOS error numbers for what went wrong.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kwx {

// DOS error numbers, the vocabulary of the system's file error messages.
namespace doserr {
constexpr int kNone = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpen = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kWriteFault = 29;
constexpr int kReadFault = 30;
constexpr int kGeneralFailure = 31;
constexpr int kSharingViolation = 32;
constexpr int kLockViolation = 33;
constexpr int kDiskFull = 39;
constexpr int kFileExists = 80;
}  // namespace doserr

// The DOS error number for an errno value.
int dosErrorFromErrno(int e);
// What a DOS error number means, in the words of the host system ("Permission denied",
// "No space left on device"), for messages that name a file and why it failed.
std::string dosErrorText(int dosError);

enum class Access { Read, Write, ReadWrite };
enum class Share {
  Compatibility,  // single-user: no sharing lock is taken
  DenyAll,        // nobody else may open the file
  DenyNone,       // everybody may open it in deny-none mode
};

// Sharing modes are locks on one byte far past any data a file can hold (kwxtool locks
// tells them from record and header locks by it).
constexpr uint64_t kShareLockOffset = uint64_t{1} << 62;

class File {
 public:
  File() = default;
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file (host path). Returns a DOS error number, 0 on success.
  int open(const std::string& path, Access access, Share share);
  // Creates or truncates a file for reading and writing.
  int create(const std::string& path, Share share = Share::Compatibility);
  // Creates a file that must not exist yet.
  int createNew(const std::string& path, Share share = Share::Compatibility);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

  // Reads up to n bytes at off; returns the count read (short at the end of the file) or
  // -1 with error() set.
  long readAt(uint64_t off, void* buf, size_t n);
  // Writes n bytes at off; returns n or -1 with error() set.
  long writeAt(uint64_t off, const void* buf, size_t n);
  // Appends n bytes at the end of the file.
  long append(const void* buf, size_t n);
  // Forces written data to the disk.
  bool flush();
  std::optional<uint64_t> size();
  bool truncate(uint64_t len);

  // Write lock on [off, off + len); false at once when another open file holds any part.
  bool lock(uint64_t off, uint64_t len);
  bool unlock(uint64_t off, uint64_t len);

  // DOS error number of the last failed operation.
  int error() const { return error_; }

 private:
  int openWith(const std::string& path, int flags, Share share);
  int fd_ = -1;
  int error_ = 0;
};

// Renames or deletes a file (host paths); return DOS error numbers.
int renameFile(const std::string& from, const std::string& to);
// Makes the folder entry that names a file durable (after a create or a rename).
bool syncFolderOf(const std::string& path);
// Renames `from` over `to` and makes the change durable; a DOS error number, 0 on success.
int replaceFile(const std::string& from, const std::string& to);
// Replaces a file's contents as one step: the bytes go to a new file beside it, which
// takes the old one's mode, reaches the disk and is renamed over it, so a reader sees the
// old contents or the new, never a part. A link stays a link (the file it leads to is
// replaced). False with `why` set when it fails; the old file is then as it was.
bool replaceFileContents(const std::string& path, std::span<const uint8_t> bytes, std::string* why);
int deleteFile(const std::string& path);
bool fileExists(const std::string& path);

struct FoundFile {
  std::string name;  // as stored on disk
  uint64_t size = 0;
  bool directory = false;
  int64_t mtime = 0;
};

// True when name matches a DOS wildcard pattern ("*.*", "CUST*.M", "A?C"), ignoring case.
bool dosWildcardMatch(std::string_view pattern, std::string_view name);

// Find first / find next over one folder, in name order.
class FileFinder {
 public:
  // pattern is a host folder plus a DOS wildcard name; false when nothing matches.
  bool findFirst(const std::string& folder, const std::string& pattern, FoundFile& out);
  bool findNext(FoundFile& out);

 private:
  std::vector<FoundFile> found_;
  size_t next_ = 0;
};

// --- Power-failure simulation (tests) ---------------------------------------------------
//
// Switched on by a test, the file layer records every write, size change and sync of the
// files in one folder, with every create, rename and delete there and every sync of the
// folder, and then produces the disk states a power failure after any of them could leave,
// as SQLite's crash-test file layer and LazyFS do: each file holds what its last sync made
// durable plus any subset of its writes and size changes since (applied in their order;
// a kept write may be torn, a prefix of it reaching the disk and the sector where it stops
// holding new bytes up to that point and old bytes after), and the folder holds its names
// as of its last sync plus a prefix of the creates, renames and deletes since (a journal
// keeps them in order). Files are followed by their inode, so a file written through a
// descriptor after a rename is still the same file. Off, each operation pays one test of
// a pointer. One recording at a time, from one thread; forked children are not recorded.
namespace powersim {

constexpr size_t kSector = 512;

// A disk state: the folder's regular files by name.
struct Disk {
  std::map<std::string, std::vector<uint8_t>> files;
};

// What the power failure does to one operation that no sync had made durable yet.
enum class Fate : uint8_t { Keep, Drop, Tear };

// The operations of one file not yet durable at a cut point (by the file's name then, or
// the name it was created under when the folder lost it).
struct PendingFile {
  std::string name;
  size_t ops = 0;
};

// How a power failure treats what was not durable. op(file, index) is asked for every
// pending operation of every file (file indexes pending(cut)); Tear on a size change
// counts as Keep. dirOps(count) says how many of the count folder operations since the
// folder's last sync survive (a prefix). tearSeed varies where torn writes stop.
struct Choice {
  std::function<Fate(size_t file, size_t op)> op;
  std::function<size_t(size_t count)> dirOps;
  uint64_t tearSeed = 0;
};

// Starts recording operations on the regular files of `folder` (not its subfolders),
// whose current contents count as durable; an earlier recording is discarded. stop ends
// the recording and keeps it for the questions below; discard drops it.
void start(const std::string& folder);
void stop();
void discard();
bool recording();
// Operations recorded so far; a cut point is any number from 0 to events().
size_t events();
// Syncs of files (File::flush) and of the folder recorded so far.
size_t fileSyncs();
size_t folderSyncs();
// One operation, for messages ("write DATA.K 1024+1024").
std::string describe(size_t event);
// The files with operations not yet durable after the first `cut` operations.
std::vector<PendingFile> pending(size_t cut);
// The disk after a power failure once `cut` operations were done.
Disk crash(size_t cut, const Choice& choice);
// Everything written reached the disk; nothing but what was synced did.
Disk crashKeepingAll(size_t cut);
Disk crashLosingAll(size_t cut);
// Each pending operation kept or dropped at random, the last kept write of a file torn
// one time in four, a random prefix of the folder's operations kept.
Disk crashAtRandom(size_t cut, uint64_t seed);
// Replaces every regular file of folder with the disk's files.
void materialize(const Disk& disk, const std::string& folder);

}  // namespace powersim

}  // namespace kwx

// Files as the system uses them: DOS access and sharing modes, transfers at an offset,
// byte-range locks that answer at once, and DOS error numbers for what went wrong.
#pragma once
#include <sys/types.h>

#include <cstdint>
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

}  // namespace kwx

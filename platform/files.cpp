/*
 * Implements the DOS-style file layer over POSIX calls. File wraps one descriptor and stores a DOS
 * error number in error_ when an operation fails. openWith is the single open path: it rejects
 * folders and takes a one-byte lock at kShareLockOffset that stands for the sharing mode, and
 * record locks go through the same non-waiting ofdLock helper. A mutating operation that succeeds
 * reports itself to the power-failure simulation hooks while recording is on. replaceFileContents
 * chains createNew, writeAt, flush, renameFile and syncFolderOf into a replacement that leaves
 * either the old file or the new one, and FileFinder collects and sorts one folder's matches in
 * findFirst and hands them out one per findNext.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/power_sim_hooks.h"

namespace kwx {
namespace sim = powersim::hooks;
namespace {

// Open-file-description locks belong to the open file, not the process, so two File objects in one
// process conflict with each other; these commands require l_pid to be 0. Only EINTR is retried;
// any other failure, including a conflict when not waiting, returns false with errno left for the
// caller.
bool ofdLock(int fd, short type, off_t off, off_t len, bool wait = false) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off;
  fl.l_len = len;
  fl.l_pid = 0;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

// Example: ENOENT gives 2, EAGAIN gives 33, and any unlisted value, such as EIO, gives 31.
int dosErrorFromErrno(int e) {
  switch (e) {
    case 0: return doserr::kNone;
    case ENOENT: return doserr::kFileNotFound;
    case ENOTDIR: return doserr::kPathNotFound;
    case EMFILE: case ENFILE: return doserr::kTooManyOpen;
    case EACCES: case EPERM: case EROFS: case EISDIR: return doserr::kAccessDenied;
    case EBADF: return doserr::kInvalidHandle;
    case EAGAIN: return doserr::kLockViolation;
    case ENOSPC: case EDQUOT: return doserr::kDiskFull;
    case EEXIST: return doserr::kFileExists;
    default: return doserr::kGeneralFailure;
  }
}

// Sharing and lock violations have no errno counterpart, so they get fixed wording; unknown
// numbers fall back to the text for EIO.
std::string dosErrorText(int dosError) {
  switch (dosError) {
    case doserr::kNone: return std::strerror(0);
    case doserr::kFileNotFound: return std::strerror(ENOENT);
    case doserr::kPathNotFound: return std::strerror(ENOTDIR);
    case doserr::kTooManyOpen: return std::strerror(EMFILE);
    case doserr::kAccessDenied: return std::strerror(EACCES);
    case doserr::kInvalidHandle: return std::strerror(EBADF);
    case doserr::kSharingViolation: return "in use by another program";
    case doserr::kLockViolation: return "locked by another program";
    case doserr::kDiskFull: return std::strerror(ENOSPC);
    case doserr::kFileExists: return std::strerror(EEXIST);
    default: return std::strerror(EIO);
  }
}

File::~File() { close(); }

// The source is left with fd_ -1, so its destructor closes nothing.
File::File(File&& o) noexcept : fd_(o.fd_), error_(o.error_) { o.fd_ = -1; }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    error_ = o.error_;
    o.fd_ = -1;
  }
  return *this;
}

int File::openWith(const std::string& path, int flags, Share share) {
  close();
  // A test recording for the power-failure simulation hears of each file made here.
  const bool created = sim::recording && (flags & O_CREAT) && !fileExists(path);
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of child processes; the 0666 mode is still filtered by
    // the umask.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return error_ = dosErrorFromErrno(errno);
  struct stat st {};
  // A folder can be opened read-only on Linux, so it is refused here with access denied.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return error_ = doserr::kAccessDenied;
  }
  if (share != Share::Compatibility) {
    // DenyAll writes an exclusive lock, which conflicts with any lock on that byte; DenyNone read
    // locks coexist with each other but not with a DenyAll lock. Compatibility takes no lock and
    // is never refused for sharing.
    short type = share == Share::DenyAll ? F_WRLCK : F_RDLCK;
    if (!ofdLock(fd, type, static_cast<off_t>(kShareLockOffset), 1)) {
      int e = errno;
      ::close(fd);
      // EAGAIN or EACCES means another open file holds the byte.
      return error_ = (e == EAGAIN || e == EACCES) ? doserr::kSharingViolation : dosErrorFromErrno(e);
    }
  }
  fd_ = fd;
  if (created) [[unlikely]]
    sim::opened(fd, path, true);
  return error_ = 0;
}

int File::open(const std::string& path, Access access, Share share) {
  // Example: DenyAll with Read is opened O_RDWR, because a write lock needs a writable descriptor.
  int flags = access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  // A shared lock needs read access and an exclusive one write access on the descriptor.
  if (share == Share::DenyNone && access == Access::Write) flags = O_RDWR;
  if (share == Share::DenyAll && access == Access::Read) flags = O_RDWR;
  return openWith(path, flags, share);
}

int File::create(const std::string& path, Share share) {
  int e = openWith(path, O_RDWR | O_CREAT, share);
  // Truncated only after openWith has taken the sharing lock, so a file held by another DenyAll
  // open is refused before its contents are cut, which O_TRUNC would not allow.
  if (e == 0 && ftruncate(fd_, 0) != 0) {
    error_ = dosErrorFromErrno(errno);
    close();
    return error_;
  }
  if (e == 0 && sim::recording) [[unlikely]]
    sim::sized(fd_, 0);
  return e;
}

int File::createNew(const std::string& path, Share share) {
  // O_EXCL makes an existing name fail with EEXIST, hence kFileExists, which replaceFileContents
  // uses to try the next temporary name.
  return openWith(path, O_RDWR | O_CREAT | O_EXCL, share);
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);  // closing drops this descriptor's locks only
  fd_ = -1;
}

long File::readAt(uint64_t off, void* buf, size_t n) {
  if (fd_ < 0) {
    error_ = doserr::kInvalidHandle;
    return -1;
  }
  size_t done = 0;
  // Short reads are continued and EINTR retried; a zero-byte read means end of file, so the count
  // returned can be below n.
  while (done < n) {
    ssize_t r = pread(fd_, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = errno == EAGAIN ? doserr::kLockViolation : doserr::kReadFault;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

long File::writeAt(uint64_t off, const void* buf, size_t n) {
  if (fd_ < 0) {
    error_ = doserr::kInvalidHandle;
    return -1;
  }
  size_t done = 0;
  while (done < n) {
    // pwrite leaves the file position alone, so transfers at explicit offsets do not disturb one
    // another.
    ssize_t r = pwrite(fd_, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = errno == ENOSPC || errno == EDQUOT ? doserr::kDiskFull
               : errno == EBADF                   ? doserr::kAccessDenied
                                                  : doserr::kWriteFault;
      return -1;
    }
    done += static_cast<size_t>(r);
  }
  // Reported once, for the whole range, only after every byte is written.
  if (sim::recording) [[unlikely]]
    sim::wrote(fd_, off, buf, n);
  return static_cast<long>(done);
}

long File::append(const void* buf, size_t n) {
  // Writes at the size fstat reports now; -1, with invalid handle set, when the size cannot be
  // read.
  auto s = size();
  if (!s) return -1;
  return writeAt(*s, buf, n);
}

bool File::flush() {
  if (fd_ < 0) return false;
  // fdatasync writes the data and the metadata needed to read it back; EINVAL, from a descriptor
  // that cannot be synced, counts as success.
  if (fdatasync(fd_) != 0 && errno != EINVAL) {
    error_ = doserr::kWriteFault;
    return false;
  }
  if (sim::recording) [[unlikely]]
    sim::synced(fd_);
  return true;
}

std::optional<uint64_t> File::size() {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    error_ = doserr::kInvalidHandle;
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

bool File::truncate(uint64_t len) {
  // A closed file and a failed ftruncate both report a write fault.
  if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(len)) != 0) {
    error_ = doserr::kWriteFault;
    return false;
  }
  if (sim::recording) [[unlikely]]
    sim::sized(fd_, len);
  return true;
}

bool File::lock(uint64_t off, uint64_t len) {
  if (fd_ < 0) {
    error_ = doserr::kInvalidHandle;
    return false;
  }
  // No waiting: a range overlapping another open file's lock fails at once.
  if (!ofdLock(fd_, F_WRLCK, static_cast<off_t>(off), static_cast<off_t>(len))) {
    error_ = doserr::kLockViolation;
    return false;
  }
  return true;
}

bool File::unlock(uint64_t off, uint64_t len) {
  if (fd_ < 0) {
    error_ = doserr::kInvalidHandle;
    return false;
  }
  if (!ofdLock(fd_, F_UNLCK, static_cast<off_t>(off), static_cast<off_t>(len))) {
    error_ = doserr::kLockViolation;
    return false;
  }
  return true;
}

int renameFile(const std::string& from, const std::string& to) {
  // rename replaces an existing `to` in one step.
  if (::rename(from.c_str(), to.c_str()) != 0) return dosErrorFromErrno(errno);
  if (sim::recording) [[unlikely]]
    sim::renamed(from, to);
  return 0;
}

bool syncFolderOf(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name lives in the current folder.
  const std::string folder = parent.empty() ? std::string(1, '.') : parent.string();
  // fsync on the folder's descriptor makes its entries, and so a new or renamed name, durable.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (ok && sim::recording) [[unlikely]]
    sim::folderSynced(path);
  return ok;
}

int replaceFile(const std::string& from, const std::string& to) {
  // Once the rename succeeds, the result is 0; the folder sync's outcome does not change it.
  if (int e = renameFile(from, to)) return e;
  syncFolderOf(to);
  return 0;
}

bool replaceFileContents(const std::string& hostPath, std::span<const uint8_t> bytes, std::string* why) {
  auto fail = [&](std::string message) {
    if (why) *why = std::move(message);
    return false;
  };
  std::string path = hostPath;
  std::error_code ec;
  // Resolving a link makes the rename replace the file it leads to and leaves the link in place;
  // if canonical fails, the path stays as given.
  if (std::filesystem::is_symlink(hostPath, ec)) {
    auto real = std::filesystem::canonical(hostPath, ec);
    if (!ec) path = real.string();
  }
  size_t slash = path.rfind('/');
  // Example: "/d/CUST.M" gives folder "/d/" and name "CUST.M", so temporary names look like
  // "/d/.CUST.M.<pid>.0.new".
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat old {};
  bool hadOld = ::stat(path.c_str(), &old) == 0;
  if (hadOld && !S_ISREG(old.st_mode)) return fail(hostPath + " is not a plain file");

  File f;
  std::string temp;
  // Up to 100 names (n from 0 to 99) are tried; only kFileExists moves on to the next one.
  for (int n = 0;; ++n) {
    temp = folder + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".new";
    int e = f.createNew(temp);
    if (e == 0) break;
    if (e != doserr::kFileExists || n == 99)
      return fail("cannot create a new file next to " + path + ": " + std::strerror(errno));
  }
  auto abandon = [&](const std::string& message) {
    f.close();
    deleteFile(temp);
    return fail(message);
  };
  if (f.writeAt(0, bytes.data(), bytes.size()) != static_cast<long>(bytes.size()))
    return abandon("cannot write " + temp + ": " + std::strerror(errno));
  // The new file takes the old one's permission bits, setuid, setgid and sticky included; without
  // an old file it keeps its creation mode.
  if (hadOld && ::fchmod(f.fd(), old.st_mode & 07777) != 0)
    return abandon("cannot give " + temp + " the mode of " + path + ": " + std::strerror(errno));
  // The data reaches the disk before the rename, so a crash cannot leave the name pointing at a
  // short or empty file.
  if (!f.flush()) return abandon("cannot write " + temp + " to the disk: " + std::strerror(errno));
  f.close();
  if (renameFile(temp, path) != 0) {
    std::string message = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
    // The temporary file is removed and the old file was never touched.
    deleteFile(temp);
    return fail(message);
  }
  // The rename itself lasts once the folder is on the disk.
  syncFolderOf(path);
  return true;
}

int deleteFile(const std::string& path) {
  struct stat st {};
  // Folders are refused with access denied before unlink is tried.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return doserr::kAccessDenied;
  if (::unlink(path.c_str()) != 0) return dosErrorFromErrno(errno);
  if (sim::recording) [[unlikely]]
    sim::removed(path);
  return 0;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  // Only regular files count; a folder or a missing name gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Example: "C*.M" against "CUST.M": C matches, the star records pi 1 and mark 1, then each
// mismatch moves mark forward until '.' meets '.' and 'M' meets 'M'. '?' consumes exactly one
// character.
bool globMatch(std::string_view p, std::string_view s) {
  // Iterative glob with backtracking over the last star; case-insensitive.
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' ||
                          std::toupper(static_cast<unsigned char>(p[pi])) ==
                              std::toupper(static_cast<unsigned char>(s[si])))) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && (p[pi] == '*' || p[pi] == '?')) ++pi;
  return pi == p.size();
}

}  // namespace

bool dosWildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.*" matches every name; "*" alone matches only names without a dot.
  if (pattern == "*.*" || pattern == "*") return pattern == "*.*" || name.find('.') == std::string_view::npos;
  if (globMatch(pattern, name)) return true;
  // "NAME.*" also matches a name without an extension, as on DOS.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return globMatch(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

bool FileFinder::findFirst(const std::string& folder, const std::string& pattern, FoundFile& out) {
  found_.clear();
  next_ = 0;
  std::error_code ec;
  // With the error_code form, an unreadable folder yields no entries instead of throwing, so
  // findFirst returns false.
  for (const auto& e : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    std::string name = e.path().filename().string();
    if (!dosWildcardMatch(pattern, name)) continue;
    FoundFile f;
    f.name = name;
    struct stat st {};
    // stat follows links; when it fails, the entry stays with size 0, not a folder, and mtime 0.
    if (::stat(e.path().c_str(), &st) == 0) {
      f.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      f.directory = S_ISDIR(st.st_mode);
      f.mtime = st.st_mtime;
    }
    found_.push_back(std::move(f));
  }
  // Byte order, so uppercase names sort before lowercase ones.
  std::sort(found_.begin(), found_.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  // Each findFirst discards the previous list and restarts at its first entry.
  return findNext(out);
}

bool FileFinder::findNext(FoundFile& out) {
  // Once the list is used up, every call returns false and leaves out unchanged.
  if (next_ >= found_.size()) return false;
  out = found_[next_++];
  return true;
}

}  // namespace kwx

#include "platform/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kwx {

Printer::~Printer() { close(); }

bool Printer::openIfNeeded() {
  if (fd_ >= 0) return true;
  // Non-blocking, so a FIFO without a reader reports "not ready" instead of hanging.
  fd_ = ::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

bool Printer::ready() { return openIfNeeded(); }

bool Printer::write(std::string_view bytes) {
  if (!openIfNeeded()) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      close();
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Printer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kwx

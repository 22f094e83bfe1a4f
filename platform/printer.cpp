/*
 * Writes printer output either to a file or FIFO held open by Printer, or to a shell command fed
 * through a pipe. Printer opens its path lazily on first use and keeps the descriptor. A write
 * error closes it, so the next call reopens it. pipeToCommand runs the command with the pipe as
 * its standard input and its output sent to /dev/null, writes all the bytes, then waits for the
 * command to exit.
 */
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
  // Blocking is restored after the open, so later writes wait instead of failing with EAGAIN.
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
      // Closing on error makes the next ready or write call try a fresh open.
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

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

namespace kwx {

bool pipeToCommand(const std::string& command, std::string_view bytes, const std::string& workdir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (dup2(fds[0], 0) < 0) _exit(127);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    // A failed chdir exits 127 like a failed exec, which the parent reports as failure.
    if (chdir(workdir.c_str()) != 0) _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(fds[0]);
  // A command that stops reading must not end this process through SIGPIPE.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old);
  bool all = true;
  while (!bytes.empty()) {
    ssize_t n = ::write(fds[1], bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      all = false;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fds[1]);
  sigaction(SIGPIPE, &old, nullptr);
  // The write end is already closed, so the command sees end of input and can finish before the
  // wait.
  int status = 0;
  // The wait is retried when interrupted by a signal; any other error counts as failure.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kwx

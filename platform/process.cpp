/*
 * Starts child programs for runProgram and runCommand, which both build an argument vector and
 * hand it to run. run forks and execs the child, lets the console give up the terminal before the
 * fork and take it back afterwards, and has the parent ignore interrupt and quit while it waits. A
 * pipe that closes on exec carries any chdir or exec errno back to the parent, and that errno
 * becomes a DOS error code instead of an exit status.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"

namespace kwx {
namespace {

ChildResult run(const std::vector<std::string>& argv, const std::string& workdir, Console* console) {
  ChildResult res;
  if (argv.empty() || argv[0].empty()) {
    res.dosError = doserr::kFileNotFound;
    return res;
  }
  // A pipe that closes on exec tells the parent whether the exec worked.
  int pipefd[2];
  // Because of O_CLOEXEC, a successful exec closes the child's write end, so the parent's read
  // returns end of file instead of blocking until the child ends.
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    res.dosError = dosErrorFromErrno(errno);
    return res;
  }
  if (console) console->suspend();
  struct sigaction ign {}, oldInt {}, oldQuit {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGINT, &ign, &oldInt);
  sigaction(SIGQUIT, &ign, &oldQuit);

  pid_t pid = fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) {
      int e = errno;
      ssize_t n = write(pipefd[1], &e, sizeof e);
      (void)n;
      _exit(127);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    int e = errno;
    ssize_t n = write(pipefd[1], &e, sizeof e);
    (void)n;
    _exit(127);
  }
  ::close(pipefd[1]);
  if (pid < 0) {
    res.dosError = dosErrorFromErrno(errno);
    ::close(pipefd[0]);
  } else {
    int childErr = 0;
    ssize_t n;
    // Reading zero bytes means the exec closed the pipe and the program started. A full int is the
    // errno that the child wrote before _exit(127).
    do {
      n = read(pipefd[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(pipefd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == sizeof childErr) {
      res.dosError = dosErrorFromErrno(childErr);
    } else {
      res.started = true;
      // For example, a child killed by signal 9 reports 137.
      res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  if (console) console->resume();
  return res;
}

}  // namespace

ChildResult runProgram(const std::string& program, const std::string& tail, const std::string& workdir,
                       Console* console) {
  std::vector<std::string> argv{program};
  std::istringstream in(tail);
  // The tail is split at whitespace with no quoting, so "A  B" gives the two arguments A and B.
  for (std::string w; in >> w;) argv.push_back(w);
  return run(argv, workdir, console);
}

ChildResult runCommand(const std::string& shell, const std::string& command, const std::string& workdir,
                       Console* console) {
  return run({shell.empty() ? "/bin/sh" : shell, "-c", command}, workdir, console);
}

std::optional<std::string> environmentValue(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace kwx

// The printer: the file PRN in the working directory, opened for appending. A person links
// PRN to a device or a FIFO; the printer is ready when PRN can be opened.
#pragma once
#include <string>
#include <string_view>

namespace kwx {

class Printer {
 public:
  explicit Printer(std::string workdir) : workdir_(std::move(workdir)) {}
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  bool ready();
  // Sends bytes to the printer; false when it is not ready or the write fails.
  bool write(std::string_view bytes);
  // Closes PRN so that a reader at the far end sees the end of the output.
  void close();
  std::string path() const { return workdir_ + "/PRN"; }

 private:
  bool openIfNeeded();
  std::string workdir_;
  int fd_ = -1;
};

// Runs `command` through /bin/sh -c in workdir with `bytes` on its standard input (its
// own output goes nowhere, so it cannot write over the screen). True when every byte was
// taken and the command ended with status 0.
bool pipeToCommand(const std::string& command, std::string_view bytes, const std::string& workdir);

}  // namespace kwx

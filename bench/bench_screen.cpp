// Bytes the terminal back end writes for one MENU cursor move and for one field
// redisplay: kwx runs on TerminalConsole (ncursesw, TERM=xterm) against a pseudo-terminal
// whose other side counts every byte that arrives, key by key. A user on a slow link
// waits for each of these bytes; the goal is under 100 per keystroke.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/machine.h"
#include "platform/terminal_console.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* kSchema = "schema CUST\n  CUSTNO N 6 key\nend\nlocation CUSTOMER CUST\n";

// A main menu; Esc runs the field program.
const char* kMenu =
    "; menu\r\n"
    "DEFINE ITEMS~A~24~~6\r\n"
    "DEFINE CHOICE~N~2\r\n"
    "  ITEMS[1] = (\"Customers         0201C\")\r\n"
    "  ITEMS[2] = (\"Invoices          0202I\")\r\n"
    "  ITEMS[3] = (\"Stock             0203S\")\r\n"
    "  ITEMS[4] = (\"Reports           0204R\")\r\n"
    "  ITEMS[5] = (\"Settings          0205E\")\r\n"
    "  ITEMS[6] = (\"Leave             0206L\")\r\n"
    "  CLRSCR\r\n"
    "TOP: MENU 20~10~8~40~0~ITEMS~CHOICE~6~18~NEXT~~\"Main menu\"~N\r\n"
    "  GOTO TOP\r\n"
    "NEXT: RUN \"FIELD\"\r\n";

// An entry screen whose amount field changes on every Enter of a small menu kept on the
// screen beside it: the menu repaints the same cells, so what goes out is the field.
const char* kField =
    "; field\r\n"
    "DEFINE NAME~A~20\r\n"
    "DEFINE AMOUNT~N~9~2\r\n"
    "DEFINE OK~A~10\r\n"
    "DEFINE ANSWER~N~1\r\n"
    "  NAME = (\"Smith and Sons\")\r\n"
    "  OK = (\"Add 0101A\")\r\n"
    "  MOUNT CARD\r\n"
    "TOP: MENU 50~6~2~10~0~OK~ANSWER~1~4~BYE~~\"\"~Y\r\n"
    "  AMOUNT = (AMOUNT + 12.5)\r\n"
    "  GOTO TOP\r\n"
    "BYE: RUN \"EX\"\r\n"
    "\\S CARD\r\n"
    "@@H  Customer card@@N\r\n"
    "  Name:   &\r\n"
    "  Amount: &\r\n"
    "\\\r\n"
    "NAME AMOUNT\r\n"
    "\\\r\n";

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool tool(const std::string& dir, const std::string& args) {
  std::string cmd = "cd '" + dir + "' && '" KWXTOOL_PATH "' " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Counts what the terminal receives and tells when it has been quiet for a while.
struct Counter {
  int master = -1;
  std::atomic<uint64_t> bytes{0};
  std::atomic<int64_t> lastNs{0};
  std::atomic<bool> stop{false};

  void run() {
    char buf[4096];
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      bytes += static_cast<uint64_t>(n);
      lastNs = Clock::now().time_since_epoch().count();
    }
  }
  // Waits until nothing has arrived for 250 ms, then gives the count.
  uint64_t settle() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      int64_t quiet = Clock::now().time_since_epoch().count() - lastNs;
      if (quiet > std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(250)).count())
        return bytes;
    }
  }
  void type(const std::string& keys) {
    ssize_t n = write(master, keys.data(), keys.size());
    (void)n;
  }
};

struct Figures {
  std::vector<uint64_t> deltas;
  double mean() const {
    double s = 0;
    for (uint64_t d : deltas) s += static_cast<double>(d);
    return deltas.empty() ? 0 : s / static_cast<double>(deltas.size());
  }
  uint64_t max() const {
    uint64_t m = 0;
    for (uint64_t d : deltas) m = std::max(m, d);
    return m;
  }
};

}  // namespace

int main() {
  char tmpl[] = "/tmp/kwxbenchXXXXXX";
  std::string dir = mkdtemp(tmpl);
  writeFile(dir + "/schema.txt", kSchema);
  writeFile(dir + "/help.txt", "help\n");
  writeFile(dir + "/MENU.SRC", kMenu);
  writeFile(dir + "/FIELD.SRC", kField);
  if (!tool(dir, "dict load schema.txt") || !tool(dir, "config init") || !tool(dir, "help build help.txt") ||
      !tool(dir, "compile MENU.SRC") || !tool(dir, "compile FIELD.SRC")) {
    std::fprintf(stderr, "bench_screen: could not prepare the application in %s\n", dir.c_str());
    return 1;
  }

  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    std::perror("bench_screen: openpty");
    return 1;
  }
  int realIn = dup(0), realOut = dup(1);
  dup2(slave, 0);
  dup2(slave, 1);
  setenv("TERM", "xterm", 1);

  Counter counter;
  counter.master = master;
  std::thread reader([&] { counter.run(); });
  std::thread kwxThread([&] {
    try {
      kwx::TerminalConsole console;
      kwx::MachineOptions options;
      options.workdir = dir;
      kwx::Machine machine(console, options);
      machine.run("");
    } catch (const std::exception&) {
    }
  });

  const std::string down = "\x1b[B", up = "\x1b[A", enter = "\r", esc = "\x1b";
  Figures start, moves, fields;
  uint64_t before = counter.settle();
  start.deltas.push_back(before);
  for (int i = 0; i < 10; ++i) {
    counter.type(i < 5 ? down : up);
    uint64_t now = counter.settle();
    moves.deltas.push_back(now - before);
    before = now;
  }
  counter.type(esc);
  before = counter.settle();
  for (int i = 0; i < 10; ++i) {
    counter.type(enter);
    uint64_t now = counter.settle();
    fields.deltas.push_back(now - before);
    before = now;
  }
  counter.type(esc);
  kwxThread.join();
  counter.stop = true;
  reader.join();

  fflush(stdout);
  dup2(realIn, 0);
  dup2(realOut, 1);
  close(master);
  close(slave);
  std::filesystem::remove_all(dir);

  std::printf("terminal bytes per keystroke (TerminalConsole, TERM=xterm, 80 x 25)\n");
  std::printf("  first screen of the menu:      %6llu bytes\n", static_cast<unsigned long long>(start.max()));
  std::printf("  MENU cursor move (10 keys):    %6.1f bytes on average, %llu at most  (goal < 100)\n", moves.mean(),
              static_cast<unsigned long long>(moves.max()));
  std::printf("  field redisplay (10 changes):  %6.1f bytes on average, %llu at most  (goal < 100)\n", fields.mean(),
              static_cast<unsigned long long>(fields.max()));
  return 0;
}

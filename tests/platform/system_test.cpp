// Clock offset, child processes and the printer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/printer.h"
#include "platform/process.h"

namespace kwx {
namespace {

// Clock asks realMicros for the machine time, so overriding it lets the test move that time by
// hand while Clock keeps its own offset on top.
class FixedClock : public Clock {
 public:
  int64_t micros = 0;

 protected:
  int64_t realMicros() const override { return micros; }
};

TEST(Clock, SettingDateAndTimeMovesOnlyThisClock) {
  // TZ is set to UTC and tzset is called, so local-time conversion gives the same fields on any
  // host.
  setenv("TZ", "UTC", 1);
  tzset();
  FixedClock c;
  // The extra 250000 microseconds make the 25 hundredths checked below.
  c.micros = 1700000000LL * 1000000 + 250000;  // 2023-11-14 22:13:20.25 UTC
  DateTime d = c.now();
  EXPECT_EQ(d.year, 2023);
  EXPECT_EQ(d.month, 11);
  EXPECT_EQ(d.day, 14);
  EXPECT_EQ(d.hundredths, 25);

  // setDate returns true for a date that exists.
  ASSERT_TRUE(c.setDate(1999, 12, 31));
  d = c.now();
  EXPECT_EQ(d.year, 1999);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  EXPECT_EQ(d.hour, 22);  // time of day kept

  ASSERT_TRUE(c.setTime(23, 59, 59, 50));
  // 23:59:59.50 plus 0.6 seconds is 00:00:00.10 on the next day, which rolls the year from 1999 to
  // 2000.
  c.micros += 600000;  // the machine clock runs on; the offset stays
  d = c.now();
  EXPECT_EQ(d.year, 2000);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.hour, 0);
  EXPECT_EQ(d.second, 0);
  EXPECT_EQ(d.hundredths, 10);
  EXPECT_EQ(d.weekday, 6);  // a Saturday

  // A date that does not exist and hour 24 are both refused with false.
  EXPECT_FALSE(c.setDate(2023, 2, 30));
  EXPECT_FALSE(c.setTime(24, 0, 0, 0));
}

// runProgram takes a program, a command tail, a working folder and a pointer passed as null here;
// runCommand gives its string to the named shell. A program that cannot be found is not started
// and reports DOS error 2.
TEST(Process, ProgramsAndCommandsRunWithExitStatus) {
  ChildResult r = runProgram("true", "", "/tmp", nullptr);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  r = runCommand("/bin/sh", "exit 3", "/tmp", nullptr);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  r = runProgram("no-such-program-kwx", "a b", "/tmp", nullptr);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.dosError, 2);
}

TEST(Process, CommandTailBecomesArguments) {
  char tmpl[] = "/tmp/kwx-proc-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // Runs of blanks split the tail, and blanks at either end are dropped, so touch gets exactly
  // "one" and "two" and creates them in the working folder.
  ChildResult r = runProgram("touch", "  one   two ", dir, nullptr);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(std::filesystem::exists(dir + "/one"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/two"));
  std::filesystem::remove_all(dir);
}

TEST(Printer, AppendsToPrnAndReportsNotReady) {
  char tmpl[] = "/tmp/kwx-prn-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  {
    // Printer writes to a file named PRN in its folder; a second Printer appends to it rather than
    // truncating.
    Printer p(dir);
    EXPECT_TRUE(p.ready());
    EXPECT_TRUE(p.write("line 1\r\n"));
  }
  {
    Printer p(dir);
    EXPECT_TRUE(p.write("line 2\r\n"));
  }
  std::ifstream in(dir + "/PRN");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "line 1\r\nline 2\r\n");

  // A FIFO without a reader is a printer that is switched off.
  std::filesystem::remove(dir + "/PRN");
  // The test relies on ready and write returning false instead of waiting for a reader on the
  // FIFO.
  ASSERT_EQ(mkfifo((dir + "/PRN").c_str(), 0600), 0);
  Printer off(dir);
  EXPECT_FALSE(off.ready());
  EXPECT_FALSE(off.write("x"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kwx

/*
 * Tests the DOS-style file layer, each test in a fresh temporary folder. Covered: reads and writes
 * at offsets, DOS error codes from failed opens, share modes and record locks between handles and
 * between processes, rename and delete, DOS wildcard matching, directory search in name order, and
 * mapping DOS paths onto host paths. TempDir creates the folder in SetUp and removes it with
 * everything in it in TearDown; path and touch build names inside it.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/dospath.h"

namespace kwx {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X's in place, so the template must be a writable array rather
    // than a string literal.
    char tmpl[] = "/tmp/kwx-platform-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void touch(const std::string& name, const std::string& content = "") const {
    // Missing parent folders are created first, so nested names such as "Data/Cust.m" work.
    fs::create_directories(fs::path(path(name)).parent_path());
    // The temporary stream is destroyed at the end of the statement, so the file is closed with
    // its content before the caller goes on.
    std::ofstream(path(name)) << content;
  }
  std::string dir_;
};

using Files = TempDir;

TEST_F(Files, ReadAndWriteAtOffsets) {
  File f;
  ASSERT_EQ(f.create(path("DATA.M")), 0);
  // Writing at 128 into an empty file extends it to 128 + 6 = 134 bytes.
  ASSERT_EQ(f.writeAt(128, "record", 6), 6);
  EXPECT_EQ(*f.size(), 134u);
  char buf[16] = {};
  EXPECT_EQ(f.readAt(128, buf, 6), 6);
  EXPECT_EQ(std::string(buf, 6), "record");
  // From offset 130 only 134 - 130 = 4 bytes remain, so asking for 16 returns 4.
  EXPECT_EQ(f.readAt(130, buf, 16), 4);  // short read at the end
  EXPECT_EQ(f.readAt(0, buf, 4), 4);     // the gap reads as zero bytes
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  EXPECT_TRUE(f.flush());
}

TEST_F(Files, OpenErrorsAreDosErrors) {
  File f;
  EXPECT_EQ(f.open(path("MISSING.M"), Access::ReadWrite, Share::Compatibility), doserr::kFileNotFound);
  // A missing folder in the path gives the same code as a missing file.
  EXPECT_EQ(f.open(path("NODIR/X.M"), Access::ReadWrite, Share::Compatibility), doserr::kFileNotFound);
  fs::create_directory(path("SUB"));
  // Opening a folder as a file is refused with access denied.
  EXPECT_EQ(f.open(path("SUB"), Access::Read, Share::Compatibility), doserr::kAccessDenied);
  touch("ONE");
  EXPECT_EQ(f.createNew(path("ONE")), doserr::kFileExists);
}

// Each case opens the same file twice in one process with the given share modes and expects the
// second open to succeed or fail with a sharing violation.
TEST_F(Files, SharingModesCollideAsOnDos) {
  touch("SHARED.M");
  struct Case {
    Share first, second;
    int expect;
  } cases[] = {
      {Share::DenyNone, Share::DenyNone, 0},
      {Share::DenyNone, Share::DenyAll, doserr::kSharingViolation},
      {Share::DenyAll, Share::DenyNone, doserr::kSharingViolation},
      {Share::DenyAll, Share::DenyAll, doserr::kSharingViolation},
      {Share::Compatibility, Share::DenyAll, 0},
  };
  for (const auto& c : cases) {
    // Fresh File objects in each iteration close at its end, so every case starts with the file
    // unopened.
    File a, b;
    // With no other handle open, the first open must always succeed.
    ASSERT_EQ(a.open(path("SHARED.M"), Access::ReadWrite, c.first), 0);
    // Two open files of one process collide as two DOS handles did.
    EXPECT_EQ(b.open(path("SHARED.M"), Access::ReadWrite, c.second), c.expect)
        << int(c.first) << " then " << int(c.second);
  }
}

TEST_F(Files, RecordLocksAreRefusedAtOnceAndSurviveOtherCloses) {
  // 1024 bytes, so every locked range lies inside the file.
  touch("LOCK.M", std::string(1024, 'x'));
  File a, b, c;
  ASSERT_EQ(a.open(path("LOCK.M"), Access::ReadWrite, Share::DenyNone), 0);
  ASSERT_EQ(b.open(path("LOCK.M"), Access::ReadWrite, Share::DenyNone), 0);
  ASSERT_EQ(c.open(path("LOCK.M"), Access::ReadWrite, Share::DenyNone), 0);
  ASSERT_TRUE(a.lock(128, 64));
  // Bytes 160 to 169 fall inside a's 128 to 191, and the lock fails at once rather than waiting.
  EXPECT_FALSE(b.lock(160, 10));  // overlaps
  EXPECT_EQ(b.error(), doserr::kLockViolation);
  // 192 + 64 starts exactly where a's range ends (128 + 64 = 192), so adjacent ranges do not
  // collide.
  EXPECT_TRUE(b.lock(192, 64));  // next to it
  c.close();                     // another descriptor closing keeps a's lock
  // Byte 128 is still a's after c closed, so b is still refused.
  EXPECT_FALSE(b.lock(128, 1));
  ASSERT_TRUE(a.unlock(128, 64));
  // After a's unlock, the same byte is free to b.
  EXPECT_TRUE(b.lock(128, 1));

  // Another process is refused too.
  pid_t pid = fork();
  // The child opens its own handle and tries byte 192, which b holds. Exit 0 means refused, 1
  // means granted, and 2 means the open itself failed.
  if (pid == 0) {
    File d;
    if (d.open(path("LOCK.M"), Access::ReadWrite, Share::DenyNone) != 0) _exit(2);
    // _exit skips exit handlers and static destructors, so the child never runs the rest of the
    // test runner.
    _exit(d.lock(192, 1) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only the refused lock makes the child exit with 0.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Files, RenameAndDelete) {
  touch("OLD.TMP", "abc");
  EXPECT_EQ(renameFile(path("OLD.TMP"), path("NEW.TMP")), 0);
  EXPECT_TRUE(fileExists(path("NEW.TMP")));
  EXPECT_EQ(deleteFile(path("NEW.TMP")), 0);
  // Deleting a file that is already gone reports kFileNotFound.
  EXPECT_EQ(deleteFile(path("NEW.TMP")), doserr::kFileNotFound);
}

TEST(DosWildcards, MatchLikeDos) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "CUST.M", true},     {"*.*", "README", true},     {"*", "README", true},
      {"*", "CUST.M", false},      {"*.M", "cust.m", true},     {"*.M", "CUST.K", false},
      {"CU?T.*", "CUST.M", true},  {"CU?T.*", "CUST", true},    {"C*.K01", "CUST.K01", true},
      {"???.M", "ABCD.M", false},  {"A?C", "ABC", true},        {"*.RUN", "MENU.RUN", true},
  };
  // The pattern comes first and the name second.
  for (const auto& c : cases) EXPECT_EQ(dosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// "B.RUN" comes before "a.run" because the order is by byte value ('B' < 'a'), while matching
// itself ignores case; C.TXT is skipped.
TEST_F(Files, FindFirstAndNextInNameOrder) {
  touch("B.RUN");
  touch("a.run");
  touch("C.TXT");
  FileFinder ff;
  FoundFile f;
  ASSERT_TRUE(ff.findFirst(dir_, "*.RUN", f));
  EXPECT_EQ(f.name, "B.RUN");
  ASSERT_TRUE(ff.findNext(f));
  EXPECT_EQ(f.name, "a.run");
  // findNext returns false once the matches are used up, and findFirst returns false when nothing
  // matches at all.
  EXPECT_FALSE(ff.findNext(f));
  EXPECT_FALSE(ff.findFirst(dir_, "*.XYZ", f));
}

using DosPaths = TempDir;

// The cases show the mapping rules. Relative DOS paths resolve under the given folder, and each
// existing component is matched ignoring case. A drive letter is dropped, and a backslash after it
// makes the path absolute on the host. Blanks before the dot and at the end are cut. Components
// that do not exist keep the case given.
TEST_F(DosPaths, MapToHostPaths) {
  touch("Data/Cust.m");
  struct Case {
    const char* dos;
    std::string host;
  } cases[] = {
      {"DATA\\CUST.M", dir_ + "/Data/Cust.m"},       // each component matched without case
      {"C:DATA\\CUST.M", dir_ + "/Data/Cust.m"},     // drive dropped
      {"c:\\tmp", "/tmp"},                           // absolute after the drive
      {"DATA\\CUST    .M  ", dir_ + "/Data/Cust.m"}, // padding blanks cut
      {"KWXFILE.K  ", dir_ + "/KWXFILE.K"},          // blank company code
      {"DATA\\NEW.M", dir_ + "/Data/NEW.M"},         // a new file keeps the case given
      {"NODIR\\X.M", dir_ + "/NODIR/X.M"},
  };
  // mapDosPath takes the DOS path and the folder that relative paths resolve under.
  for (const auto& c : cases) EXPECT_EQ(mapDosPath(c.dos, dir_), c.host) << c.dos;
}

}  // namespace
}  // namespace kwx

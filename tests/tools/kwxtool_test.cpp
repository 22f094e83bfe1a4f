// kwxtool config and kwxtool help, run as a person runs them, in a folder of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/format.h"
#include "engine/config.h"
#include "platform/files.h"
#include "platform/locktable.h"

namespace {

namespace fs = std::filesystem;
using kwx::ConfigRecord;

// Exit status and captured streams of one kwxtool run; rc starts at -1 and run always overwrites
// it.
struct Result {
  int rc = -1;
  std::string out, err;
};

// Each test gets a fresh tree: root_ holds the helper files (stdin, stdout, stderr, settings,
// links), and work_ is the folder kwxtool runs in. Because of this split, filesInWork counts only
// what the tool itself leaves behind.
class KwxtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name joins the process id and the test name, so parallel test processes and separate
    // tests never share a tree; e.g. pid 4242 running InitWritesTheTypicalRecord uses
    // kwxtool_test_4242_InitWritesTheTypicalRecord.
    root_ = fs::temp_directory_path() / ("kwxtool_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes leftovers from an earlier run that stopped before TearDown could
    // remove them.
    fs::remove_all(root_);
    work_ = root_ / "work";
    fs::create_directories(work_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs kwxtool in the work folder with the given standard input.
  Result run(const std::vector<std::string>& args, const std::string& input = "") {
    // Input goes to a file before the fork, even when it is empty, so the child always has a
    // standard input to open; an empty string gives immediate end of file.
    write(root_ / "stdin", input);
    pid_t pid = ::fork();
    // Only the child takes this branch; it redirects its three streams to files under root_ and
    // replaces itself with kwxtool.
    if (pid == 0) {
      // Exit codes 120, 121 and 122 mark setup failures in the child (chdir, opening the files,
      // exec). They surface as rc in the parent, so the child never falls through into the rest of
      // the test.
      if (::chdir(work_.c_str()) != 0) ::_exit(120);
      int in = ::open((root_ / "stdin").c_str(), O_RDONLY);
      int out = ::open((root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open((root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) ::_exit(121);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // argv[0] is the tool's own path. The c_str pointers stay valid because args lives until
      // execv, and the const_cast is only needed because execv takes char*.
      std::vector<char*> argv{const_cast<char*>(KWXTOOL_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(KWXTOOL_PATH, argv.data());
      ::_exit(122);
    }
    // The parent blocks until the child has ended, so the output files are complete before they
    // are read.
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    // A normal exit gives its own status; a death by signal maps to 128 plus the signal number, as
    // shells report it; e.g. SIGSEGV (11) gives 139.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read(root_ / "stdout");
    r.err = read(root_ / "stderr");
    return r;
  }

  // Returns the whole file as raw bytes; a missing file gives an empty string because the stream
  // fails to open.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Creates or truncates the file, then writes the bytes unchanged.
  static void write(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
  }
  // Turns the record into a string so that it compares directly with file contents read by read().
  static std::string bytes(const ConfigRecord& c) { return std::string(c.bytes.begin(), c.bytes.end()); }

  // Reads the configuration file by its upper-case name; tests that need the lower-case name read
  // it directly.
  std::string ovl() { return read(work_ / "KWX.OVL"); }
  void setOvl(const std::string& s) { write(work_ / "KWX.OVL", s); }
  // Counts the entries in the work folder, so a test can check that the tool left no temporary or
  // extra file behind.
  size_t filesInWork() { return static_cast<size_t>(std::distance(fs::directory_iterator(work_), {})); }

  // A record with every field away from its typical value, reserved bytes included; the
  // printer codes hold nearly every byte value from 00h to C7h, so the escapes meet them.
  static ConfigRecord busy() {
    // Starting from the typical record only gives the right size: all 290 bytes are overwritten
    // below.
    ConfigRecord c = ConfigRecord::typical();
    // Because 37 and 200 share no factor, i from 0 to 198 gives distinct values below 200; e.g.
    // i=0 gives 11 (0Bh) and i=1 gives 48, the '0' that show prints second. The last byte, 199,
    // becomes 22h, a double quote, so quoting is exercised too.
    for (size_t i = 0; i < 200; ++i) c.bytes[i] = static_cast<uint8_t>(i + 1 < 200 ? (i * 37 + 11) % 200 : 0x22);
    // Show must print this trailing byte doubled, which is the "\\\\" at the end of the expected
    // printer-code-1 line.
    c.bytes[9] = 0x5C;  // a backslash ends printer code 1
    // The explicit length of 90 is needed because the file name holds NUL bytes; without it,
    // construction from the literal would stop at the first NUL. The parts add up as
    // 3+2+1+1+8+12+25+7+29+2 = 90.
    const std::string rest = std::string(
                                 "\x1E\x1F\x4E"                      // attributes
                                 "\xAA\xBB"                          // reserved
                                 "\x01"                              // day first
                                 "\xCC"                              // reserved
                                 "\xDA\xBF\xC0\xD9\xC4\xC4\xB3\xB3"  // single-line box
                                 "WORK\x82.TMP\0\0\0"                // restructure file, 12 bytes
                                 "reserved-bytes-kept-as-is"          // 25 bytes
                                 "NYY,Y\x9C."  // printer, direct, multi, decimal, snow, currency, thousands
                                 "C:\\KWX\\DATA\\                 "  // converter path, 29 bytes
                                 "Y|",
                                 90);
    // Placed at offset 200, the 90 bytes fill the record out to byte 289.
    std::copy(rest.begin(), rest.end(), c.bytes.begin() + 200);
    return c;
  }

  // Set in SetUp and removed in TearDown. Every run works in work_, while helper files stay in
  // root_.
  fs::path root_, work_;
};

// ---- config ----

TEST_F(KwxtoolTest, InitWritesTheTypicalRecord) {
  Result r = run({"config", "init"});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::string f = ovl();
  // 290 bytes: twenty 10-byte printer codes (200 bytes) followed by 90 bytes of single fields.
  ASSERT_EQ(f.size(), 290u);
  EXPECT_EQ(f, bytes(ConfigRecord::typical()));
  // The table's values, byte by byte.
  EXPECT_EQ(f.substr(0, 200), std::string(200, '\0'));
  // Offsets 200 to 214 hold the three attributes, the reserved bytes 203, 204 and 206, the date
  // order at 205 and the eight box characters from 207.
  EXPECT_EQ(f.substr(200, 15), std::string("\x07\x0F\x70\x0B\x0C\x00\x01\xC9\xBB\xC8\xBC\xCD\xCD\xBA\xBA", 15));
  EXPECT_EQ(f.substr(215, 12), std::string("RESTRUC.TMP\0", 12));
  EXPECT_EQ(f.substr(227, 25), std::string(25, ' '));
  EXPECT_EQ(f.substr(252, 7), "YNN.N$,");
  EXPECT_EQ(f.substr(259, 29), std::string(29, ' '));
  EXPECT_EQ(f.substr(288, 2), "N~");
}

TEST_F(KwxtoolTest, InitKeepsAnExistingFileUnlessForced) {
  // The existing lower-case file should block init just as KWX.OVL would.
  write(work_ / "kwx.ovl", "mine");  // found whatever its case
  Result r = run({"config", "init"});
  // Init refuses to overwrite, and its message points the user to --force.
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  EXPECT_EQ(read(work_ / "kwx.ovl"), "mine");
  // Init must not create a second file such as KWX.OVL next to kwx.ovl.
  EXPECT_EQ(filesInWork(), 1u);
  r = run({"config", "init", "--force"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(read(work_ / "kwx.ovl"), bytes(ConfigRecord::typical()));
  // The forced init rewrites the lower-case file in place of adding an upper-case one, so the
  // folder still holds one file.
  EXPECT_EQ(filesInWork(), 1u);
}

TEST_F(KwxtoolTest, ShowNamesEveryFieldReadably) {
  // busy() sets every field away from its typical value, so each line below proves the field is
  // decoded from its own bytes.
  setOvl(bytes(busy()));
  Result r = run({"config", "show"});
  ASSERT_EQ(r.rc, 0) << r.err;
  // Names are padded to column 22. Printer codes show non-printing bytes as \xHH and double the
  // backslash, attributes carry a colour comment, and box characters are followed by a two-line
  // drawing of the box.
  const char* expected[] = {
      "printer-code-1        \"\\x0B0Uz\\x9F\\xC4!Fk\\\\\"",
      "normal-attribute      1E            # yellow on blue",
      "high-attribute        1F            # white on blue",
      "reverse-attribute     4E            # yellow on red",
      "date-order            day-first",
      "box-characters        \"┌┐└┘──││\"",
      "#    ┌──────┐",
      "#    └──────┘",
      "restructure-file-name \"WORKé.TMP\"",
      "printer-flag          N",
      "direct-handle-flag    Y",
      "decimal-point         \",\"",
      "currency-symbol       \"£\"",
      "thousands-separator   \".\"",
      "converter-data-path   \"C:\\\\KWX\\\\DATA\\\\\"",
      "field-highlight-flag  Y",
      "source-separator      \"|\"",
  };
  for (const char* e : expected) EXPECT_NE(r.out.find(e), std::string::npos) << e << "\n" << r.out;
  // Show prints the reserved bytes 203, 204, 206 and 227 to 251 nowhere, so the word never appears
  // in its output.
  EXPECT_EQ(r.out.find("reserved"), std::string::npos) << "reserved bytes are not shown";
  // Blinking and colour words beyond the first eight.
  ConfigRecord c = ConfigRecord::typical();
  // CEh differs from 4Eh, shown above as yellow on red, only in its top bit, which show reports as
  // blinking.
  c.bytes[ConfigRecord::kNormalAttr] = 0xCE;
  setOvl(bytes(c));
  r = run({"config", "show"});
  EXPECT_NE(r.out.find("normal-attribute      CE            # yellow on red, blinking"), std::string::npos) << r.out;
}

TEST_F(KwxtoolTest, ShowOutputFedBackToSetChangesNothing) {
  // Each record goes through show, then set, and must come back byte for byte.
  const ConfigRecord records[] = {ConfigRecord::typical(), busy()};
  for (const ConfigRecord& rec : records) {
    setOvl(bytes(rec));
    Result shown = run({"config", "show"});
    ASSERT_EQ(shown.rc, 0) << shown.err;
    write(root_ / "settings.txt", shown.out);
    // Setting onto the same file changes nothing, because set leaves every byte it is not given
    // alone, reserved bytes included.
    Result r = run({"config", "set", "--from", (root_ / "settings.txt").string()});
    ASSERT_EQ(r.rc, 0) << r.err << shown.out;
    EXPECT_EQ(ovl(), bytes(rec)) << shown.out;
    // The same lines from the standard input carry every named field onto another file.
    setOvl(bytes(ConfigRecord::typical()));
    // "-" makes --from read standard input, which run fills with show's output.
    r = run({"config", "set", "--from", "-"}, shown.out);
    ASSERT_EQ(r.rc, 0) << r.err;
    ConfigRecord expect = rec;
    // The reserved bytes have no line in show's output, so on another file they keep that file's
    // values: 203, 204 and 206 from the typical record, and blanks at 227 to 251, as the init test
    // shows.
    for (size_t reserved : {203, 204, 206}) expect.bytes[reserved] = ConfigRecord::typical().bytes[reserved];
    for (size_t i = 227; i < 252; ++i) expect.bytes[i] = ' ';
    EXPECT_EQ(ovl(), bytes(expect));
  }
}

// One accepted setting: the field, the text passed to set, the first byte it occupies, and the
// exact bytes expected there.
struct GoodValue {
  std::string name, value;
  size_t offset;
  std::string stored;
};

TEST_F(KwxtoolTest, SetChangesOnlyTheNamedBytes) {
  // Padding depends on the field: printer codes and the file name pad with NUL, the converter path
  // with blanks. Attributes take hex with or without 0x or h, so "7" is 07h. Names ignore case and
  // accept underscores, and the date order takes a word or a number.
  const GoodValue cases[] = {
      {"printer-code-5", "\\x1B(s3B", 40, std::string("\x1B(s3B\0\0\0\0\0", 10)},
      {"printer-code-20", "\"a \\\"q\\\" \\\\\"", 190, std::string("a \"q\" \\\0\0\0", 10)},
      {"printer-code-1", "", 0, std::string(10, '\0')},
      {"printer-code-2", "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\xff", 10, std::string("\0\0\0\0\0\0\0\0\0\xFF", 10)},
      {"normal-attribute", "1f", 200, "\x1F"},
      {"high-attribute", "0x0E", 201, "\x0E"},
      {"reverse-attribute", "70h", 202, "\x70"},
      {"reverse-attribute", "7", 202, "\x07"},
      {"date-order", "month-first", 205, std::string(1, '\0')},
      {"date-order", "Day-First", 205, "\x01"},
      {"date-order", "2", 205, "\x02"},
      {"box-characters", "╔╗╚╝══║║", 207, "\xC9\xBB\xC8\xBC\xCD\xCD\xBA\xBA"},
      {"box-characters", "++++--||", 207, "++++--||"},
      {"restructure-file-name", "X.TMP", 215, std::string("X.TMP\0\0\0\0\0\0\0", 12)},
      {"restructure-file-name", "ABCDEFGH.TMP", 215, "ABCDEFGH.TMP"},
      {"printer-flag", "y", 252, "Y"},
      {"direct-handle-flag", "N", 253, "N"},
      {"MULTI_USER_FLAG", "Y", 254, "Y"},
      {"decimal-point", "\",\"", 255, ","},
      {"snow-avoidance-flag", "Y", 256, "Y"},
      {"currency-symbol", "£", 257, "\x9C"},
      {"thousands-separator", " ", 258, " "},
      {"converter-data-path", "D:\\\\IMPORT\\\\", 259, "D:\\IMPORT\\" + std::string(19, ' ')},
      {"converter-data-path", std::string(29, 'p'), 259, std::string(29, 'p')},
      {"converter-data-path", "AB\\x00\\x00", 259, std::string("AB\0\0", 4) + std::string(25, ' ')},
      {"field-highlight-flag", "n", 288, "N"},
      {"source-separator", "^", 289, "^"},
  };
  // busy() differs from these values nearly everywhere, so a stray write outside the named field
  // changes the file and the whole-file compare catches it.
  const std::string before = bytes(busy());
  for (const GoodValue& c : cases) {
    setOvl(before);
    Result r = run({"config", "set", c.name, c.value});
    ASSERT_EQ(r.rc, 0) << c.name << " " << c.value << ": " << r.err;
    std::string after = ovl();
    ASSERT_EQ(after.size(), 290u);
    std::string expect = before;
    // The expected file is busy() with only the stored bytes spliced in; e.g. printer-code-5
    // replaces bytes 40 to 49 and nothing else.
    expect.replace(c.offset, c.stored.size(), c.stored);
    EXPECT_EQ(after, expect) << c.name << " " << c.value;
    // Only the configuration file remains, so set leaves no temporary file behind.
    EXPECT_EQ(filesInWork(), 1u);
  }
}

TEST_F(KwxtoolTest, SetManyFieldsAtOnce) {
  setOvl(bytes(ConfigRecord::typical()));
  // Three name/value pairs in one call; all of them must land.
  Result r = run({"config", "set", "printer-code-3", "\\x1BE", "date-order", "day-first", "multi-user-flag", "Y"});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::string f = ovl();
  // The literal is split after \x1B because a hex escape in C++ keeps consuming hex digits, and E
  // is one: "\x1BE" would be a single out-of-range escape.
  EXPECT_EQ(f.substr(20, 3), std::string("\x1B" "E\0", 3));  // ESC E then zero padding
  EXPECT_EQ(f[205], '\x01');
  EXPECT_EQ(f[254], 'Y');
  r = run({"config", "show"});
  // Show writes the ESC back as \x1B followed by a literal E, so the round trip holds.
  EXPECT_NE(r.out.find("printer-code-3        \"\\x1BE\""), std::string::npos) << r.out;
}

// One refused setting: the field, the bad text, and a fragment that the error on standard error
// must contain.
struct BadValue {
  std::string name, value, says;
};

TEST_F(KwxtoolTest, BadValuesNameTheirFieldAndWriteNothing) {
  const BadValue cases[] = {
      {"normal-attribute", "1G", "not an attribute"},
      {"high-attribute", "100", "not an attribute"},
      {"normal-attribute", "80000000", "not an attribute"},
      {"reverse-attribute", "", "not an attribute"},
      {"printer-flag", "X", "Y or N"},
      {"field-highlight-flag", "yes", "Y or N"},
      {"printer-code-7", "12345678901", "at most 10 bytes"},
      {"printer-code-7", "\\x1", "two hexadecimal digits"},
      {"printer-code-7", "\\e", "no escape"},
      {"printer-code-7", "\"abc", "not closed"},
      {"printer-code-7", "\"abc\"d", "after the closing"},
      {"printer-code-7", "abc\\", "backslash ends"},
      {"box-characters", "╔╗╚╝══║", "exactly 8"},
      {"restructure-file-name", "ABCDEFGHI.TMP", "1 to 12"},
      {"restructure-file-name", "", "1 to 12"},
      {"restructure-file-name", "A B.TMP", "no file name"},
      {"restructure-file-name", "A*.TMP", "no file name"},
      {"converter-data-path", std::string(30, 'p'), "at most 29"},
      {"converter-data-path", "C:\\DATA", "no escape"},
      {"converter-data-path", "a\\x09b", "control character"},
      {"decimal-point", "..", "one character"},
      {"decimal-point", "5", "digit"},
      {"thousands-separator", "0", "digit"},
      {"currency-symbol", "中", "U+4E2D"},
      {"currency-symbol", "\\x1B", "control character"},
      {"source-separator", "A", "letter"},
      {"source-separator", " ", "blank"},
      {"date-order", "sideways", "day-first or month-first"},
      {"date-order", "256", "day-first or month-first"},
  };
  const std::string before = bytes(busy());
  for (const BadValue& c : cases) {
    setOvl(before);
    // A good change next to the bad one is not written either.
    Result r = run({"config", "set", "printer-code-1", "x", c.name, c.value});
    EXPECT_NE(r.rc, 0) << c.name << " " << c.value;
    // Each error is prefixed with the field's name and a colon, which lets the user find the bad
    // pair.
    EXPECT_NE(r.err.find(c.name + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << " " << c.value << ": " << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    // The file must match busy() byte for byte; the valid first pair was not applied.
    EXPECT_EQ(ovl(), before) << c.name << " " << c.value;
    EXPECT_EQ(filesInWork(), 1u);
  }
}

TEST_F(KwxtoolTest, ShowSaysWhichDamagedValuesSetWouldRefuse) {
  ASSERT_EQ(run({"config", "init"}).rc, 0);
  std::string damaged = ovl();
  // 01h at offset 254 is neither Y nor N, so set would refuse the value that show prints for it.
  damaged[254] = '\x01';  // multi-user flag neither Y nor N
  setOvl(damaged);
  Result shown = run({"config", "show"});
  ASSERT_EQ(shown.rc, 0) << shown.err;
  // Show still exits 0 and prints every field, but warns on standard error about the value set
  // would refuse.
  EXPECT_NE(shown.err.find("multi-user-flag holds"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("which set refuses"), std::string::npos) << shown.err;
  // The same value given back to set is refused, as show said.
  write(root_ / "shown.txt", shown.out);
  Result set = run({"config", "set", "--from", (root_ / "shown.txt").string()});
  // Feeding show's output back fails and names the field, as the warning predicted.
  EXPECT_NE(set.rc, 0);
  EXPECT_NE(set.err.find("multi-user-flag"), std::string::npos) << set.err;
  // A sound file draws no such remark.
  ASSERT_EQ(run({"config", "init", "--force"}).rc, 0);
  // A freshly initialised file gives no warning, so standard error stays empty.
  EXPECT_TRUE(run({"config", "show"}).err.empty());
}

TEST_F(KwxtoolTest, DictLoadThatFailsLeavesNoNewFiles) {
  // A base dictionary with one schema and location must load before the failing loads are tried on
  // top of it.
  write(work_ / "base.txt", "schema CUST\n  CUSTNO N 6 key\nend\nlocation CUSTOMER CUST\n");
  ASSERT_EQ(run({"dict", "load", "base.txt"}).rc, 0);
  const std::string bad[] = {
      // a field name another schema owns
      "schema INV\n  CUSTNO N 6 key\nend\nlocation INVOICES INV\n",
      // a location naming a schema neither here nor in the dictionary
      "location OTHER NOSUCH\n",
  };
  for (const std::string& text : bad) {
    write(work_ / "bad.txt", text);
    // Each bad text is loaded twice: once plain and once with --company AB. The checks then look
    // for the AB-named files KWXFILE.MAB and KWXFILE.KAB, which must not exist after either
    // failure.
    for (const std::vector<std::string>& company : {std::vector<std::string>{}, {"--company", "AB"}}) {
      std::vector<std::string> args{"dict", "load", "bad.txt"};
      args.insert(args.end(), company.begin(), company.end());
      Result r = run(args);
      EXPECT_NE(r.rc, 0) << text;
      EXPECT_FALSE(fs::exists(work_ / "KWXFILE.MAB")) << text;
      EXPECT_FALSE(fs::exists(work_ / "KWXFILE.KAB")) << text;
    }
  }
  // The dictionary from the good load is still there after the failures.
  EXPECT_TRUE(fs::exists(work_ / "KWXFILE.M"));
  Result dump = run({"dict", "dump"});
  EXPECT_EQ(dump.err, "");
  // Dump succeeds without complaint and mentions no INV, so the failing load added nothing to the
  // dictionary.
  EXPECT_EQ(dump.out.find("INV"), std::string::npos) << dump.out;
}

TEST_F(KwxtoolTest, BadRequestsWriteNothing) {
  const std::string before = bytes(busy());
  struct Case {
    std::vector<std::string> args;
    std::string input, says;
  } cases[] = {
      {{"config", "set", "colour", "07"}, "", "no field is named colour"},
      {{"config", "set", "printer-flag"}, "", "printer-flag has no value"},
      {{"config", "set", "printer-flag", "Y", "printer-flag", "N"}, "", "printer-flag: named twice"},
      {{"config", "set"}, "", "NAME VALUE"},
      {{"config", "set", "--from", "-"}, "# settings\nprinter-flag Y\n\ndate-order day-first 1\n", "-:4: date-order: more than one value"},
      {{"config", "set", "--from", "-"}, "printer-code-1 \"abc\n", "-:1: printer-code-1: the double quote is not closed"},
      {{"config", "set", "--from", "-"}, "decimal-point \"5\"  # five\n", "-:1: decimal-point: the decimal point cannot be a digit"},
      {{"config", "set", "--from", "-"}, "date-order\n", "-:1: date-order has no value"},
      {{"config", "frob"}, "", "unknown action frob"},
      {{"config", "show", "--bogus"}, "", "unknown option --bogus"},
  };
  // Each request starts from busy() and must leave it untouched, whatever the kind of error.
  for (const Case& c : cases) {
    setOvl(before);
    Result r = run(c.args, c.input);
    EXPECT_NE(r.rc, 0) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ovl(), before) << c.says;
  }
}

TEST_F(KwxtoolTest, ShortAndLongFilesAreReadAsKwxReadsThem) {
  const std::string typical = bytes(ConfigRecord::typical());
  // 100 bytes: the rest holds the typical values, and set writes the whole record.
  std::string shortFile(100, '\x11');
  setOvl(shortFile);
  Result r = run({"config", "show"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("holds 100 bytes"), std::string::npos) << r.out;
  // Offset 200 lies beyond the 100 bytes, so the typical 07h is shown.
  EXPECT_NE(r.out.find("normal-attribute      07"), std::string::npos) << r.out;
  r = run({"config", "set", "date-order", "day-first"});
  ASSERT_EQ(r.rc, 0) << r.err;
  // Set writes the full 290 bytes: the file's first 100 followed by the typical rest, with
  // day-first stored as 1 at 205.
  std::string expect = shortFile + typical.substr(100);
  expect[205] = 1;
  EXPECT_EQ(ovl(), expect);
  // 300 bytes: the first 290 are the record; the ten after it stay where they are.
  std::string longFile = typical + "0123456789";
  setOvl(longFile);
  r = run({"config", "show"});
  // Show says that only the first 290 bytes are read.
  EXPECT_NE(r.out.find("only the first 290"), std::string::npos) << r.out;
  r = run({"config", "set", "source-separator", "!"});
  ASSERT_EQ(r.rc, 0) << r.err;
  // Set changes offset 289 and keeps the ten extra bytes after the record.
  longFile[289] = '!';
  EXPECT_EQ(ovl(), longFile);
}

TEST_F(KwxtoolTest, SetReplacesTheFileAsAWhole) {
  setOvl(bytes(ConfigRecord::typical()));
  // A mode other than the default lets the test see that the replacement file takes on the old
  // file's mode.
  ASSERT_EQ(::chmod((work_ / "KWX.OVL").c_str(), 0600), 0);
  struct stat before {}, after {};
  ASSERT_EQ(::stat((work_ / "KWX.OVL").c_str(), &before), 0);
  // The hard link sits in root_, so filesInWork is unaffected, and it keeps the old inode
  // reachable to check its content afterwards.
  fs::create_hard_link(work_ / "KWX.OVL", root_ / "old-link");
  Result r = run({"config", "set", "printer-flag", "N"});
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_EQ(::stat((work_ / "KWX.OVL").c_str(), &after), 0);
  // A new inode under the same name means the record was written to a new file that then took the
  // name, not rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file took the name";
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  // The old inode still holds the typical record, so set never wrote into it.
  EXPECT_EQ(read(root_ / "old-link"), bytes(ConfigRecord::typical())) << "the old file was not written into";
  EXPECT_EQ(ovl()[252], 'N');
}

TEST_F(KwxtoolTest, MissingConfigurationIsReported) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "show"}, std::vector<std::string>{"config", "set", "printer-flag", "N"}}) {
    Result r = run(args);
    EXPECT_NE(r.rc, 0);
    // Both actions point the user to config init.
    EXPECT_NE(r.err.find("config init"), std::string::npos) << r.err;
    // Neither action creates a configuration file or any other file.
    EXPECT_EQ(filesInWork(), 0u);
  }
}

// ---- help ----

TEST_F(KwxtoolTest, HelpBuildThenShowGivesBackTheText) {
  // 3 + 36 + 8 + 36 + 3 characters, but the @@R and @@N switches take no columns, so the title
  // fills exactly 80.
  const std::string title = "@@R" + std::string(36, ' ') + "KWX HELP" + std::string(36, ' ') + "@@N\n";
  const std::string text = title +
                           "\n"
                           "  ╔══════════════╗\n"
                           "  ║ F1  @@Hhelp@@N     ║   Esc  leave the menu\n"
                           "  ╚══════════════╝   a%%64 @b, 100%%37 %%37  sure\n"
                           "\n"
                           "@@Hthe last line@@N\n";
  write(root_ / "help.txt", text);
  Result r = run({"help", "build", (root_ / "help.txt").string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::string image = read(work_ / "KWXHELP.OVL");
  // 3840 = 24 rows × 80 columns × 2 bytes, a character and its attribute per cell.
  ASSERT_EQ(image.size(), 3840u);
  // Row 0 starts with blanks in 70h, the typical reverse attribute from offset 202, set by the
  // title's @@R.
  EXPECT_EQ(image.substr(0, 4), "\x20\x70\x20\x70");
  // 2 × 160 + 4 is row 2, column 2: the ╔ stored as C9h in the normal attribute 07h.
  EXPECT_EQ(image.substr(2 * 160 + 4, 2), "\xC9\x07");
  r = run({"help", "show"});
  ASSERT_EQ(r.rc, 0) << r.err;
  // The same text, but for the two ways of writing one character and a switch that nothing
  // follows.
  const std::string canonical = title +
                                "\n"
                                "  ╔══════════════╗\n"
                                "  ║ F1  @@Hhelp@@N     ║   Esc  leave the menu\n"
                                "  ╚══════════════╝   a%%64 @b, 100%%37 % sure\n"
                                "\n"
                                "@@Hthe last line\n";
  EXPECT_EQ(r.out, canonical);
  // What show prints builds the same image again.
  r = run({"help", "build", "-"}, r.out);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(read(work_ / "KWXHELP.OVL"), image);
}

TEST_F(KwxtoolTest, HelpTakesTheAttributesOfKwxOvl) {
  ConfigRecord c = ConfigRecord::typical();
  // Attributes unlike the typical ones, so the image shows that build reads them from KWX.OVL.
  c.bytes[ConfigRecord::kNormalAttr] = 0x1F;
  c.bytes[ConfigRecord::kHighAttr] = 0x1E;
  c.bytes[ConfigRecord::kReverseAttr] = 0x4F;
  setOvl(bytes(c));
  Result r = run({"help", "build", "-"}, "a@@Rb@@Hc\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  std::string image = read(work_ / "KWXHELP.OVL");
  // Cells: a in normal 1Fh, b in reverse 4Fh after @@R, c in high 1Eh after @@H, then blank
  // padding in normal.
  EXPECT_EQ(image.substr(0, 8), "a\x1F" "b\x4F" "c\x1E \x1F");
  // 3838 is the last cell, row 23, column 79, so the rest of the screen is filled with normal
  // blanks.
  EXPECT_EQ(image.substr(3838, 2), " \x1F");
  r = run({"help", "show", "--attrs"});
  ASSERT_EQ(r.rc, 0) << r.err;
  // With --attrs, the text is followed by a blank line and then one line per row, 01 to 24, giving
  // each cell's attribute in hex.
  EXPECT_EQ(r.out.substr(0, 11), "a@@Rb@@Hc\n\n");
  EXPECT_NE(r.out.find("\n01:1F4F1E1F1F"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n24:1F1F"), std::string::npos) << r.out;
  // Without KWX.OVL the typical attributes name the same bytes differently.
  fs::remove(work_ / "KWX.OVL");
  r = run({"help", "show"});
  // Without KWX.OVL, show matches against the typical attributes, which these bytes are not, so it
  // writes numeric switches in decimal: 31 = 1Fh, 79 = 4Fh, 30 = 1Eh.
  EXPECT_EQ(r.out.substr(0, 23), "@@31 a@@79 b@@30 c@@31 ") << r.out;
  Result again = run({"help", "build", "-"}, r.out);
  ASSERT_EQ(again.rc, 0) << again.err;
  // The numeric switches rebuild the same image as the named ones.
  EXPECT_EQ(read(work_ / "KWXHELP.OVL"), image);
}

TEST_F(KwxtoolTest, HelpFromCodePage437Text) {
  // Code page 437 bytes ending in CR LF; build accepts them, and show prints UTF-8 without the CR.
  write(root_ / "help.txt", "\xC9\xCD\xBB caf\x82\r\n");
  Result r = run({"help", "build", (root_ / "help.txt").string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  r = run({"help", "show"});
  EXPECT_EQ(r.out, "╔═╗ café\n");
}

TEST_F(KwxtoolTest, BadHelpTextNamesItsLineAndWritesNothing) {
  write(work_ / "KWXHELP.OVL", "old help");
  std::string lines25;
  for (int i = 0; i < 25; ++i) lines25 += "line\n";
  const std::pair<std::string, std::string> cases[] = {
      {lines25, "help.txt:25: a help screen has at most 24 lines"},
      {"ok\n" + std::string(81, '-') + "\n", "help.txt:2: the line takes 81 columns"},
      {"ok\nok\n@@X\n", "help.txt:3: \"@@X\" is no attribute switch"},
  };
  for (const auto& [text, says] : cases) {
    write(root_ / "help.txt", text);
    Result r = run({"help", "build", (root_ / "help.txt").string()});
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_EQ(read(work_ / "KWXHELP.OVL"), "old help");
    EXPECT_EQ(filesInWork(), 1u);
  }
  // A missing file and a folder (root_) both fail as unreadable.
  for (const fs::path& unreadable : {root_ / "no-such.txt", root_}) {
    Result r = run({"help", "build", unreadable.string()});
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_EQ(read(work_ / "KWXHELP.OVL"), "old help");
  }
  Result r;
  // Show without an image points the user to help build.
  fs::remove(work_ / "KWXHELP.OVL");
  r = run({"help", "show"});
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.err.find("help build"), std::string::npos) << r.err;
}

TEST_F(KwxtoolTest, EveryActionHasHelp) {
  for (const char* cmd : {"config", "help"}) {
    // Both commands answer --help with a usage text and exit 0.
    Result r = run({cmd, "--help"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("usage: kwxtool"), std::string::npos) << r.out;
  }
}

}  // namespace

// ---- play ----

class PlayTest : public KwxtoolTest {
 protected:
  // Play and compile need a dictionary, a configuration and a help image in the work folder; each
  // is made here through kwxtool itself.
  void SetUp() override {
    KwxtoolTest::SetUp();
    write(work_ / "schema.txt", "schema CUST\n  CUSTNO N 6 key\nend\nlocation CUSTOMER CUST\n");
    write(work_ / "help.txt", "help\n");
    for (std::vector<std::string> args : {std::vector<std::string>{"dict", "load", "schema.txt"},
                                          {"config", "init"}, {"help", "build", "help.txt"}}) {
      Result r = run(args);
      ASSERT_EQ(r.rc, 0) << r.out << r.err;
    }
  }
  // Writes a program source into work_ and compiles it, stopping the test if compiling fails.
  void source(const std::string& name, const std::string& text) {
    write(work_ / name, text);
    Result r = run({"compile", name});
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
  }
  // Splits on '\n' and drops the newlines; a trailing newline adds no empty line.
  static std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> l;
    size_t at = 0;
    while (at < out.size()) {
      size_t nl = out.find('\n', at);
      l.push_back(out.substr(at, nl - at));
      at = nl + 1;
    }
    return l;
  }
};

TEST_F(PlayTest, SnapsFieldsAndTheEndOfTheKeys) {
  // END only makes the compiler write the symbol file; the RET before it stops the run.
  source("MENU.SRC",
         "; menu\r\nDEFINE COUNT~N~5\r\nDEFINE NAME~A~8\r\n  COUNT = (41 + 1)\r\n  NAME = (\"caf\xC3\xA9\")\r\n  RET\r\n"
         "  END\r\n");
  // Snap captures a screen; play also prints the screen at the end of the keys, giving three
  // screens.
  Result r = run({"play", "--keys", "<Snap><Enter>", "--keys", "<Snap>", "--fields"});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> l = lines(r.out);
  // Three screens (the two snaps, then the end of the keys) and the two fields.
  ASSERT_EQ(l.size(), 3u * 25 + 2) << r.out;
  const std::string error = "return without gosub  Line #     3";
  // Row 22 of every screen holds the run-time error left by the RET.
  for (int s = 0; s < 3; ++s) EXPECT_EQ(l[25 * s + 22].substr(0, error.size()), error) << s;
  // Field lines give the number, the padded name, the type and the value; numbers are
  // right-aligned and text is padded to its defined width of 8.
  EXPECT_EQ(l[75], "  1 COUNT           N    42");
  EXPECT_EQ(l[76], "  2 NAME            A café    ");
}

TEST_F(PlayTest, AttributesAndLeavingTheSystem) {
  source("MENU.SRC", "; menu\r\n  RUN \"EX\"\r\n");
  // No keys: the program runs RUN "EX" and leaves, and play prints the final screen.
  Result r = run({"play", "--attrs"});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> l = lines(r.out);
  // With --attrs each of the 25 rows is followed by its attribute row, giving 50 lines.
  ASSERT_EQ(l.size(), 50u);
  EXPECT_EQ(l[0], std::string(80, ' '));
  std::string normal;
  for (int i = 0; i < 80; ++i) normal += "07";
  // The attribute row holds 80 two-digit hex values, all the typical normal 07.
  EXPECT_EQ(l[1], normal);
}

TEST_F(PlayTest, FieldsOfAProgramThatLeftTheSystem) {
  // No BREAK or END: --sym makes the symbol file all the same.
  write(work_ / "MENU.SRC", "; menu\r\nDEFINE COUNT~N~5\r\n  COUNT = (7)\r\n  RUN \"EX\"\r\n");
  // The source has no END, so without --sym no symbol file would be made, and play could not name
  // the fields.
  Result c = run({"compile", "MENU.SRC", "--sym"});
  ASSERT_EQ(c.rc, 0) << c.out << c.err;
  EXPECT_TRUE(fs::exists(work_ / "MENU.SYM"));
  Result r = run({"play", "--fields"});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> l = lines(r.out);
  // One screen plus the single field line.
  ASSERT_EQ(l.size(), 25u + 1) << r.out;
  EXPECT_EQ(l[25], "  1 COUNT           N     7");
}

TEST_F(PlayTest, CompileHintsAtAStatementOnTheHeadingLine) {
  struct Case {
    const char* first;
    bool hint;
  };
  const Case cases[] = {{"DEFINE COUNT~N~5", true}, {"  COUNT = (1)", true}, {"START: RET", true},
                        {"  {", true}, {"; menu", false}, {"; DEFINE COUNT~N~5 comes next", false}};
  for (const Case& c : cases) {
    write(work_ / "MENU.SRC", std::string(c.first) + "\r\nDEFINE COUNT~N~5\r\n  RET\r\n");
    Result r = run({"compile", "MENU.SRC"});
    // Exit status 2 is kept for wrong usage, so compiling the source is never a usage error.
    EXPECT_NE(r.rc, 2) << c.first << r.out;
    EXPECT_EQ(r.err.find("hint: the first line is the program's heading") != std::string::npos, c.hint)
        << c.first << ": " << r.err;
    // Once, whatever else standard error says about the program's errors.
    size_t hints = 0;
    // Counts every "hint:" occurrence to check the hint appears at most once.
    for (size_t at = r.err.find("hint:"); at != std::string::npos; at = r.err.find("hint:", at + 1)) ++hints;
    EXPECT_EQ(hints, c.hint ? 1u : 0u) << r.err;
  }
}

TEST_F(PlayTest, BadKeyScriptsAreRefused) {
  source("MENU.SRC", "; menu\r\n  RET\r\n");
  // Wrong usage exits 2; a keys file that is not there is a failure, 1.
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"play", "--keys", "<F11>"}, 2}, {{"play", "--keys"}, 2}, {{"play", "--keys-file", "nothere"}, 1},
      {{"play", "--bogus"}, 2}};
  for (const auto& [args, rc] : cases) {
    Result r = run(args);
    EXPECT_EQ(r.rc, rc) << args.back();
    EXPECT_FALSE(r.err.empty()) << args.back();
    EXPECT_TRUE(r.out.empty()) << args.back();
  }
}

// ---- play: screens, menus and the trace box ----

// The main menu of an application: a boxed MENU chosen by arrows or by a hot key, and a
// screen that shows the choice.
const char* kMainMenu =
    "; main menu\r\n"
    "DEFINE ITEMS~A~20~~3\r\n"
    "DEFINE CHOICE~N~2\r\n"
    "DEFINE TITLE~A~9\r\n"
    "  TITLE = (\"Main menu\")\r\n"
    "  ITEMS[1] = (\"Customers     0201C\")\r\n"
    "  ITEMS[2] = (\"Invoices      0202I\")\r\n"
    "  ITEMS[3] = (\"Leave         0203L\")\r\n"
    "  CLRSCR\r\n"
    "  MENU 25~8~5~30~0~ITEMS~CHOICE~3~14~BYE~~TITLE~N\r\n"
    "  MOUNT DONE\r\n"
    "  RET\r\n"
    "BYE: RUN \"EX\"\r\n"
    "\\S DONE\r\n"
    "You chose &\r\n"
    "\\\r\n"
    "CHOICE\r\n"
    "\\\r\n";

TEST_F(PlayTest, MainMenuByArrowsAndByHotKey) {
  source("MENU.SRC", kMainMenu);
  // Down moves the bar to the second item; the snap catches the menu, and Enter chooses.
  Result r = run({"play", "--keys", "<Down><Snap><Enter>", "--attrs"});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> l = lines(r.out);
  // Two screens, the snap and the end of the keys, each 50 lines with --attrs.
  ASSERT_EQ(l.size(), 2u * 50) << r.out;
  // The menu: box from column 25 to 55 on rows 3 to 8, the title on its top border, the
  // bar on the second item in the normal colours and the others reversed.
  auto side = [](std::string text) { return "║ " + text + std::string(28 - text.size(), ' ') + "║"; };
  // ╔ plus the 9-character title plus 20 ═ gives 30 columns, and ╗ makes 31; with --attrs the text
  // of row r is l[2r].
  std::string top = "╔Main menu";
  for (int i = 0; i < 20; ++i) top += "═";
  EXPECT_EQ(l[2 * 2], std::string(24, ' ') + top + "╗" + std::string(25, ' '));
  EXPECT_EQ(l[2 * 3].substr(24), side("Customers") + std::string(25, ' '));
  EXPECT_EQ(l[2 * 4].substr(24), side("Invoices") + std::string(25, ' '));
  // The attribute row of item 2, from column 26 for 14 cells, shows the bar in normal 07.
  EXPECT_EQ(l[2 * 4 + 1].substr(2 * 26, 2 * 14), "0707070707070707070707070707");
  // Item 1, off the bar, is in reverse 70.
  EXPECT_EQ(l[2 * 3 + 1].substr(2 * 26, 2 * 14), "7070707070707070707070707070");
  // After Enter the menu is gone and the choice shows.
  EXPECT_EQ(l[50], "You chose  2" + std::string(68, ' '));
  EXPECT_EQ(l[52], std::string(80, ' '));

  // The hot key letter i picks Invoices, item 2, with no arrows.
  r = run({"play", "--keys", "i"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(lines(r.out)[0], "You chose  2" + std::string(68, ' '));
  // Up from the first item gives 3, so the bar wraps to the last item.
  r = run({"play", "--keys", "<Up><Enter>"});
  EXPECT_EQ(lines(r.out)[0], "You chose  3" + std::string(68, ' '));
}

TEST_F(PlayTest, EntryScreenWithBoxesAndAWindowOverIt) {
  source("MENU.SRC",
         "; entry screen\r\n"
         "DEFINE NAME~A~10\r\n"
         "DEFINE CITY~A~10\r\n"
         "DEFINE NOTE~A~24\r\n"
         "DEFINE OK~A~10\r\n"
         "DEFINE ANSWER~N~1\r\n"
         "  NAME = (\"Smith\")\r\n"
         "  CITY = (\"Leeds\")\r\n"
         "  NOTE = (\"Saved for later\")\r\n"
         "  OK = (\"  OK0101O\")\r\n"
         "  MOUNT CARD\r\n"
         "  SAVES 1\r\n"
         "  WINDOW 10~12~4~30\r\n"
         "  DISPF NOTE~0~2~1~24~1\r\n"
         "  MENU 30~16~2~8~0~OK~ANSWER~1~4~~~\"\"~N\r\n"
         "  REDSP 1\r\n"
         "  CITY = (\"York\")\r\n"
         "  RET\r\n"
         "\\S CARD\r\n"
         " \r\n"
         "@@H  Customer card@@N\r\n"
         "  Name: &\r\n"
         "  City: &\r\n"
         "\\\r\n"
         "NAME CITY\r\n"
         "\\\r\n");
  // The box list in the block after the format (block 1): one box around the card.
  std::string runFile = read(work_ / "MENU.RUN");
  // Block 1, bytes 256 to 383, is empty as compiled.
  ASSERT_EQ(runFile.substr(256, 128), std::string(128, '\0'));
  // Five bytes written at the start of block 1 make the one box entry that the card rows below are
  // checked against.
  runFile.replace(256, 5, std::string{1, 5, 4, 30, 0});
  write(work_ / "MENU.RUN", runFile);

  Result r = run({"play", "--keys", "<Snap><Enter>"});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), 50u) << r.out;
  const std::vector<std::string> card = {"╔═════════════════════════════╗", "║ Customer card               ║",
                                         "║ Name: Smith                 ║", "║ City: Leeds                 ║",
                                         "╚═════════════════════════════╝"};
  // The first five rows start with the boxed card.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l[static_cast<size_t>(i)].substr(0, card[static_cast<size_t>(i)].size()), card[static_cast<size_t>(i)]) << i;
  // The window over the card, its note, and the one-item pop-up.
  EXPECT_EQ(l[7].rfind(std::string(9, ' ') + "╔═════════════════════════════╗", 0), 0u) << l[7];
  EXPECT_EQ(l[8].rfind(std::string(9, ' ') + "║ Saved for later             ║", 0), 0u) << l[8];
  EXPECT_NE(l[14].find("║  OK   ║"), std::string::npos) << l[14];
  // After the pop-up and REDSP 1 the card is back as it was, with the new city.
  EXPECT_EQ(l[25 + 3].rfind(card[3].substr(0, card[3].find("Leeds")) + "York      ", 0), 0u) << l[28];
  // On the second screen rows 7 to 15 are blank: the window and the pop-up are gone.
  for (int i = 7; i < 16; ++i) EXPECT_EQ(l[25 + static_cast<size_t>(i)], std::string(80, ' ')) << i;
}

TEST_F(PlayTest, TraceBoxStepsThreeLinesShowingAField) {
  source("MENU.SRC",
         "; traced\r\n"
         "DEFINE TOTAL~N~4\r\n"
         "  TOTAL = (10)\r\n"
         "  END\r\n"
         "  TOTAL = (TOTAL + 1)\r\n"
         "  TOTAL = (TOTAL + 1)\r\n"
         "  TOTAL = (TOTAL + 1)\r\n"
         "  RET\r\n");
  // The four snaps are taken one space apart. F1 then asks for field 1, and Enter confirms it.
  Result r = run({"play", "--keys", "<Snap> <Snap> <Snap> <Snap>F1<Enter><Enter><Snap><Esc>x", "--fields"});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> l = lines(r.out);
  // Six screens plus one field line.
  ASSERT_EQ(l.size(), 6u * 25 + 1) << r.out;
  for (int s = 0; s < 4; ++s) {
    // The trace's next line number rises one per space, from 3 to 6.
    std::string want = "TRACE facility   Next line #     " + std::to_string(3 + s);
    EXPECT_NE(l[25 * static_cast<size_t>(s) + 7].find(want), std::string::npos) << l[25 * static_cast<size_t>(s) + 7];
  }
  // F: field 1 (a number entry, right-aligned) by its name from the symbol file, and its
  // value after three steps.
  EXPECT_NE(l[4 * 25 + 14].find("Enter field number:       1  TOTAL"), std::string::npos) << l[4 * 25 + 14];
  // Three additions to 10 give 13, right-aligned in the box.
  EXPECT_EQ(l[4 * 25 + 16].rfind(std::string(9, ' ') + "║    13 ", 0), 0u) << l[4 * 25 + 16];
  EXPECT_EQ(l[150], "  1 TOTAL           N   13");
}

// ---- locks ----

// Another process holds the header lock and a record lock of CUSTOMER as a program does.
TEST_F(PlayTest, LocksNameTheProcessHoldingEachLock) {
  // Creates the data and key files of CUSTOMER, so the holder has something to lock.
  ASSERT_EQ(run({"initialise", "CUSTOMER"}).rc, 0);
  kwx::File key;
  uint8_t raw[kwx::db::kHeaderSize];
  // The key file header gives the record length, which the holder needs to place a lock on record
  // 3.
  ASSERT_EQ(key.open((work_ / "CUSTOMER.K").string(), kwx::Access::Read, kwx::Share::Compatibility), 0);
  ASSERT_EQ(key.readAt(0, raw, sizeof raw), static_cast<long>(sizeof raw));
  kwx::db::KeyFileHeader h;
  h.decode(raw);
  ASSERT_GT(h.recordLength, 0);
  // ready carries the holder's report to the parent, and done tells the holder to leave. O_CLOEXEC
  // keeps the pipe ends out of the kwxtool processes that run() starts, so they cannot hold done
  // open.
  int ready[2], done[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    ::close(done[1]);  // the parent's close of its end is then the signal to leave
    kwx::File k, m;
    char c = 0;
    bool ok = k.open((work_ / "CUSTOMER.K").string(), kwx::Access::ReadWrite, kwx::Share::DenyNone) == 0 &&
              m.open((work_ / "CUSTOMER.M").string(), kwx::Access::ReadWrite, kwx::Share::DenyNone) == 0 &&
              k.lock(0, 128) && m.lock(2u * h.recordLength, h.recordLength);
    // The holder reports, then blocks on done; when the parent closes its end, read returns 0 and
    // the holder exits.
    if (::write(ready[1], ok ? "y" : "n", 1) != 1 || ::read(done[0], &c, 1) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char said = 0;
  // Waits until the locks are surely held before asking kwxtool.
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ASSERT_EQ(said, 'y');
  const std::string pid = std::to_string(holder);
  // Asked by a lower-case name and with no name, kwxtool must list the same four locks.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"locks", "customer"}, {"locks"}}) {
    Result r = run(args);
    ASSERT_EQ(r.rc, 0) << r.err;
    for (const char* want : {"CUSTOMER.K     header", "CUSTOMER.M     record 3", "CUSTOMER.M     open, shared",
                             "CUSTOMER.K     open, shared"}) {
      size_t at = r.out.find(want);
      ASSERT_NE(at, std::string::npos) << want << "\n" << r.out;
      std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      // The holder's pid stands between blanks on the line of each lock.
      EXPECT_NE(line.find(" " + pid + " "), std::string::npos) << line;
    }
  }
  ::close(done[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(holder, &status, 0);
  // Once the holder has ended, its locks are gone, and kwxtool says so for both files.
  Result r = run({"locks", "CUSTOMER"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out,
            "no process holds a lock on CUSTOMER (CUSTOMER.M, CUSTOMER.K); a lock of a process that has ended "
            "cannot remain: the system drops it\n");
  // An unknown file is a failure (1), and a bad option is a usage error (2).
  EXPECT_EQ(run({"locks", "NOSUCH"}).rc, 1);
  EXPECT_EQ(run({"locks", "--bogus"}).rc, 2);
}

TEST(LockTable, ReadsTheLinesOfTheSystemTable) {
  kwx::HeldLock l;
  // An open-file-description lock reports pid -1, which is kept as 0. The device fields are hex,
  // and the end offset is read as given.
  ASSERT_TRUE(kwx::parseLockLine("1: OFDLCK ADVISORY  WRITE -1 08:01:1234567 0 127", l));
  EXPECT_TRUE(l.ofd && l.write);
  EXPECT_EQ(l.pid, 0);
  EXPECT_EQ(l.devMajor, 8u);
  EXPECT_EQ(l.devMinor, 1u);
  EXPECT_EQ(l.inode, 1234567u);
  EXPECT_EQ(l.end, 127u);
  // An end of EOF means the lock reaches the end of the file, kept as UINT64_MAX.
  ASSERT_TRUE(kwx::parseLockLine("2: POSIX  ADVISORY  READ 4242 00:2a:99 4611686018427387904 EOF", l));
  EXPECT_FALSE(l.ofd || l.write);
  EXPECT_EQ(l.pid, 4242);
  EXPECT_EQ(l.devMinor, 0x2au);
  EXPECT_EQ(l.end, UINT64_MAX);
  // A line with ->, a request waiting on the lock above it, is refused like any line that is not a
  // lock.
  EXPECT_FALSE(kwx::parseLockLine("2: -> OFDLCK ADVISORY  WRITE -1 08:01:1234567 0 127", l));
  EXPECT_FALSE(kwx::parseLockLine("pos:\t0", l));
}

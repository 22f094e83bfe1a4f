// The text form of the help screen, and replacing installation files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/config.h"

namespace {

using kwx::ConfigRecord;
using kwx::HelpScreen;
using kwx::HelpTextError;

// One screen cell as stored in a HelpScreen: the character byte, then the attribute byte.
struct Cell {
  uint8_t ch, attr;
};

Cell cell(const HelpScreen& s, int row, int col) {  // 1-based like the screen
  // Cells are two bytes each, row after row, 80 per row. For example, row 2, column 3 is byte ((1
  // * 80) + 2) * 2 = 164.
  size_t i = ((row - 1) * 80 + (col - 1)) * 2;
  return {s.bytes[i], s.bytes[i + 1]};
}

// Parses text into a fresh image against the given configuration. A failed parse is reported with
// its line and message, but the image is still returned, so later checks can run.
HelpScreen build(const std::string& text, const ConfigRecord& config = ConfigRecord::typical()) {
  HelpScreen s;
  HelpTextError err;
  EXPECT_TRUE(kwx::helpScreenFromText(text, config, s, &err)) << "line " << err.line << ": " << err.message;
  return s;
}

// Starts from the typical configuration and replaces only the three attribute bytes that the @@
// switches read.
ConfigRecord colours(uint8_t normal, uint8_t high, uint8_t reverse) {
  ConfigRecord c = ConfigRecord::typical();
  c.bytes[ConfigRecord::kNormalAttr] = normal;
  c.bytes[ConfigRecord::kHighAttr] = high;
  c.bytes[ConfigRecord::kReverseAttr] = reverse;
  return c;
}

// A switch takes no column and holds until the next switch, even into the next line. Letters work
// in either case. Cells never written stay blank in the normal attribute, whatever switch was last
// in force.
TEST(HelpTextBuild, SwitchesTakeNoColumnAndHoldAcrossLines) {
  ConfigRecord c = colours(0x1F, 0x1E, 0x4F);
  HelpScreen s = build("A@@RB@@hC\nD@@nE\n", c);
  EXPECT_EQ(cell(s, 1, 1).ch, 'A');
  EXPECT_EQ(cell(s, 1, 1).attr, 0x1F);
  EXPECT_EQ(cell(s, 1, 2).ch, 'B');
  EXPECT_EQ(cell(s, 1, 2).attr, 0x4F);
  EXPECT_EQ(cell(s, 1, 3).ch, 'C');
  EXPECT_EQ(cell(s, 1, 3).attr, 0x1E);
  // The high attribute goes on into the next line.
  EXPECT_EQ(cell(s, 2, 1).ch, 'D');
  EXPECT_EQ(cell(s, 2, 1).attr, 0x1E);
  EXPECT_EQ(cell(s, 2, 2).attr, 0x1F);
  // The rest of a row, and the rows after the text, are blanks in the normal attribute.
  for (int col : {4, 80}) {
    EXPECT_EQ(cell(s, 1, col).ch, ' ');
    EXPECT_EQ(cell(s, 1, col).attr, 0x1F);
  }
  EXPECT_EQ(cell(s, 24, 80).ch, ' ');
  EXPECT_EQ(cell(s, 24, 80).attr, 0x1F);
}

TEST(HelpTextBuild, LettersOfPrintMessagesAndExplicitAttributes) {
  ConfigRecord c = colours(0x07, 0x0F, 0x70);
  // @@B selects high, @@R reverse and @@F normal. @@ followed by a number selects that attribute
  // directly, and one blank after the number is consumed with it.
  HelpScreen s = build("@@Ba@@Rb@@Fc@@112 d@@0e", c);
  EXPECT_EQ(cell(s, 1, 1).attr, 0x0F);
  EXPECT_EQ(cell(s, 1, 2).attr, 0x70);
  EXPECT_EQ(cell(s, 1, 3).attr, 0x07);
  EXPECT_EQ(cell(s, 1, 4).attr, 112);
  EXPECT_EQ(cell(s, 1, 4).ch, 'd');  // the blank after the number is part of the switch
  EXPECT_EQ(cell(s, 1, 5).attr, 0);
  EXPECT_EQ(cell(s, 1, 5).ch, 'e');
}

TEST(HelpTextBuild, CharacterCodesTabsAndLineEnds) {
  // %% followed by a number gives that character code from 0 to 255, and one blank after the
  // number is consumed. A lone '@' is literal. A tab from column 1 or from column 8 reaches column
  // 9, and the 0x1A byte is dropped.
  HelpScreen s = build("%%201 %%205 %%187\r\n\tX\n1234567\tY\n%%0 %%255 %%64 @\x1A");
  EXPECT_EQ(cell(s, 1, 1).ch, 0xC9);
  EXPECT_EQ(cell(s, 1, 2).ch, 0xCD);
  EXPECT_EQ(cell(s, 1, 3).ch, 0xBB);  // a code ending the line needs no blank
  EXPECT_EQ(cell(s, 1, 4).ch, ' ');    // the CR of a CR LF line end is no character
  EXPECT_EQ(cell(s, 2, 9).ch, 'X');
  EXPECT_EQ(cell(s, 3, 9).ch, 'Y');
  EXPECT_EQ(cell(s, 4, 1).ch, 0x00);
  EXPECT_EQ(cell(s, 4, 2).ch, 0xFF);
  EXPECT_EQ(cell(s, 4, 3).ch, '@');
  EXPECT_EQ(cell(s, 4, 4).ch, '@');
  EXPECT_EQ(cell(s, 4, 5).ch, ' ');  // a DOS end-of-file mark is dropped
}

TEST(HelpTextBuild, Utf8AndCodePage437Files) {
  // Both texts must give the same code page 437 bytes: the UTF-8 form after its byte order mark,
  // and the single-byte form as written.
  HelpScreen u = build("\xEF\xBB\xBF\xE2\x95\x94\xE2\x95\x90\xC3\xA9");  // BOM, then box corner, edge, e acute
  HelpScreen c = build("\xC9\xCD\x82");                                  // the same in code page 437
  for (const HelpScreen* s : {&u, &c}) {
    EXPECT_EQ(cell(*s, 1, 1).ch, 0xC9);
    EXPECT_EQ(cell(*s, 1, 2).ch, 0xCD);
    EXPECT_EQ(cell(*s, 1, 3).ch, 0x82);
    EXPECT_EQ(cell(*s, 1, 4).ch, ' ');
  }
}

// Twenty-four lines of exactly 80 columns fill the image. The newline after column 80 does not
// count as an 81st column.
TEST(HelpTextBuild, FullScreenFits) {
  std::string text;
  for (int r = 0; r < 24; ++r) text += std::string(80, static_cast<char>('A' + r)) + "\n";
  HelpScreen s = build(text);
  EXPECT_EQ(cell(s, 24, 80).ch, 'X');
  EXPECT_EQ(cell(s, 1, 80).ch, 'A');
}

// One bad input, the 1-based line the error must name, and a fragment its message must contain.
struct BadText {
  const char* what;
  std::string text;
  int line;
  const char* says;
};

// Before each case the image is filled with 0xAB, and its first and last bytes are checked
// afterwards, so a failed parse must leave the caller's image untouched. A tab after 80 columns
// reaches column 88, which the message reports. A 25th line fails even when it is empty.
TEST(HelpTextBuild, FaultsNameTheLineAndLeaveTheImage) {
  std::string full;
  for (int r = 0; r < 24; ++r) full += "x\n";
  const BadText cases[] = {
      {"25 lines", full + "x\n", 25, "at most 24 lines"},
      {"empty 25th line", full + "\n", 25, "at most 24 lines"},
      {"81 columns", "ok\n" + std::string(81, 'a'), 2, "81 columns"},
      {"tab past the edge", std::string(80, 'a') + "\t", 1, "88 columns"},
      {"unknown switch", "a\nb\n@@Q", 3, "\"@@Q\""},
      {"switch at the end", "@@", 1, "needs a letter"},
      {"attribute above 255", "@@256 x", 1, "attribute 0 to 255"},
      {"code above 255", "x\n%%300 ", 2, "character code"},
      {"code without number", "100%%", 1, "character code"},
      {"no code page 437 form", "a\n\xE4\xB8\xAD", 2, "U+4E2D"},
  };
  for (const BadText& c : cases) {
    HelpScreen s;
    s.bytes.fill(0xAB);
    HelpTextError err;
    EXPECT_FALSE(kwx::helpScreenFromText(c.text, ConfigRecord::typical(), s, &err)) << c.what;
    EXPECT_EQ(err.line, c.line) << c.what;
    EXPECT_NE(err.message.find(c.says), std::string::npos) << c.what << ": " << err.message;
    EXPECT_EQ(s.bytes[0], 0xAB) << c.what;
    EXPECT_EQ(s.bytes[HelpScreen::kSize - 1], 0xAB) << c.what;
  }
}

// The text form writes box characters back as UTF-8 and the attributes as @@R, @@H and @@N
// switches. Lone '@' and '%' stay literal. Switches that colour nothing, like the fourth line, and
// trailing blanks in the normal attribute are left out.
TEST(HelpTextShow, WritesTheFormPeopleWrite) {
  const std::string text =
      "@@R  Help  @@N\n"
      "\n"
      "F1 help, Esc leaves \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 @@Hhigh@@N e-mail a@b 50%\n"
      "@@R@@N\n"  // a switch with nothing after it leaves no trace
      "   last\n";
  HelpScreen s = build(text);
  EXPECT_EQ(kwx::helpScreenToText(s, ConfigRecord::typical()),
            "@@R  Help  @@N\n"
            "\n"
            "F1 help, Esc leaves \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 @@Hhigh@@N e-mail a@b 50%\n"
            "\n"
            "   last\n");
}

TEST(HelpTextShow, BlankImageIsEmptyText) {
  // An all-blank image in the normal attribute gives an empty string, with no newlines.
  EXPECT_EQ(kwx::helpScreenToText(build(""), ConfigRecord::typical()), "");
}

// Any image, whatever its bytes, comes back from its text form unchanged.
TEST(HelpTextShow, EveryImageSurvivesTheTextForm) {
  // A fixed seed makes every run build the same images, so a failing round can be repeated.
  std::mt19937 rng(7);
  // Besides the typical colours, one configuration has normal equal to high and another has high
  // equal to reverse. In those, one attribute can be written with more than one switch.
  const ConfigRecord configs[] = {ConfigRecord::typical(), colours(0x07, 0x07, 0x70), colours(0x20, 0x40, 0x40)};
  // Characters and attributes that the escapes have to cope with, often side by side.
  const uint8_t tricky[] = {'@', '@', '%', '%', ' ', '0', '7', 'N', 'R', 0x00, 0xFF, 0x09, 0x0D, 0x0A, 0x1A, 0x7F};
  for (int round = 0; round < 600; ++round) {
    const ConfigRecord& c = configs[round % 3];
    const uint8_t attrs[] = {c.normalAttr(), c.highAttr(), c.reverseAttr(), 0x00, 0x9C};
    HelpScreen s;
    for (size_t i = 0; i < HelpScreen::kSize; i += 2) {
      unsigned pick = rng() % 10;
      // About half the cells take a byte from the tricky list, a fifth are blanks, and the rest
      // are random. Attributes are normal 12 times in 20, one of the five listed 7 times in 20,
      // and random once.
      s.bytes[i] = pick < 5 ? tricky[rng() % sizeof tricky] : pick < 7 ? ' ' : static_cast<uint8_t>(rng());
      unsigned a = rng() % 20;
      s.bytes[i + 1] = a < 12 ? c.normalAttr() : a < 19 ? attrs[rng() % 5] : static_cast<uint8_t>(rng());
    }
    // Every fourth round, about seven cells in eight are reset to normal blanks.
    if (round % 4 == 0)  // sparse images: empty rows and long blank tails
      for (size_t i = 0; i < HelpScreen::kSize; i += 2)
        if (rng() % 8 != 0) s.bytes[i] = ' ', s.bytes[i + 1] = c.normalAttr();
    std::string text = kwx::helpScreenToText(s, c);
    HelpScreen back;
    HelpTextError err;
    ASSERT_TRUE(kwx::helpScreenFromText(text, c, back, &err)) << "round " << round << " line " << err.line << ": "
                                                               << err.message << "\n" << text;
    // Compares every byte, so the text form must bring back each character and attribute exactly.
    ASSERT_EQ(back.bytes, s.bytes) << "round " << round << "\n" << text;
  }
}

class InstallationFileTest : public ::testing::Test {
 protected:
  // Each test gets its own folder named from the process id and the test name. The folder is
  // removed before and after the test, so leftovers from an earlier run cannot affect results.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kwx_help_text_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_;
};

TEST_F(InstallationFileTest, ReplacesTheWholeFileKeepingItsMode) {
  std::string path = (dir_ / "KWX.OVL").string();
  // Four hundred bytes are replaced by three, so the old contents must not survive past the new
  // end.
  std::ofstream(path) << std::string(400, 'x');
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const uint8_t bytes[] = {1, 2, 3};
  std::string why;
  ASSERT_TRUE(kwx::writeInstallationFile(path, bytes, &why)) << why;
  EXPECT_EQ(read(path), std::string("\x01\x02\x03"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// Writing through a symbolic link changes the target file and keeps the link. The shared folder
// must still hold only that one file afterwards.
TEST_F(InstallationFileTest, ALinkStaysALink) {
  std::filesystem::create_directory(dir_ / "shared");
  std::ofstream(dir_ / "shared" / "KWX.OVL") << "old";
  std::filesystem::create_symlink("shared/KWX.OVL", dir_ / "KWX.OVL");
  const uint8_t bytes[] = {'n', 'e', 'w'};
  std::string why;
  ASSERT_TRUE(kwx::writeInstallationFile((dir_ / "KWX.OVL").string(), bytes, &why)) << why;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "KWX.OVL"));
  EXPECT_EQ(read((dir_ / "shared" / "KWX.OVL").string()), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "shared"), {}), 1);
}

TEST_F(InstallationFileTest, FailureLeavesTheOldFile) {
  std::string path = (dir_ / "KWXHELP.OVL").string();
  // A folder in the file's place makes the write fail. The message names the file and the folder
  // stays. A missing parent folder also fails, and nothing new appears beside the folder.
  std::filesystem::create_directory(path);  // a folder in the file's place cannot be replaced
  const uint8_t bytes[] = {1};
  std::string why;
  EXPECT_FALSE(kwx::writeInstallationFile(path, bytes, &why));
  EXPECT_NE(why.find("KWXHELP.OVL"), std::string::npos) << why;
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_FALSE(kwx::writeInstallationFile((dir_ / "missing" / "KWX.OVL").string(), bytes, &why));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

}  // namespace

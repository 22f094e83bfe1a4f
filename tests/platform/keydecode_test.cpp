/*
 * Tests decodeKey, which turns bytes read from a terminal into BIOS keys made of a character and a
 * scan code. decodeAll calls it repeatedly on one buffer, erasing the bytes each call consumed and
 * collecting the keys it produced. The parameterized suites check that sequences from several
 * terminals each give exactly one key. Further tests cover choosing the backspace byte from the
 * terminal description, waiting on incomplete sequences, several keys in one read, and bytes that
 * give no key.
 */
#include "platform/keydecode.h"

#include <gtest/gtest.h>

#include <vector>

namespace kwx {
namespace {

// The true argument says the Esc delay has passed, so an unfinished sequence is resolved instead
// of waited on.
std::vector<BiosKey> decodeAll(std::string_view bytes, const KeyDecoderOptions& opt = {}) {
  std::vector<BiosKey> out;
  std::string buf(bytes);
  while (!buf.empty()) {
    DecodedKey d = decodeKey(buf, true, opt);
    // A call that consumes nothing ends the loop, so a decoder that stops making progress cannot
    // spin forever.
    if (d.consumed == 0) break;
    // Bytes can be consumed without giving a key; they are dropped and decoding goes on.
    if (d.key) out.push_back(*d.key);
    buf.erase(0, d.consumed);
  }
  return out;
}

// what names the case, becomes the test name and is printed on failure; bytes and key are the
// input and the expected BIOS key.
struct SeqCase {
  const char* what;
  const char* bytes;
  BiosKey key;
};

class TerminalSequences : public ::testing::TestWithParam<SeqCase> {};

TEST_P(TerminalSequences, DecodeToBiosKey) {
  const SeqCase& c = GetParam();
  auto keys = decodeAll(c.bytes);
  // ASSERT keeps keys[0] from being read out of an empty vector; a count above one means the
  // sequence was split into several keys.
  ASSERT_EQ(keys.size(), 1u) << c.what;
  EXPECT_EQ(keys[0].ch, c.key.ch) << c.what;
  EXPECT_EQ(keys[0].scan, c.key.scan) << c.what;
}

// Byte sequences as xterm and the linux console send them.
INSTANTIATE_TEST_SUITE_P(
    XtermAndLinux, TerminalSequences,
    ::testing::Values(
        SeqCase{"xterm F1", "\x1bOP", {0, 0x3B}}, SeqCase{"xterm F2", "\x1bOQ", {0, 0x3C}},
        SeqCase{"xterm F3", "\x1bOR", {0, 0x3D}}, SeqCase{"xterm F4", "\x1bOS", {0, 0x3E}},
        SeqCase{"F5", "\x1b[15~", {0, 0x3F}}, SeqCase{"F6", "\x1b[17~", {0, 0x40}},
        SeqCase{"F7", "\x1b[18~", {0, 0x41}}, SeqCase{"F8", "\x1b[19~", {0, 0x42}},
        SeqCase{"F9", "\x1b[20~", {0, 0x43}}, SeqCase{"F10", "\x1b[21~", {0, 0x44}},
        SeqCase{"linux F1", "\x1b[[A", {0, 0x3B}}, SeqCase{"linux F2", "\x1b[[B", {0, 0x3C}},
        SeqCase{"linux F3", "\x1b[[C", {0, 0x3D}}, SeqCase{"linux F4", "\x1b[[D", {0, 0x3E}},
        SeqCase{"linux F5", "\x1b[[E", {0, 0x3F}}, SeqCase{"vt220 F1", "\x1b[11~", {0, 0x3B}},
        SeqCase{"up", "\x1b[A", {0, 0x48}}, SeqCase{"down", "\x1b[B", {0, 0x50}},
        SeqCase{"right", "\x1b[C", {0, 0x4D}}, SeqCase{"left", "\x1b[D", {0, 0x4B}},
        SeqCase{"app up", "\x1bOA", {0, 0x48}}, SeqCase{"app left", "\x1bOD", {0, 0x4B}},
        SeqCase{"xterm home", "\x1b[H", {0, 0x47}}, SeqCase{"xterm end", "\x1b[F", {0, 0x4F}},
        SeqCase{"app home", "\x1bOH", {0, 0x47}}, SeqCase{"app end", "\x1bOF", {0, 0x4F}},
        SeqCase{"linux home", "\x1b[1~", {0, 0x47}}, SeqCase{"linux end", "\x1b[4~", {0, 0x4F}},
        SeqCase{"pgup", "\x1b[5~", {0, 0x49}}, SeqCase{"pgdn", "\x1b[6~", {0, 0x51}},
        SeqCase{"ins", "\x1b[2~", {0, 0x52}}, SeqCase{"del", "\x1b[3~", {0, 0x53}},
        SeqCase{"ctrl left", "\x1b[1;5D", {0, 0x73}}, SeqCase{"ctrl right", "\x1b[1;5C", {0, 0x74}},
        SeqCase{"rxvt ctrl left", "\x1bOd", {0, 0x73}}, SeqCase{"shift tab", "\x1b[Z", {0, 0x0F}},
        SeqCase{"shift F1", "\x1b[1;2P", {0, 0x54}}, SeqCase{"ctrl F5", "\x1b[15;5~", {0, 0x62}},
        SeqCase{"backspace", "\x7f", {0x08, 0x0E}}, SeqCase{"ctrl backspace", "\x08", {0x7F, 0x0E}},
        SeqCase{"tab", "\t", {0x09, 0x0F}}, SeqCase{"enter", "\r", {0x0D, 0x1C}},
        SeqCase{"esc alone", "\x1b", {0x1B, 0x01}}, SeqCase{"ctrl A", "\x01", {0x01, 0x1E}},
        SeqCase{"ctrl P", "\x10", {0x10, 0x19}}, SeqCase{"ctrl Z", "\x1a", {0x1A, 0x2C}},
        SeqCase{"alt X", "\x1bx", {0, 0x2D}}, SeqCase{"letter", "T", {'T', 0x14}},
        SeqCase{"utf8 e acute", "\xc3\xa9", {0x82, 0}}, SeqCase{"utf8 box", "\xe2\x95\x94", {0xC9, 0}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "xterm F1" becomes
      // "xterm_F1".
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// What tmux and PuTTY's default mode send besides the common sequences, and the several
// forms of Home, End and the keypad.
INSTANTIATE_TEST_SUITE_P(
    TmuxPuttyKeypad, TerminalSequences,
    ::testing::Values(
        SeqCase{"putty home", "\x1b[1~", {0, 0x47}}, SeqCase{"putty end", "\x1b[4~", {0, 0x4F}},
        SeqCase{"rxvt home", "\x1b[7~", {0, 0x47}}, SeqCase{"rxvt end", "\x1b[8~", {0, 0x4F}},
        SeqCase{"putty F1", "\x1b[11~", {0, 0x3B}}, SeqCase{"putty F4", "\x1b[14~", {0, 0x3E}},
        SeqCase{"tmux F1", "\x1bOP", {0, 0x3B}}, SeqCase{"xterm ctrl home", "\x1b[1;5H", {0, 0x77}},
        SeqCase{"xterm shift delete", "\x1b[3;2~", {0, 0x53}}, SeqCase{"delete", "\x1b[3~", {0, 0x53}},
        SeqCase{"keypad 0", "\x1bOp", {'0', 0x52}}, SeqCase{"keypad 1", "\x1bOq", {'1', 0x4F}},
        SeqCase{"keypad 5", "\x1bOu", {'5', 0x4C}}, SeqCase{"keypad 9", "\x1bOy", {'9', 0x49}},
        SeqCase{"keypad point", "\x1bOn", {'.', 0x53}}, SeqCase{"keypad plus", "\x1bOk", {'+', 0x4E}},
        SeqCase{"keypad minus", "\x1bOm", {'-', 0x4A}}, SeqCase{"keypad times", "\x1bOj", {'*', 0x37}},
        SeqCase{"keypad divide", "\x1bOo", {'/', 0x35}}, SeqCase{"keypad enter", "\x1bOM", {0x0D, 0x1C}},
        SeqCase{"keypad home numlock off", "\x1b[H", {0, 0x47}}),
    [](const auto& info) {
      // Same naming rule as the first suite; the suite's own prefix keeps names distinct from
      // those there.
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// backspaceSendsCtrlH takes the terminal's backspace string and the terminal name. It is true only
// for "\b" on a terminal other than screen and tmux, and false when the string is null.
TEST(KeyDecoder, BackspaceByteFollowsTheTerminalDescription) {
  EXPECT_FALSE(backspaceSendsCtrlH("\x7f", "xterm-256color"));
  EXPECT_FALSE(backspaceSendsCtrlH("\x7f", "linux"));
  EXPECT_TRUE(backspaceSendsCtrlH("\b", "vt100"));
  EXPECT_FALSE(backspaceSendsCtrlH(nullptr, "dumb"));
  // tmux and screen say ^H but pass on the DEL of the outer terminal.
  EXPECT_FALSE(backspaceSendsCtrlH("\b", "screen-256color"));
  EXPECT_FALSE(backspaceSendsCtrlH("\b", "tmux-256color"));
}

// With the delay not yet passed, each prefix, including half a UTF-8 character, consumes 0 bytes
// so the caller waits for more.
TEST(KeyDecoder, IncompleteSequencesWaitForMoreBytes) {
  for (const char* partial : {"\x1b", "\x1b[", "\x1b[1", "\x1b[1;5", "\x1bO", "\x1b[[", "\xe2\x95"}) {
    EXPECT_EQ(decodeKey(partial, false).consumed, 0u) << partial;
  }
  // Once the Esc delay has passed, a lone Esc is the key itself and the rest reads on.
  DecodedKey d = decodeKey("\x1b[", true);
  EXPECT_EQ(d.consumed, 1u);
  EXPECT_EQ(d.key, keys::kEsc);
}

TEST(KeyDecoder, SeveralKeysInOneRead) {
  // The bytes are "a", the up arrow, two Esc bytes and Enter. An Esc followed by another Esc is
  // not read as Alt plus Esc.
  auto keys = decodeAll("a\x1b[A\x1b\x1b\r");
  ASSERT_EQ(keys.size(), 5u);  // two Esc presses are two keys
  EXPECT_EQ(keys[0].ch, 'a');
  EXPECT_EQ(keys[1], keys::extended(scan::kUp));
  EXPECT_EQ(keys[2], keys::kEsc);
  EXPECT_EQ(keys[3], keys::kEsc);
  EXPECT_EQ(keys[4], keys::kEnter);
}

// With the option set, the two bytes trade places compared to the defaults in the table, where
// "\x7f" is backspace and "\x08" is ctrl backspace.
TEST(KeyDecoder, TerminalWhoseBackspaceSendsCtrlH) {
  KeyDecoderOptions opt;
  opt.backspaceIsCtrlH = true;
  EXPECT_EQ(decodeAll("\x08", opt)[0], keys::kBackspace);
  EXPECT_EQ(decodeAll("\x7f", opt)[0], keys::kCtrlBackspace);
}

// An unknown tilde number, an unknown final letter, a lone high byte and a NUL all yield no key.
TEST(KeyDecoder, UnknownSequencesAndGarbageGiveNoKey) {
  EXPECT_TRUE(decodeAll("\x1b[99~").empty());
  EXPECT_TRUE(decodeAll("\x1b[E").empty());
  EXPECT_TRUE(decodeAll("\xff").empty());
  EXPECT_TRUE(decodeAll(std::string_view("\0", 1)).empty());
}

}  // namespace
}  // namespace kwx

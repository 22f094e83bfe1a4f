// Keys as text for tests: characters type themselves; names in angle brackets are
// special keys (<Enter> <Esc> <Left> <F5> <^D> ...).
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keydecode.h"

namespace kwxtest {

// Walks the text one byte at a time: a plain byte becomes one key through keyForByte, and each '<'
// opens a name that runs to the next '>' and becomes a single key. For example, "a<Enter>b" gives
// three keys.
inline std::vector<kwx::BiosKey> keysOf(std::string_view text) {
  using namespace kwx;
  // Static, so the map is built once and shared by every call. It covers only the names that the ^
  // and F forms below do not handle.
  static const std::map<std::string, BiosKey> named = {
      {"Enter", keys::kEnter},
      {"Esc", keys::kEsc},
      {"Tab", keys::kTab},
      {"BackTab", keys::kBackTab},
      {"Bksp", keys::kBackspace},
      {"CtrlBksp", keys::kCtrlBackspace},
      {"Left", keys::extended(scan::kLeft)},
      {"Right", keys::extended(scan::kRight)},
      {"Up", keys::extended(scan::kUp)},
      {"Down", keys::extended(scan::kDown)},
      {"Home", keys::extended(scan::kHome)},
      {"End", keys::extended(scan::kEnd)},
      {"PgUp", keys::extended(scan::kPgUp)},
      {"PgDn", keys::extended(scan::kPgDn)},
      {"Ins", keys::extended(scan::kIns)},
      {"Del", keys::extended(scan::kDel)},
      {"CtrlLeft", keys::extended(scan::kCtrlLeft)},
      {"CtrlRight", keys::extended(scan::kCtrlRight)},
  };
  std::vector<BiosKey> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') {
      out.push_back(keyForByte(static_cast<uint8_t>(text[i])));
      continue;
    }
    size_t close = text.find('>', i);
    std::string name(text.substr(i + 1, close - i - 1));
    // Moving i onto the '>' lets the loop's ++i resume at the byte after the name.
    i = close;
    if (name.size() == 2 && name[0] == '^') {
      // A capital letter gives its control byte: for <^D>, 'D' - 'A' + 1 = 4. Only 'A' to 'Z' give
      // codes 1 to 26.
      out.push_back(keyForByte(static_cast<uint8_t>(name[1] - 'A' + 1)));
    } else if (name[0] == 'F' && name.size() <= 3 && std::isdigit(static_cast<unsigned char>(name[1]))) {
      // An 'F' followed by one or two digits, such as <F10>, takes the number std::stoi("10") =
      // 10. Longer names fall through to the map.
      out.push_back(keys::function(std::stoi(name.substr(1))));
    } else {
      auto it = named.find(name);
      // An unknown name records a test failure but adds no key, so the rest of the script still
      // runs.
      if (it == named.end()) ADD_FAILURE() << "unknown key " << name;
      else out.push_back(it->second);
    }
  }
  return out;
}

}  // namespace kwxtest

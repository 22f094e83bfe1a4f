// The entry editor on the fields of the running program: the text image of a stored
// value, and the store of a finished text through the value layer.
#include <algorithm>

#include "screen/host.h"
#include "values/datetime.h"
#include "values/decimal.h"

namespace kwx {

namespace {

// The digits of a text, blanks read as zeros, for comparing a typed date or time with the
// one it converts to.
std::string asDigits(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), ' ', '0');
  return s;
}

}  // namespace

CurrentField ProgramFieldEntry::fieldOf(const EntryField& e) {
  CurrentField f = host_.values().view(e.fieldNumber);
  f.address = e.address;
  return f;
}

std::string ProgramFieldEntry::entryImage(const EntryField& e) {
  CurrentField f = fieldOf(e);
  if (f.type == 'N')
    return numberToText(host_.values().storage(f), f.length(), f.decimals, decimalPoint_);
  return host_.values().displayText(f);
}

std::optional<std::string> ProgramFieldEntry::storeEntry(const EntryField& e, std::string_view text) {
  CurrentField f = fieldOf(e);
  uint8_t order = host_.values().config().dateOrder;
  switch (f.type) {
    case 'N': {
      std::span<uint8_t> bytes = host_.values().storage(f);
      textToNumber(text, bytes, f.length(), f.decimals, decimalPoint_);
      return formatNumber(bytes, f.length(), f.decimals, f.descriptor.editFlags, host_.values().config().number);
    }
    case 'D':
    case 'S': {
      int length = f.type == 'D' ? 10 : 8;
      uint32_t day = textToDayNumber(text, order, f.type == 'S');
      std::string back = dayNumberToText(day, length, order);
      // A date the operator typed that does not exist is refused, not moved to another day.
      if (day != 0 && asDigits(back) != asDigits(text.substr(0, static_cast<size_t>(length)))) return std::nullopt;
      writeDateBytes(host_.values().storage(f), day);
      return back;
    }
    case 'T': {
      uint32_t seconds = textToSeconds(text);
      std::string back = secondsToText(seconds);
      if (seconds >= 24 * 3600 || asDigits(back) != asDigits(text.substr(0, 8))) return std::nullopt;
      writeTimeBytes(host_.values().storage(f), seconds);
      return back;
    }
    case 'R': return std::string(text);
    default: {
      std::span<uint8_t> bytes = host_.values().storage(f);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
      return std::string(text);
    }
  }
}

void ProgramFieldEntry::showHelpScreen() {
  ScreenSettings s = host_.settings();
  showHelpImage(host_.video(), host_.screens(), host_.helpImage(), s.normal, s.high, s.reverse);
}


}  // namespace kwx

/*
 * Edits one field on screen from the keyboard. runEntry builds an Editor, whose setUp derives the
 * field's kind, edit-text length, point position and allowed characters; run shows the stored
 * image through start, then reads keys, sending plain characters to typeCharacter and special keys
 * to specialKey until one of them returns an outcome. Special keys consult the trap table before
 * their own action, and every ending except Esc and a gosub goes through finish, which hands the
 * text to EntryHost::storeEntry and redraws what it returns. runPrompt drives the same editor for
 * internal prompts with a TextEntryHost that keeps the text in a string.
 */
#include "screen/entry.h"

#include <algorithm>

namespace kwx {
namespace {

// setUp assigns N to codes 1 to 10 and 0x0E, D to 0x0C, T to 0x0D, S to 0x0F and A to every other
// code.
enum class Ty { A, N, D, S, T };

// Slots a special key consults after slot 33, in order; 0 for none.
struct KeySlots {
  int first = 0;
  int second = 0;
  // Set for keys with no action of their own beyond a trap; when no trap is taken they are
  // refused.
  bool trapOnly = false;
};

// Backspace and Del share a slot; F5 and F6 consult their own slot and then F9's, F7 and F8
// likewise. Keys not listed, such as Enter, Ctrl-U and Ctrl-R, get no slots and skip the trap
// table altogether.
KeySlots slotsOf(uint8_t key) {
  using namespace keynum;
  switch (key) {
    case kDown: return {trap::kDown};
    case kUp: return {trap::kUp};
    case kRight: return {trap::kRight};
    case kLeft: return {trap::kLeft};
    case kCtrlRight: return {trap::kCtrlRight};
    case kCtrlLeft: return {trap::kCtrlLeft};
    case kIns: return {trap::kIns};
    case kBackspace:
    case kDel: return {trap::kDel};
    case kCtrlD: return {trap::kCtrlD};
    case kF1: return {trap::kHelp};
    case kF5:
    case kF6: return {trap::kF5F6, trap::kF9};
    case kF9: return {trap::kF9};
    case kF7:
    case kF8: return {trap::kF7F8, trap::kF9};
    case kEsc: return {trap::kEscEntry};
    case kF10: return {trap::kF10, 0, true};
    case kF4: return {trap::kF4, 0, true};
    case kF3: return {trap::kF3, 0, true};
    case kF2: return {trap::kF2, 0, true};
    case kCtrlY: return {trap::kCtrlY, 0, true};
    case kCtrlZ: return {trap::kCtrlZ, 0, true};
    case kCtrlT: return {trap::kCtrlT, 0, true};
    case kHome: return {trap::kHome, 0, true};
    case kEnd: return {trap::kEnd, 0, true};
    case kPgUp: return {trap::kPgUp, 0, true};
    case kPgDn: return {trap::kPgDn, 0, true};
    case kTab: return {trap::kTab, 0, true};
    case kBackTab: return {trap::kBackTab, 0, true};
    default: return {};
  }
}

// Keeps references to the video, trap table, host, settings and options, which must outlive it;
// the field descriptor is copied.
class Editor {
 public:
  Editor(Video& video, TrapTable& traps, EntryHost& host, const EntrySettings& settings, const EntryField& field,
         const EntryOptions& options)
      : video_(video), traps_(traps), host_(host), settings_(settings), field_(field), opt_(options) {
    setUp();
  }

  EntryOutcome run() {
    start(false);
    for (;;) {
      place(pos_);
      KeyCode k = readKey(video_.console());
      std::optional<EntryOutcome> out;
      // Byte 0x7F is handled as the Del key rather than typed.
      if (!k.special && k.code != 0x7F) {
        out = typeCharacter(k.code);
      } else {
        out = specialKey(k.special ? k.code : keynum::kDel);
      }
      if (out) return *out;
    }
  }

 private:
  // --- layout ---------------------------------------------------------------------------
  void setUp() {
    uint8_t code = field_.typeCode;
    length_ = field_.length;
    if (code >= 1 && code <= 10) {
      type_ = Ty::N;
      decimals_ = std::min<int>(code - 1, length_);
    } else if (code == 0x0E) {
      type_ = Ty::N;
      length_ = 8;
      decimals_ = 0;
    } else if (code == 0x0C) {
      type_ = Ty::D;
    } else if (code == 0x0D) {
      type_ = Ty::T;
    } else if (code == 0x0F) {
      type_ = Ty::S;
    } else {
      type_ = Ty::A;
    }
    // A zero length is taken as 1.
    if (length_ == 0) length_ = 1;
    switch (type_) {
      case Ty::A: textLength_ = length_; break;
      case Ty::N: textLength_ = length_ + (decimals_ > 0 ? 1 : 0); break;
      case Ty::D: textLength_ = 10; break;
      case Ty::S:
      case Ty::T: textLength_ = 8; break;
    }
    integerDigits_ = length_ - decimals_;
    point_ = integerDigits_;
    VideoState& s = video_.state();
    startColumn_ = field_.column ? field_.column : s.column;
    startRow_ = field_.row ? field_.row : s.row;
    if (startColumn_ < 1) startColumn_ = 1;
    if (startRow_ < 1) startRow_ = 1;
    if (type_ == Ty::A) {
      end_ = length_ - 1;
    } else {
      // A number without decimals has its point at index length, one past the digits, where typing
      // works calculator-style; end_ is kept within the screen's width.
      end_ = (type_ == Ty::N && decimals_ == 0) ? length_ : textLength_ - 1;
      end_ = std::min(end_, s.screenWidth - startColumn_);
    }

    if (opt_.allowed) {
      // Trailing spaces and control characters are cut from the list; a list left empty falls back
      // to the defaults below.
      std::string list = *opt_.allowed;
      while (!list.empty() && static_cast<uint8_t>(list.back()) <= ' ') list.pop_back();
      if (!list.empty()) allowed_ = list;
    }
    if (!allowed_) {
      // Numbers default to minus, the decimal point and digits; dates, times and S fields to space
      // and digits; A fields accept anything.
      if (type_ == Ty::N) allowed_ = std::string("-") + settings_.decimalPoint + "0123456789";
      else if (type_ != Ty::A) allowed_ = " 0123456789";
    }
  }

  char separator() const { return type_ == Ty::T ? ':' : '/'; }
  // An A field is past its end when the cursor reaches length; other kinds when it passes end_.
  bool passedEnd() const { return type_ == Ty::A ? pos_ >= length_ : pos_ > end_; }
  bool highlight() const { return !opt_.noHighlight; }

  // Puts the cursor on character i of the field; an A field follows the writer's wrap.
  void place(int i) {
    VideoState& s = video_.state();
    int col = startColumn_, row = startRow_;
    if (type_ == Ty::A) {
      for (int k = 0;; ++k) {
        // Before each step the column is checked against the window's right edge; outside
        // full-screen mode with a wrap column set it jumps to that column on the next row,
        // otherwise the field runs on in one line.
        if (!s.fullScreen() && s.wrapColumn != 0 && s.windowLeft + col - 1 > s.windowRight) {
          col = s.wrapColumn;
          ++row;
        }
        if (k >= i) break;
        ++col;
      }
    } else {
      col += i;
    }
    video_.setCursor(col, row);
  }

  // The edit text from the start column; a secret field shows its typed characters as "?".
  void redisplay() {
    place(0);
    if (opt_.secret) {
      for (char c : text_) video_.putFieldChar(c == ' ' ? ' ' : '?', highlight());
    } else {
      video_.putFieldText(reinterpret_cast<const uint8_t*>(text_.data()), text_.size(), highlight(), false);
    }
  }

  // Redraws only cell i, masked for a secret field.
  void echo(int i) {
    place(i);
    uint8_t c = static_cast<uint8_t>(text_[static_cast<size_t>(i)]);
    video_.putFieldChar(opt_.secret && c != ' ' ? '?' : c, highlight());
  }

  // --- starting -------------------------------------------------------------------------
  void start(bool blank) {
    text_.assign(static_cast<size_t>(textLength_), ' ');
    if (!blank && !opt_.secret) {
      std::string image = host_.entryImage(field_);
      // NUL bytes of the image become spaces.
      for (size_t i = 0; i < text_.size() && i < image.size(); ++i) text_[i] = image[i] == '\0' ? ' ' : image[i];
    }
    // A non-blank image puts the cursor on its first non-blank cell; a blank one gets its template
    // instead: the point for numbers, separators at indexes 2 and 5 for dates and times, with the
    // cursor on the point of a number.
    size_t first = text_.find_first_not_of(' ');
    if (first != std::string::npos) {
      place(0);
      video_.putFieldText(reinterpret_cast<const uint8_t*>(text_.data()), text_.size(), highlight(), opt_.secret);
      pos_ = static_cast<int>(first);
    } else {
      if (type_ == Ty::N && decimals_ > 0) text_[static_cast<size_t>(point_)] = settings_.decimalPoint;
      if (type_ == Ty::D || type_ == Ty::S || type_ == Ty::T) {
        text_[2] = separator();
        text_[5] = separator();
      }
      place(0);
      video_.putFieldText(reinterpret_cast<const uint8_t*>(text_.data()), text_.size(), highlight(), opt_.secret);
      pos_ = type_ == Ty::N ? point_ : 0;
    }
    if (field_.editFlags != 0 && type_ == Ty::N) {
      // Credit is tested before leading minus, so room after the field is two cells for credit,
      // none for leading minus alone and one otherwise.
      int count = (field_.editFlags & kCredit) ? 2 : (field_.editFlags & kLeadingMinus) ? 0 : 1;
      video_.setCursor(startColumn_ + textLength_, startRow_);
      for (int i = 0; i < count; ++i) video_.putScreenChar(' ');
    }
  }

  // Edit format flag bits the start clears room for.
  static constexpr uint8_t kLeadingMinus = 0x08;
  static constexpr uint8_t kCredit = 0x40;

  // --- typing ---------------------------------------------------------------------------
  std::optional<EntryOutcome> typeCharacter(uint8_t c) {
    if (passedEnd()) return refuse();
    if (opt_.upperCase && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (allowed_ && allowed_->find(static_cast<char>(c)) == std::string::npos) return refuse();
    size_t at = static_cast<size_t>(pos_);
    switch (type_) {
      case Ty::A:
        text_[at] = static_cast<char>(c);
        echo(pos_);
        ++pos_;
        break;
      case Ty::D:
      case Ty::S:
      case Ty::T:
        text_[at] = static_cast<char>(c);
        echo(pos_);
        ++pos_;
        // After the second digit of a date, the separator at index 2 is redrawn and skipped, so
        // the cursor lands on index 3.
        if (pos_ < textLength_ && text_[static_cast<size_t>(pos_)] == separator()) {
          echo(pos_);
          ++pos_;
        }
        break;
      case Ty::N: return typeNumber(c);
    }
    // With auto-exit the field finishes as soon as its last cell is filled.
    if (opt_.autoExit && passedEnd()) return finish(EntryOutcome::Kind::Finished, false);
    return std::nullopt;
  }

  std::optional<EntryOutcome> typeNumber(uint8_t c) {
    char ch = static_cast<char>(c);
    if (ch == '-') {
      // The minus goes just left of the first integer character, so "  12.50" becomes " -12.50",
      // or just before the point when the integer part is blank; it is refused for an even length
      // or a used first cell, and a second minus changes nothing.
      if (length_ % 2 == 0 || text_[0] != ' ') return refuse();
      std::string_view integer(text_.data(), static_cast<size_t>(point_));
      if (integer.find('-') == std::string_view::npos) {
        size_t first = integer.find_first_not_of(' ');
        size_t at = first == std::string_view::npos ? static_cast<size_t>(point_) - 1 : first - 1;
        text_[at] = '-';
      }
      redisplay();
      return std::nullopt;
    }
    // On the point cell, the point or a space moves into the decimals; a digit shifts the integer
    // part left, so "    .  " then 1 then 2 gives "  12.  ", refused once the first cell is used.
    if (pos_ == point_) {
      if (ch == settings_.decimalPoint || ch == ' ') {
        if (decimals_ == 0) return refuse();
        ++pos_;
        return std::nullopt;
      }
      if (point_ == 0 || text_[0] != ' ') return refuse();
      // Calculator style: the integer part moves left and the digit enters at its end.
      text_.erase(0, 1);
      text_.insert(static_cast<size_t>(point_) - 1, 1, ch);
      redisplay();
      if (opt_.autoExit && text_[0] != ' ') return finish(EntryOutcome::Kind::Finished, false);
      return std::nullopt;
    }
    // Past the point a digit overwrites the cell under the cursor and the point itself is refused.
    if (ch == settings_.decimalPoint) return refuse();
    text_[static_cast<size_t>(pos_)] = ch;
    echo(pos_);
    ++pos_;
    if (opt_.autoExit && passedEnd()) return finish(EntryOutcome::Kind::Finished, false);
    return std::nullopt;
  }

  std::optional<EntryOutcome> refuse() {
    video_.beep();
    return std::nullopt;
  }

  // --- special keys ---------------------------------------------------------------------
  std::optional<EntryOutcome> specialKey(uint8_t key) {
    KeySlots slots = slotsOf(key);
    if (slots.first != 0) {
      const TrapSlot& any = traps_.slot(trap::kAnySpecial);
      if (any.line == TrapSlot::kDisabled) return refuse();
      if (any.holdsLine()) return takeTrap(any);
      if (!opt_.internal && key == keynum::kUp && opt_.upLine != 0)
        return finish(EntryOutcome::Kind::Jump, false, opt_.upLine);
      if (!opt_.internal && key == keynum::kF1 && opt_.helpLine != 0) return gosub(opt_.helpLine);
      // Internal entries ignore every trap but those of Esc.
      if (!opt_.internal || key == keynum::kEsc) {
        for (int n : {slots.first, slots.second}) {
          if (n == 0) continue;
          const TrapSlot& s = traps_.slot(n);
          if (s.line == TrapSlot::kDisabled) return refuse();
          if (s.holdsLine()) return takeTrap(s);
        }
      }
      if (slots.trapOnly) return refuse();
    }
    using namespace keynum;
    switch (key) {
      case kEnter:
        // A one-character field with an allowed list refuses Enter while its cell holds a
        // character not in the list, such as the blank it starts with.
        if (field_.length == 1 && allowed_ && !passedEnd() && allowed_->find(text_[0]) == std::string::npos)
          return refuse();
        return finish(EntryOutcome::Kind::Finished, true);
      case kDown: return finish(EntryOutcome::Kind::Finished, false);
      case kUp:
        if (opt_.internal) return refuse();
        return finish(EntryOutcome::Kind::PreviousEnter, false);
      case kRight: return moveRight();
      case kLeft: return moveLeft();
      case kCtrlRight: return wordRight();
      case kCtrlLeft: return wordLeft();
      case kIns: return insert();
      case kBackspace:
      case kDel: return deleteLeft();
      case kCtrlD: return deleteAtCursor();
      // Ctrl-U restarts from a blank field and Ctrl-R from the stored value, throwing away what
      // was typed.
      case kCtrlU: start(true); return std::nullopt;
      case kCtrlR: start(false); return std::nullopt;
      case kF1:
        if (opt_.internal) return refuse();
        host_.showHelpScreen();
        start(false);
        return std::nullopt;
      case kF5: return lookup('B');
      case kF6: return lookup('E');
      case kF9: return lookup('G');
      case kF8: return lookup('N');
      case kF7: return lookup('P');
      // Esc returns without storing the text or touching the any-special slot.
      case kEsc: {
        EntryOutcome o;
        o.kind = EntryOutcome::Kind::Escape;
        return o;
      }
      default: return refuse();
    }
  }

  // A gosub leaves without storing; a jump stores first, and a store that fails keeps the cursor
  // in the field.
  std::optional<EntryOutcome> takeTrap(const TrapSlot& s) {
    if (s.gosub) return gosub(s.line);
    return finish(EntryOutcome::Kind::Jump, false, s.line);
  }

  static std::optional<EntryOutcome> gosub(uint16_t line) {
    EntryOutcome o;
    o.kind = EntryOutcome::Kind::Gosub;
    o.line = line;
    return o;
  }

  // The letter is set only when the store succeeds; internal prompts refuse lookups.
  std::optional<EntryOutcome> lookup(uint8_t letter) {
    if (opt_.internal) return refuse();
    std::optional<EntryOutcome> o = finish(EntryOutcome::Kind::Lookup, false);
    if (o) o->letter = letter;
    return o;
  }

  // --- movement and editing -------------------------------------------------------------
  bool isSeparator(int i) const {
    return (type_ == Ty::D || type_ == Ty::S || type_ == Ty::T) && i >= 0 && i < textLength_ &&
           text_[static_cast<size_t>(i)] == separator();
  }

  // An A field refuses at its last cell, and also when the next cell would lie past the window's
  // right edge with no wrap column; place sets the column read here.
  std::optional<EntryOutcome> moveRight() {
    if (type_ == Ty::A) {
      if (pos_ >= length_ - 1) return refuse();
      VideoState& s = video_.state();
      place(pos_ + 1);
      if (!s.fullScreen() && s.wrapColumn == 0 && s.windowLeft + s.column - 1 > s.windowRight) return refuse();
      ++pos_;
      return std::nullopt;
    }
    if (pos_ >= end_) return refuse();
    ++pos_;
    // A separator is stepped over unless it is the last position.
    if (isSeparator(pos_) && pos_ < end_) ++pos_;
    return std::nullopt;
  }

  std::optional<EntryOutcome> moveLeft() {
    if (pos_ <= 0) return refuse();
    // A number refuses to move onto a blank, keeping the cursor out of unused leading cells.
    if (type_ == Ty::N && text_[static_cast<size_t>(pos_) - 1] == ' ') return refuse();
    --pos_;
    if (isSeparator(pos_) && pos_ > 0) --pos_;
    return std::nullopt;
  }

  // Moves to the end of the current word, then over the spaces after it, stopping at the last
  // cell.
  std::optional<EntryOutcome> wordRight() {
    if (type_ != Ty::A) return refuse();
    int last = length_ - 1;
    while (pos_ < last && text_[static_cast<size_t>(pos_)] != ' ') ++pos_;
    while (pos_ < last && text_[static_cast<size_t>(pos_)] == ' ') ++pos_;
    return std::nullopt;
  }

  std::optional<EntryOutcome> wordLeft() {
    if (type_ != Ty::A) return refuse();
    while (pos_ > 0 && text_[static_cast<size_t>(pos_) - 1] != ' ') --pos_;
    while (pos_ > 0 && text_[static_cast<size_t>(pos_) - 1] == ' ') --pos_;
    return std::nullopt;
  }

  // In A fields the rest of the text shifts right and the last character drops off. Left of a
  // number's point the cells up to the cursor shift left and a 0 enters at the cursor: "  12.50"
  // with the cursor on 1 becomes " 102.50". On the point nothing changes.
  std::optional<EntryOutcome> insert() {
    size_t at = static_cast<size_t>(pos_);
    switch (type_) {
      case Ty::A:
        if (pos_ >= length_) return refuse();
        text_.insert(at, 1, ' ');
        text_.pop_back();
        break;
      case Ty::N:
        if (pos_ < point_) {
          text_.erase(0, 1);
          text_.insert(at, 1, '0');
        } else if (pos_ > point_) {
          if (pos_ >= textLength_) return refuse();
          text_.insert(at, 1, '0');
          text_.pop_back();
        } else {
          return std::nullopt;
        }
        break;
      default: return refuse();
    }
    redisplay();
    return std::nullopt;
  }

  std::optional<EntryOutcome> deleteLeft() {
    switch (type_) {
      case Ty::A:
        if (pos_ <= 0) return refuse();
        text_.erase(static_cast<size_t>(pos_) - 1, 1);
        text_.push_back(' ');
        --pos_;
        break;
      case Ty::N:
        if (pos_ > point_) {
          // Right after the point there is nothing in the decimals to delete; further right the
          // decimals close up and a blank enters at the end.
          if (pos_ == point_ + 1) return refuse();
          text_.erase(static_cast<size_t>(pos_) - 1, 1);
          text_.push_back(' ');
          --pos_;
        } else {
          if (pos_ <= 0) return refuse();
          // The integer part closes up from the left.
          text_.erase(static_cast<size_t>(pos_) - 1, 1);
          text_.insert(0, 1, ' ');
        }
        break;
      default: return refuse();
    }
    redisplay();
    return std::nullopt;
  }

  std::optional<EntryOutcome> deleteAtCursor() {
    switch (type_) {
      case Ty::A:
        if (pos_ >= length_) return refuse();
        text_.erase(static_cast<size_t>(pos_), 1);
        text_.push_back(' ');
        break;
      case Ty::N:
        // Left of the point the character under the cursor goes and a blank enters at the left;
        // right of it the decimals close up.
        if (pos_ < point_) {
          text_.erase(static_cast<size_t>(pos_), 1);
          text_.insert(0, 1, ' ');
        } else if (pos_ > point_) {
          if (pos_ >= textLength_) return refuse();
          text_.erase(static_cast<size_t>(pos_), 1);
          text_.push_back(' ');
        } else {
          return std::nullopt;
        }
        break;
      default: return refuse();
    }
    redisplay();
    return std::nullopt;
  }

  // --- finishing ------------------------------------------------------------------------
  std::string finishedText() const {
    std::string t = text_;
    if (type_ == Ty::N) {
      // In a number every blank after the first non-blank becomes 0, and a blank just before the
      // point becomes 0 too: "    .5 " becomes "   0.50".
      size_t first = t.find_first_not_of(' ');
      if (first != std::string::npos)
        for (size_t i = first + 1; i < t.size(); ++i)
          if (t[i] == ' ') t[i] = '0';
      if (decimals_ > 0 && point_ > 0 && t[static_cast<size_t>(point_) - 1] == ' ')
        t[static_cast<size_t>(point_) - 1] = '0';
    } else if (type_ == Ty::T && t[0] == ' ' && t[1] == ' ') {
      t = "00:00:00";
    }
    return t;
  }

  // Stores the text and shows the result; a date or time that does not exist is refused
  // and the cursor stays in the field.
  std::optional<EntryOutcome> finish(EntryOutcome::Kind kind, bool byEnter, uint16_t line = 0) {
    std::optional<std::string> shown = host_.storeEntry(field_, finishedText());
    if (!shown) {
      // The cursor is pulled back onto the last cell so typing can go on.
      if (passedEnd()) pos_ = type_ == Ty::A ? length_ - 1 : end_;
      return refuse();
    }
    if (!opt_.secret) {
      // Highlighting stays only when both the settings and the options ask for it.
      bool keep = settings_.fieldHighlight && !opt_.noHighlight;
      showEntryText(video_, startColumn_, startRow_, *shown, keep);
    }
    traps_.set(trap::kAnySpecial, 'D', 0);
    EntryOutcome o;
    o.kind = kind;
    o.line = line;
    o.byEnter = byEnter;
    // The outcome carries the edited text, not the display text storeEntry returned.
    o.text = finishedText();
    return o;
  }

  Video& video_;
  TrapTable& traps_;
  EntryHost& host_;
  const EntrySettings& settings_;
  EntryField field_;
  const EntryOptions& opt_;

  Ty type_ = Ty::A;
  int length_ = 1;
  int decimals_ = 0;
  int integerDigits_ = 0;
  int textLength_ = 1;
  int point_ = 0;  // index of the point column in the edit text
  int end_ = 0;    // last index a typed character may take
  int startColumn_ = 1;
  int startRow_ = 1;
  std::optional<std::string> allowed_;
  std::string text_;
  int pos_ = 0;  // index of the character under the cursor
};

}  // namespace

// The image is the kept string; storeEntry takes any text and returns it unchanged as the text to
// show, so finish never refuses here.
std::string TextEntryHost::entryImage(const EntryField&) { return text_; }

std::optional<std::string> TextEntryHost::storeEntry(const EntryField&, std::string_view text) {
  text_.assign(text);
  return text_;
}

EntryOutcome runEntry(Video& video, TrapTable& traps, EntryHost& host, const EntrySettings& settings,
                      const EntryField& field, const EntryOptions& options) {
  Editor editor(video, traps, host, settings, field, options);
  return editor.run();
}

// Prompts are internal: only Esc's traps are consulted and Up, F1 and lookups are refused. Escape
// and gosub give back the initial text; every other ending gives the typed text.
PromptResult runPrompt(Video& video, TrapTable& traps, const EntrySettings& settings, const PromptRequest& request) {
  EntryField field;
  field.typeCode = request.typeCode;
  field.length = request.length;
  field.column = request.column;
  field.row = request.row;
  EntryOptions options;
  options.allowed = request.allowed;
  options.upperCase = request.upperCase;
  options.autoExit = request.autoExit;
  options.secret = request.secret;
  options.internal = true;
  TextEntryHost host(request.initial);
  PromptResult result;
  result.outcome = runEntry(video, traps, host, settings, field, options);
  result.escaped = result.outcome.kind == EntryOutcome::Kind::Escape;
  result.text = result.escaped || result.outcome.kind == EntryOutcome::Kind::Gosub ? request.initial : host.text();
  return result;
}

void showEntryText(Video& video, int column, int row, std::string_view text, bool highlight) {
  video.setCursor(column, row);
  video.putFieldText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), highlight, false);
}

void showHelpImage(Video& video, ScreenSaveArea& screens, std::span<const uint8_t> image, uint8_t normal,
                   uint8_t high, uint8_t reverse) {
  // The screen is saved into the system slot, the same slot scroll and mountScreen write, and
  // restored after any key.
  screens.save(video, ScreenSaveArea::kSystemSlot, normal, high, reverse);
  ScreenImage screen{};
  // An image shorter than the screen leaves the rest of the cells zero; a longer one is cut to the
  // screen's size.
  std::copy_n(image.begin(), std::min(image.size(), screen.size()), screen.begin());
  video.copyIn(screen);
  VideoState& s = video.state();
  s.fullScreenMode = VideoState::kFullScreenOn;
  video.setCursor(1, 25);
  for (char c : std::string_view("Press any key to continue ")) video.putScreenChar(static_cast<uint8_t>(c));
  readKey(video.console());
  screens.restore(video, ScreenSaveArea::kSystemSlot);
  s.fullScreenMode = 0;
}

}  // namespace kwx

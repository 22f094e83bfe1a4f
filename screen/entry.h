// The field entry editor: ENTER and the system's own prompts type a value into one field
// at its place on the screen through a text image of the field, edited by the field's type
// (A text, N number with fixed decimals, D and S dates, T time, R record number).
//
// The editor owns the keys, the echo and the trap decisions; the value itself moves
// through an EntryHost: the host gives the text image of the stored value and stores the
// finished text back. What the editor cannot finish by itself (a trap to program code,
// a record search, going back to the previous ENTER, Esc to the menu) it returns to its
// caller as an EntryOutcome.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "screen/keyboard.h"
#include "screen/slots.h"
#include "screen/video.h"

namespace kwx {

// The field under entry, as the descriptor describes it.
struct EntryField {
  uint8_t typeCode = 0x0B;  // 1..10 N with code - 1 decimals, 0Bh A, 0Ch D, 0Dh T, 0Eh R, 0Fh S
  uint8_t length = 1;
  uint8_t keyNumber = 0;
  uint8_t editFlags = 0;
  uint8_t column = 0;  // window-relative start; 0 takes the cursor's current column or row
  uint8_t row = 0;
  // Which field the host stores into: field number and element address for program
  // fields; unused by hosts that keep the text themselves.
  uint8_t fieldNumber = 0;
  uint16_t address = 0;
};

// The ENTER operands besides the field.
struct EntryOptions {
  std::optional<std::string> allowed;  // the list of allowed characters; none: by type
  uint16_t helpLine = 0;               // 1-based, reached by GOSUB on F1
  uint16_t upLine = 0;                 // 1-based, reached by jump on the up arrow
  bool upperCase = false;
  bool autoExit = false;
  bool secret = false;
  bool noHighlight = false;
  bool internal = false;  // the system's own prompt: traps ignored, the caller gets control back
};

// Configuration the editor follows.
struct EntrySettings {
  char decimalPoint = '.';
  bool fieldHighlight = false;  // the configuration's field highlight flag: finished fields stay reversed
};

class EntryHost {
 public:
  virtual ~EntryHost() = default;
  // The text image of the stored value: A the bytes (NUL as blank), N right-aligned
  // digits with the decimal point, D "MM/DD/YYYY", S "MM/DD/YY", T "HH:MM:SS" (in the
  // configured date order), R the current record number as 8 digits.
  virtual std::string entryImage(const EntryField& field) = 0;
  // Stores a finished text (numbers already normalised) and returns the text to show in
  // its place (numbers in their edit format). Nothing is stored and nullopt returned for a
  // date or time that does not exist, which the editor refuses.
  virtual std::optional<std::string> storeEntry(const EntryField& field, std::string_view text) = 0;
  // The help screen, shown until a key is pressed, the screen then put back.
  virtual void showHelpScreen() {}
};

// A host for the system's own prompts: the value is a text the caller holds.
class TextEntryHost : public EntryHost {
 public:
  explicit TextEntryHost(std::string initial) : text_(std::move(initial)) {}
  std::string entryImage(const EntryField& field) override;
  std::optional<std::string> storeEntry(const EntryField& field, std::string_view text) override;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct EntryOutcome {
  enum class Kind {
    Finished,       // stored and shown; byEnter tells whether the Enter key ended it
    Jump,           // a trap by jump: stored, slot 33 cleared; continue at `line`
    Gosub,          // a trap by GOSUB: not stored; call `line`, then run the ENTER again
    Lookup,         // a record key: stored; run the record search of kind `letter`
    PreviousEnter,  // up arrow without a trap: stored; go back to the previous ENTER
    Escape,         // Esc without a trap: nothing stored
  };
  Kind kind = Kind::Finished;
  uint16_t line = 0;
  uint8_t letter = 0;
  bool byEnter = false;
  std::string text;  // the finished edit text (numbers normalised) when something was stored
};

// Runs one entry of the field on the console of `video`, with the keyboard traps of
// `traps`. Returns when the entry ends or has to leave the editor.
EntryOutcome runEntry(Video& video, TrapTable& traps, EntryHost& host, const EntrySettings& settings,
                      const EntryField& field, const EntryOptions& options);

// A prompt of the system's own (internal entry): a text of `length` characters at a
// window-relative column and row, edited as a field of the given type. Traps are ignored
// except slot 33 and Esc's slot, which come back as a Jump or Gosub outcome for the caller
// to take; the up arrow, F1 and the record keys are refused.
struct PromptRequest {
  uint8_t column = 1;
  uint8_t row = 1;
  uint8_t length = 1;
  uint8_t typeCode = 0x0B;  // A; numeric prompts give their N type code
  std::string initial;      // the text image the entry starts from
  std::optional<std::string> allowed;
  bool upperCase = false;
  bool autoExit = false;
  bool secret = false;
};

struct PromptResult {
  std::string text;      // the text as the operator left it (numbers normalised)
  bool escaped = false;  // Esc ended it and no trap took the key: nothing was entered
  EntryOutcome outcome;  // Finished, or the Jump or Gosub of a trap
};

PromptResult runPrompt(Video& video, TrapTable& traps, const EntrySettings& settings, const PromptRequest& request);

// The field display of a finished entry: text at the field's place, reversed or in the
// current attribute; the normal attribute is current afterwards when reversed.
void showEntryText(Video& video, int column, int row, std::string_view text, bool highlight);

// The help screen: the screen is saved in the system slot, the 3,840-byte image shown as
// rows 1 to 24 with an empty row 25 and the prompt there, a key awaited, the screen put back.
void showHelpImage(Video& video, ScreenSaveArea& screens, std::span<const uint8_t> image, uint8_t normal,
                   uint8_t high, uint8_t reverse);

}  // namespace kwx

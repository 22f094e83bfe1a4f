// The utilities on the kwx screen: text through the console layer in the current window,
// keys from the keyboard reader, and typed answers through the internal entry.
#pragma once
#include <functional>

#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "utilities/utilities.h"

namespace kwx::utilities {

class ScreenUi : public UtilityUi {
 public:
  // `report` shows a run-time message on the error line and waits for a key; `prompt` is
  // the internal entry of the field entry editor.
  using Prompt = std::function<PromptResult(const PromptRequest&)>;
  ScreenUi(Video& video, std::function<void(std::string_view)> report, Prompt prompt)
      : video_(video), report_(std::move(report)), prompt_(std::move(prompt)) {}

  void writeAt(int column, int row, std::string_view text) override;
  void write(std::string_view text) override;
  void newLine() override;
  void backspace() override;
  void clearRow(int row) override;
  int cursorColumn() const override { return video_.state().column; }
  int cursorRow() const override { return video_.state().row; }
  uint8_t readKey() override;
  void report(std::string_view message) override { report_(message); }
  bool enterText(int column, int row, size_t width, std::string& text) override;
  bool enterNumber(int column, int row, int digits, uint32_t& value) override;
  void counter(int column, int row, uint32_t value, uint64_t done, uint64_t total) override;

 private:
  // Edits `text` in place at (column, row) as a text, or as a whole number. False: Esc.
  bool edit(int column, int row, std::string& text, bool digitsOnly);

  Video& video_;
  std::function<void(std::string_view)> report_;
  Prompt prompt_;
};

}  // namespace kwx::utilities

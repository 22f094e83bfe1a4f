// The compiler: a source program and the data dictionary in, a RunFile (".RUN"), a
// listing and, when the program holds BREAK or END, a symbol file (".SYM") out.
//
// A compile is one call of compileProgram(); all of its state lives in an object made for
// that call. The caller supplies the settings from the configuration record, the
// dictionary and location file access, and the device the listing goes to.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwx::compiler {

// Configuration values the compiler needs.
struct Settings {
  char separator = '~';     // source separator (configuration offset 289)
  char decimalPoint = '.';  // decimal point (configuration offset 255)
  bool alwaysSymbols = false;  // write the symbol file even without BREAK or END
};

// Settings from the bytes of KWX.OVL (the 290-byte configuration record). A short
// record keeps the typical values for the bytes it lacks.
Settings settingsFromConfig(std::span<const uint8_t> configRecord);

// Where the listing goes. The output layer implements it for COMPRG (screen, printer or
// disk file with its page accounting); kwxtool writes to a stream.
class Listing {
 public:
  virtual ~Listing() = default;
  virtual void put(uint8_t c) = 0;  // one code page 437 character
  virtual void endLine() = 0;       // CR LF with the device's line and page accounting
  // True when the listing is on the screen: the summary then waits as at a full page
  // (topOfForm) instead of writing the closing rule of a printed listing.
  virtual bool onScreen() const { return false; }
  virtual void topOfForm() {}
  void text(std::string_view s) {
    for (char c : s) put(static_cast<uint8_t>(c));
  }
};

constexpr size_t kDictionaryRecordSize = 43;
constexpr size_t kLocationRecordSize = 56;
using DictionaryBytes = std::array<uint8_t, kDictionaryRecordSize>;
using LocationBytes = std::array<uint8_t, kLocationRecordSize>;

// What the compiler needs from the data dictionary and the file location file.
class Dictionary {
 public:
  enum class Lookup { Found, NotFound, ReadError };
  virtual ~Dictionary() = default;
  // Opens the dictionary pair (and the location file when the caller has not); returns
  // an empty string, or the message that tells which file is missing.
  virtual std::string open() = 0;
  virtual void close() = 0;
  // Key-1 lookups by the blank-padded name (15 and 8 characters).
  virtual Lookup findField(std::string_view name15, DictionaryBytes& record) = 0;
  virtual Lookup findFile(std::string_view name8, LocationBytes& record) = 0;
};

// One error of the listing, for the places that show errors beside it (an editor's
// FILE:LINE). Line 0: an error of the whole program (a RunFile that cannot be written).
struct Diagnostic {
  unsigned line = 0;    // source line, the heading being line 1
  std::string message;  // the listing's error text, e.g. "COMMAND FORMAT ERROR"
  std::string text;     // the offending part of the line, as the listing shows it in < >
};

struct Result {
  enum class Status {
    NoErrors,      // "NO ERRORS "
    Errors,        // compiled with errors; the RunFile is marked bad
    NoSource,      // the source file could not be opened (no RunFile written)
    NoDictionary,  // the dictionary could not be opened; nothing was compiled
  };
  Status status = Status::NoErrors;
  unsigned errorCount = 0;
  std::string message;     // NoDictionary: the message to report
  std::string runFile;     // host path of the RunFile written, if any
  std::string symbolFile;  // host path of the symbol file written, if any
  // Every error once, in line order (the listing may show one in both passes).
  std::vector<Diagnostic> diagnostics;
};

// Compiles the source named sourceName (a DOS name, relative to workdir). The RunFile is
// the source name with its extension replaced by "RUN".
Result compileProgram(const std::string& workdir, std::string_view sourceName, const Settings& settings,
                      Dictionary& dictionary, Listing& listing);

// The DOS name of the RunFile for a source name: everything after the last "." of the
// file name replaced by "RUN" (".RUN" appended when the name has no extension).
std::string runFileName(std::string_view sourceName);

}  // namespace kwx::compiler

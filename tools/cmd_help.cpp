// kwxtool help: make the help screen file KWXHELP.OVL from a text file, or print it as text.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "engine/config.h"
#include "platform/dospath.h"
#include "platform/files.h"
#include "tools/command.h"

namespace {

using namespace kwx;

const char* kHelp =
    "usage: kwxtool help build TEXTFILE [--dir DIR]\n"
    "       kwxtool help show [--attrs] [--dir DIR]\n"
    "\n"
    "build  makes KWXHELP.OVL (24 rows of 80 characters and attributes) from a text file\n"
    "       (- for the standard input) of at most 24 lines of at most 80 columns, in UTF-8\n"
    "       or code page 437. Nothing is written when the text has an error; the message\n"
    "       names the line.\n"
    "show   prints KWXHELP.OVL in the same text form (UTF-8); with --attrs the attribute\n"
    "       byte of every cell follows in hexadecimal, one row of 80 per line.\n"
    "\n"
    "--dir DIR  the folder holding KWXHELP.OVL and KWX.OVL (default the current folder)\n"
    "\n"
    "Text form, as in screen layouts:\n"
    "  @@N @@H @@R   switch to the normal, high or reverse attribute (F and B are taken\n"
    "                for N and H); a switch takes no column and holds across lines\n"
    "  %%CODE        followed by one blank: the character with that decimal code (0-255)\n"
    "  @@CODE        followed by one blank: the attribute byte with that decimal value\n"
    "  tab           blanks up to the next multiple of 8 columns\n"
    "The text starts in the normal attribute; the rest of every row is blank in the normal\n"
    "attribute. The three attributes come from KWX.OVL when it is there, otherwise the\n"
    "typical values 07h, 0Fh and 70h.\n";

// Prints the reason after the command's prefix on standard error and returns the failure exit
// status.
int fail(const std::string& why) {
  std::fprintf(stderr, "kwxtool help: %s\n", why.c_str());
  return kwxtool::kExitFailure;
}

int usage(const std::string& why) { return kwxtool::usageError("help", why); }

// Reads a whole file; false when it cannot be read.
bool readAll(const std::string& path, std::string& out) {
  // "-" means standard input, read to its end. Only a stream error (bad), not reaching the end of
  // input, counts as a failure.
  if (path == "-") {
    std::stringstream ss;
    ss << std::cin.rdbuf();
    out = ss.str();
    return !std::cin.bad();
  }
  std::error_code ec;
  // A directory is refused before it is opened. The error_code form makes a failed check return
  // false instead of throwing.
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

// The configuration that kwx would start with in dir: KWX.OVL over the typical values.
bool loadConfig(const std::string& dir, ConfigRecord& config, std::string& why) {
  // Starts from the typical values, so a missing KWX.OVL is not an error. A present one overlays
  // only the n bytes it holds, which may be fewer than ConfigRecord::kSize.
  config = ConfigRecord::typical();
  std::string path = mapDosPath("KWX.OVL", dir);
  if (!fileExists(path)) return true;
  std::array<uint8_t, ConfigRecord::kSize> buf{};
  size_t n = 0;
  if (!readInstallationFile(path, buf, &n, &why)) return false;
  config.overlay(std::span<const uint8_t>(buf.data(), n));
  return true;
}

// Every step that can fail (reading the text, loading the configuration, converting) comes before
// the write. A text or configuration error therefore leaves any existing KWXHELP.OVL untouched.
int runBuild(const std::string& textFile, const std::string& dir) {
  std::string text;
  if (!readAll(textFile, text)) return fail("cannot read " + textFile);
  ConfigRecord config;
  std::string why;
  if (!loadConfig(dir, config, why)) return fail(why);
  HelpScreen image;
  HelpTextError err;
  if (!helpScreenFromText(text, config, image, &err))
    return fail(textFile + ":" + std::to_string(err.line) + ": " + err.message + "; nothing was written");
  std::string out = mapDosPath("KWXHELP.OVL", dir);
  if (!writeInstallationFile(out, image.bytes, &why)) return fail(why);
  return 0;
}

int runShow(bool attrs, const std::string& dir) {
  std::string path = mapDosPath("KWXHELP.OVL", dir);
  if (!fileExists(path)) return fail("there is no KWXHELP.OVL in " + dir + "; 'kwxtool help build' makes one");
  HelpScreen image;
  size_t n = 0;
  std::string why;
  if (!readInstallationFile(path, image.bytes, &n, &why)) return fail(why);
  // A file shorter than HelpScreen::kSize is still shown, with a warning on standard error giving
  // how many bytes it held.
  if (n < HelpScreen::kSize)
    std::fprintf(stderr, "kwxtool help: %s holds %zu of %zu bytes; the rest of the image is zero\n", path.c_str(), n,
                 HelpScreen::kSize);
  ConfigRecord config;
  if (!loadConfig(dir, config, why)) return fail(why);
  // The attributes are turned back into @@N, @@H and @@R switches using the same configuration
  // that build would use, so the text round-trips through build.
  std::string text = helpScreenToText(image, config);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (attrs) {
    std::printf("\nattributes (row: 80 cells in hexadecimal)\n");
    for (int r = 0; r < 24; ++r) {
      std::printf("%02d:", r + 1);
      // Each cell is two bytes, character then attribute, so cell (r, c) has its attribute at
      // index (r*80+c)*2+1. For example, row 2, column 1 (r=1, c=0) gives (80+0)*2+1 = 161.
      for (int c = 0; c < 80; ++c) std::printf("%02X", image.bytes[(r * 80 + c) * 2 + 1]);
      std::printf("\n");
    }
  }
  // A failed flush of standard output turns into the failure status after everything was printed.
  return std::fflush(stdout) == 0 ? 0 : fail("cannot write the output");
}

int run(const kwxtool::Args& args) {
  if (kwxtool::wantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  std::string verb, file, dir = ".";
  bool attrs = false;
  // Options may come anywhere among the words. The first plain word is the action and the second
  // the file; a third is an error.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--dir") {
      if (i + 1 >= args.size()) return usage("--dir needs a folder");
      dir = args[++i];
    } else if (a == "--attrs") {
      attrs = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (verb.empty()) {
      verb = a;
    } else if (file.empty()) {
      file = a;
    } else {
      return usage("unexpected argument " + a);
    }
  }
  if (verb == "build") {
    if (file.empty()) return usage("build needs the text file");
    // Each option and argument is checked against the action only after the whole argument list
    // was read, so their order does not matter.
    if (attrs) return usage("--attrs belongs to show");
    return runBuild(file, dir);
  }
  if (verb == "show") {
    if (!file.empty()) return usage("show takes no file");
    return runShow(attrs, dir);
  }
  return usage(verb.empty() ? "say 'build TEXTFILE' or 'show'; --help tells more" : "unknown action " + verb);
}

}  // namespace

KWXTOOL_COMMAND("help", "make KWXHELP.OVL from a text file, or print it as text", run);

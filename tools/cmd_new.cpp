// kwxtool new DIR: a starter application to grow from: one data file, a menu, an entry
// screen and a report, with its configuration and help screen.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/config.h"
#include "tools/command.h"

namespace {

namespace fs = std::filesystem;
using namespace kwx;

const char* kUsage =
    "usage: kwxtool new DIR\n"
    "\n"
    "Writes a starter application into DIR (made when it does not exist; an existing DIR\n"
    "must be empty): a schema text with one data file (schema.txt), KWX.OVL with the\n"
    "typical settings, KWXHELP.OVL and the text it was built from (help.txt), and the\n"
    "source programs MENU.SRC (the main menu), ENTRY.SRC (an entry screen) and REPORT.SRC\n"
    "(a list with page headers). Then, in DIR:\n"
    "\n"
    "  kwxtool dict load schema.txt      the dictionary and the location file\n"
    "  kwxtool initialise CONTACT        the empty data file\n"
    "  kwxtool compile MENU.SRC          and ENTRY.SRC, REPORT.SRC\n"
    "  kwx                               runs MENU in the terminal\n";

// Written unchanged as schema.txt. CONTACT and the field names CONTNO, CONTNAME, PHONE, EMAIL and
// SINCE are the ones the three programs below open and use, so renaming one here needs the same
// change there.
const char* kSchema = R"(# The starter application's data file. After a change: kwxtool dict load schema.txt
# keyno=N is the key number that initialising the file gives (keys in position order);
# with it the programs compile before the data file exists.
# (and kwxtool initialise CONTACT while it holds no data; RUN "RS" restructures it later).
schema CONTACT
  CONTNO          N    5        key entry keyno=1   # contact number
  CONTNAME        A    30       key keyno=2         # name
  PHONE           A    20
  EMAIL           A    40
  SINCE           D    10                     # known since
end

location CONTACT  CONTACT
)";

// Written as help.txt and also built into KWXHELP.OVL below, so it must satisfy the build rules of
// at most 24 lines of 80 columns. The @@R and @@N switches of the title line take no column.
const char* kHelpText = R"(@@R                                     Help                                       @@N

  Menu:    the arrow keys move the bar; Enter or the item's letter runs it;
           Esc leaves.

  Entry:   type a contact number and press Enter. A known number shows the
           contact, a new one starts a new contact. Enter goes to the next
           field, the up arrow to the one before.
           F5 first, F6 last, F9 first from what is typed, F8 next, F7 previous
           (on the number and on the name). F10 saves, F4 deletes, Esc goes
           back to the menu.

  Report:  answer S, P or D for the screen, the printer or a disk file.

  This text is help.txt; kwxtool help build help.txt makes KWXHELP.OVL from it.
)";

// Written as MENU.SRC. The labels ENTRY, REPORT and BYE run the programs ENTRY and REPORT written
// beside it, and EX.
const char* kMenu = R"(; MENU - main menu of the starter application
DEFINE ITEMS~A~40~~3
DEFINE CHOICE~N~2
DEFINE TITLE~A~6
; Each item: 30 characters of text, column (2 digits), row (2 digits), hot key.
  ITEMS[1] = ("E  Enter contacts             0201E")
  ITEMS[2] = ("R  Contact list               0202R")
  ITEMS[3] = ("L  Leave                      0203L")
  TITLE = (" Menu ")
  CHOICE = (1)
TOP: CLRSCR
  MOUNT MAINSCR
  MENU 20~12~5~40~0~ITEMS~CHOICE~3~30~BYE~~TITLE~N
  ON CHOICE~G~ENTRY~REPORT~BYE
ENTRY: RUN "ENTRY"
REPORT: RUN "REPORT"
BYE: RUN "EX"

\S MAINSCR
@@R                              Starter application                               @@N




                    F1 shows the help screen, Esc leaves.
\
\
)";

// Written as ENTRY.SRC. LASTNO holds the number of the contact last read: SHOWN sets it, and it is
// cleared to 0 for a new one. NUMBER and SAVEIT compare CONTNO with it to tell whether the buffer
// still holds that contact or the number must be looked up first.
const char* kEntry = R"(; ENTRY - the entry screen of the CONTACT file
DEFINE LASTNO~N~6
DEFINE NEWNO~N~6
  OPEN CONTACT~C~1~NOFILE
  TRAP Q~G~DONE
  TRAP S~G~SAVEIT
  TRAP D~G~DELETE
  TRAP R~S~SHOWN
  MOUNT CONTSCR
NEWREC: CLR CONTACT~B
  LASTNO = (0)
; The number of the contact on the screen (found with F5-F8) goes on to its fields;
; another number is looked up, and one not on file starts a new contact.
NUMBER: ENTER CONTNO
  IF CONTNO = (0) GOTO NUMBER
  IFNA CONTACT~G~LOOKUP
  IF CONTNO = (LASTNO) GOTO EDIT
LOOKUP: FIND M~CONTNO~ISNEW
  GOTO EDIT
ISNEW: NEWNO = (CONTNO)
  CLR CONTACT~B
  CONTNO = (NEWNO)
  LASTNO = (0)
EDIT: ENTER CONTNAME
  ENTER PHONE
  ENTER EMAIL
  ENTER SINCE
SAVEIT: IF CONTNO = (0) GOTO NUMBER
  IFNA CONTACT~G~CHKDUP
  IF CONTNO <> (LASTNO) GOTO LOOKUP
CHKDUP: IFDUP CONTNO~G~DUPNO
  SAVE CONTACT~Y~Y~EDIT
  GOTO NEWREC
DUPNO: PMSG "That number belongs to another contact."~1~21~Y
  GOTO NUMBER
DELETE: IFNA CONTACT~G~NUMBER
  DEL CONTACT~Y~N~NUMBER
  GOTO NEWREC
; After every record read: the number of the contact on the screen.
SHOWN: LASTNO = (CONTNO)
  RET
NOFILE: PMSG "The CONTACT file is missing: kwxtool initialise CONTACT"~1~21~Y
DONE: RUN "MENU"

\S CONTSCR
@@R                                    Contacts                                    @@N

  Number      &
  Name        &
  Phone       &
  E-mail      &
  Known since &
















F1 Help  F4 Delete  F5 First  F6 Last  F7 Previous  F8 Next  F10 Save  Esc Menu
\
CONTNO
CONTNAME
PHONE
EMAIL
SINCE
\
)";

const char* kReport = R"(; REPORT - the contact list, with a header on every page
DEFINE PAGE~N~4
DEFINE COUNT~N~6
DEFINE TODAY~D~10
  OPEN CONTACT~C~0~NOFILE
  DATE TODAY~G
  PAGE = (0)
  COUNT = (0)
  TRAP P~S~HEADER
; Asks for the screen, the printer or a disk file; the header follows.
  MOUNT LIST~R~A
  FIND B~CONTNO~ENDREP
LINE: PFMT 4
  COUNT = (COUNT + 1)
  FIND N~CONTACT~ENDREP
  GOTO LINE
ENDREP: PFMT 5
  PMSG "End of the list. Press a key."~1~24~Y~N~S
  RUN "MENU"
HEADER: PAGE = (PAGE + 1)
  PFMT 1
  PFMT 2
  PFMT 3
  RET
NOFILE: PMSG "The CONTACT file is missing: kwxtool initialise CONTACT"~1~21~Y
  RUN "MENU"

\R LIST
Contact list                                      &           Page &

Number  Name                            Phone
&       &                               &
Contacts: &
\
TODAY PAGE
CONTNO CONTNAME PHONE
COUNT
\
)";

// Prints the reason after the command's prefix on standard error and returns the failure exit
// status.
int fail(const std::string& why) {
  std::fprintf(stderr, "kwxtool new: %s\n", why.c_str());
  return kwxtool::kExitFailure;
}

int usage(const std::string& why) { return kwxtool::usageError("new", why); }

// The stream is closed before its state is checked, so a failure while writing the last buffered
// bytes is also reported.
bool writeText(const fs::path& p, const std::string& text, std::string& why) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    why = "cannot write " + p.string();
    return false;
  }
  return true;
}

int runNew(const kwxtool::Args& args) {
  if (kwxtool::wantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string dirName;
  // Exactly one plain argument, the folder, is accepted; any option or a second folder is a usage
  // error.
  for (const std::string& a : args) {
    if (!a.empty() && a[0] == '-') return usage("unknown option " + a + "; --help tells more");
    if (!dirName.empty()) return usage("name one folder");
    dirName = a;
  }
  if (dirName.empty()) return usage("name the folder for the application; --help tells more");
  fs::path dir(dirName);
  std::error_code ec;
  // The error_code forms keep these checks from throwing. A non-empty or unreadable folder fails
  // before anything is written, so no existing file is ever overwritten.
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) return fail(dirName + " exists and is not a folder");
    if (!fs::is_empty(dir, ec) || ec) return fail(dirName + " is not empty; nothing was written");
  } else if (!fs::create_directories(dir, ec) || ec) {
    return fail("cannot make the folder " + dirName);
  }

  ConfigRecord config = ConfigRecord::typical();
  HelpScreen help;
  HelpTextError herr;
  // The help screen is built before any file is written, so a failure here leaves at most the
  // empty folder behind.
  if (!helpScreenFromText(kHelpText, config, help, &herr))  // the text is ours: a fault here is a bug
    return fail("the help text does not fit, line " + std::to_string(herr.line) + ": " + herr.message);

  std::string why;
  const std::vector<std::pair<const char*, const char*>> texts = {
      {"schema.txt", kSchema}, {"help.txt", kHelpText}, {"MENU.SRC", kMenu},
      {"ENTRY.SRC", kEntry},   {"REPORT.SRC", kReport}};
  // Files are written in the listed order. A failure stops at once, leaving the files already
  // written in place.
  for (const auto& [name, text] : texts)
    if (!writeText(dir / name, text, why)) return fail(why);
  // KWX.OVL holds the same typical configuration whose attributes were used to build KWXHELP.OVL,
  // so the two files agree.
  if (!writeInstallationFile((dir / "KWX.OVL").string(), config.bytes, &why)) return fail(why);
  if (!writeInstallationFile((dir / "KWXHELP.OVL").string(), help.bytes, &why)) return fail(why);

  // The next steps are a note to the person: standard output stays empty on success.
  std::fprintf(
      stderr,
      "A starter application is in %s. Next, in that folder:\n"
      "  kwxtool dict load schema.txt\n"
      "  kwxtool initialise CONTACT\n"
      "  kwxtool compile MENU.SRC && kwxtool compile ENTRY.SRC && kwxtool compile REPORT.SRC\n"
      "  kwx\n",
      dirName.c_str());
  return 0;
}

}  // namespace

KWXTOOL_COMMAND("new", "write a starter application (schema, menu, entry screen, report) into a folder", runNew);

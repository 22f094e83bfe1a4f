// kwxtool new, and the shop demo's sources: run as a person runs them, each in a folder
// of its own, through dict load and compile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/config.h"

namespace {

namespace fs = std::filesystem;

// Outcome of one kwxtool run: rc is the exit status, or 128 plus the signal number when the child
// was killed. out and err hold everything the tool wrote to standard output and standard error.
struct Result {
  int rc = -1;
  std::string out, err;
};

class NewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test's name, so each test, and each concurrent
    // run of the suite, works in a folder of its own. remove_all first clears one left by a run
    // that died before TearDown.
    root_ = fs::temp_directory_path() / ("kwxtool_new_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs kwxtool in folder cwd.
  Result run(const fs::path& cwd, const std::vector<std::string>& args) {
    // The child moves into cwd, reads from /dev/null and writes into two files under root_, then
    // execs kwxtool. Exit codes 120, 121 and 122 mark a failed chdir, open or execv, so a broken
    // setup shows up in rc and the child never returns into the test code.
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(120);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open((root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open((root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) ::_exit(121);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // argv[0] is the tool's own path. The pointers into args stay valid because execv either
      // replaces the process or is followed straight by _exit.
      std::vector<char*> argv{const_cast<char*>(KWXTOOL_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(KWXTOOL_PATH, argv.data());
      ::_exit(122);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    // A normal exit gives its status; a death by signal gives 128 plus its number, so a SIGKILL
    // (9) reads as 137, as a shell reports it.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Both files are read only after waitpid, when the child has finished writing them. The next
    // run truncates them, so their text is copied into the Result here.
    r.out = read(root_ / "stdout");
    r.err = read(root_ / "stderr");
    return r;
  }

  // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // dict load, then every source compiles with "NO ERRORS ".
  void loadAndCompile(const fs::path& dir, const std::string& schema, const std::vector<std::string>& sources) {
    // An ASSERT inside this void helper returns from the helper only, so a failed load skips the
    // compiles but the calling test carries on.
    Result load = run(dir, {"dict", "load", schema});
    ASSERT_EQ(load.rc, 0) << load.out << load.err;
    for (const std::string& src : sources) {
      Result c = run(dir, {"compile", src});
      EXPECT_EQ(c.rc, 0) << src << "\n" << c.out << c.err;
      EXPECT_NE(c.out.find("NO ERRORS "), std::string::npos) << src << "\n" << c.out;
      // The compiled program is named after the source with its extension swapped, so MENU.SRC is
      // expected to leave MENU.RUN beside it.
      std::string runName = src.substr(0, src.rfind('.')) + ".RUN";
      EXPECT_TRUE(fs::exists(dir / runName)) << runName;
    }
  }

  fs::path root_;
};

// The programs new is expected to write, compiled in this order once the schema has loaded.
const std::vector<std::string> kStarterSources = {"MENU.SRC", "ENTRY.SRC", "REPORT.SRC"};

TEST_F(NewTest, WritesAStarterThatLoadsAndCompiles) {
  fs::path app = root_ / "shop";
  // new runs in root_ with a relative name, so the starter lands in root_/shop.
  Result r = run(root_, {"new", "shop"});
  ASSERT_EQ(r.rc, 0) << r.err;
  // The next steps are a note on standard error; standard output stays empty.
  EXPECT_NE(r.err.find("kwxtool dict load schema.txt"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  for (const char* name : {"schema.txt", "help.txt", "KWX.OVL", "KWXHELP.OVL", "MENU.SRC", "ENTRY.SRC", "REPORT.SRC"})
    EXPECT_TRUE(fs::is_regular_file(app / name)) << name;
  // Each overlay must be exactly one record of the engine's own type, so a size mismatch fails
  // before the contents are compared.
  EXPECT_EQ(fs::file_size(app / "KWX.OVL"), kwx::ConfigRecord::kSize);
  EXPECT_EQ(fs::file_size(app / "KWXHELP.OVL"), kwx::HelpScreen::kSize);
  // The configuration is the typical one, so the sources' separator is the one kwx expects.
  std::string ovl = read(app / "KWX.OVL");
  kwx::ConfigRecord typical = kwx::ConfigRecord::typical();
  EXPECT_EQ(ovl, std::string(typical.bytes.begin(), typical.bytes.end()));
  // The help screen is the help text, as kwxtool help show gives it back.
  Result show = run(app, {"help", "show"});
  // help show runs inside the new folder, so it reads the KWXHELP.OVL just written there.
  ASSERT_EQ(show.rc, 0) << show.err;
  EXPECT_NE(show.out.find("Entry:   type a contact number"), std::string::npos) << show.out;
  loadAndCompile(app, "schema.txt", kStarterSources);
  // After the load, the dump lists both the schema and its location entry.
  Result dump = run(app, {"dict", "dump"});
  EXPECT_NE(dump.out.find("schema CONTACT"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("location CONTACT"), std::string::npos) << dump.out;
}

TEST_F(NewTest, MakesMissingFoldersAndAcceptsAnEmptyOne) {
  // A nested relative name whose parent folders do not exist yet.
  Result deep = run(root_, {"new", "a/b/c"});
  EXPECT_EQ(deep.rc, 0) << deep.err;
  EXPECT_TRUE(fs::exists(root_ / "a/b/c/MENU.SRC"));
  // An existing but empty folder is accepted; only one with something in it is refused, as the
  // next test shows.
  fs::create_directories(root_ / "empty");
  Result empty = run(root_, {"new", "empty"});
  EXPECT_EQ(empty.rc, 0) << empty.err;
  EXPECT_TRUE(fs::exists(root_ / "empty/MENU.SRC"));
}

TEST_F(NewTest, RefusesWhatItCannotOrShouldNotDo) {
  fs::create_directories(root_ / "busy");
  // busy holds a file the tool did not write, and plain is a file where a folder is asked for.
  std::ofstream(root_ / "busy" / "MENU.SRC") << "; mine\n";
  std::ofstream(root_ / "plain") << "x";
  struct Case {
    std::vector<std::string> args;
    std::string says;
    int rc;  // 1 failure, 2 wrong usage
  };
  // Each case pairs the text expected on standard error with the exit code. The order of cases
  // does not matter, since none of them may change anything.
  const std::vector<Case> cases = {
      {{"new", "busy"}, "is not empty", 1},
      {{"new", "plain"}, "is not a folder", 1},
      {{"new"}, "name the folder", 2},
      {{"new", "one", "two"}, "name one folder", 2},
      {{"new", "--force", "x"}, "unknown option", 2},
  };
  for (const Case& c : cases) {
    Result r = run(root_, c.args);
    EXPECT_EQ(r.rc, c.rc) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Nothing was touched or made.
  EXPECT_EQ(read(root_ / "busy" / "MENU.SRC"), "; mine\n");
  // busy still holds its one file, so new wrote nothing beside it before refusing.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "busy"), {}), 1);
  EXPECT_FALSE(fs::exists(root_ / "one"));
  // The unknown option is refused before any folder named after the next argument is made.
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(NewTest, HelpNamesTheSteps) {
  Result r = run(root_, {"new", "--help"});
  EXPECT_EQ(r.rc, 0);
  for (const char* step : {"usage: kwxtool new DIR", "kwxtool dict load schema.txt", "kwxtool initialise CONTACT",
                           "kwxtool compile MENU.SRC", "kwx "})
    EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r.out;
  // The help goes to standard output only; this run's stderr file must be empty.
  EXPECT_TRUE(fs::is_empty(root_ / "stderr") || read(root_ / "stderr").empty());
  Result list = run(root_, {"--help"});
  // The top-level help lists new among the commands.
  EXPECT_NE(list.out.find("new"), std::string::npos) << list.out;
}

// The shop demo of apps/demo: its schema loads and every program compiles.
TEST_F(NewTest, DemoSourcesCompile) {
  // KWX_SOURCE_DIR points into the source tree. The sources are copied into a scratch folder so
  // the compile's .RUN outputs never land in the tree, while the schema is read in place by its
  // full path.
  fs::path app = fs::path(KWX_SOURCE_DIR) / "apps" / "demo";
  fs::path work = root_ / "demo";
  fs::create_directories(work);
  std::vector<std::string> sources;
  for (const auto& e : fs::directory_iterator(app)) {
    std::string name = e.path().filename().string();
    // Only names longer than the extension and ending in upper-case .SRC count as programs.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".SRC") {
      fs::copy_file(e.path(), work / name);
      sources.push_back(name);
    }
  }
  // At least five are expected, so an empty or misplaced demo folder fails here rather than
  // passing with nothing compiled.
  ASSERT_GE(sources.size(), 5u);
  fs::copy_file(app / "help.txt", work / "help.txt");
  // The help screen is built from the copied help.txt before the schema loads.
  Result help = run(work, {"help", "build", "help.txt"});
  EXPECT_EQ(help.rc, 0) << help.err;
  loadAndCompile(work, (app / "schema.txt").string(), sources);
}

}  // namespace

// The Windows program under Wine as a Windows user meets it: batch files in cmd with
// redirections, and the console in a real terminal (tmux), against the Linux program.
#include "app/command_line.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/tmux.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace tarnwick {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The Wine prefixes of this ctest run, made and removed around the tests by its fixture
// (tests/CMakeLists.txt), in a folder named after the run's process: this test's parent.
const fs::path Prefixes = fs::path(TARNWICK_WINE_PREFIXES) / ("run-" + std::to_string(::getppid()));
// Wine's menu builder is left out: it would write desktop menus into the user's home.
const std::string Wine =
    "WINEPREFIX='" + (Prefixes / "default").string() +
    "' WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d LANG=C.UTF-8 wine";
// Started from a Unix terminal, a Windows program gets a console of its own under Wine, as
// from Explorer; started through cmd, it shares cmd's, as a console user's program does.
const std::string FromAConsole = Wine + " cmd /c tarnwick.exe";

// Under load, Wine's cmd now and then does not find a program that is there: it says
// "Can't recognize '...' as an internal or external command" and ends with 9009. That
// failure of Wine's own, and no other, is worth one more try: a program that is not there
// is not tried again. A batch file's ERRORLEVEL shows the whole status; a Unix parent sees
// only its low byte, 49.
bool cmdMissedTheProgram(int status, const std::string &said, const fs::path &program) {
    constexpr int NotFound = 9009;
    return (status == NotFound || status == (NotFound & 0xff)) &&
           said.find("Can't recognize") != std::string::npos && fs::exists(program);
}

// Under load, Wine's own process now and then fails on its way out, after the program's
// part is done, and says so on the terminal: its link to the server lost ("wine client
// error:...") or glibc's check of the loaded libraries at exit failed. Those words, which
// the program never writes, are worth one more try.
bool wineFailedOnTheWayOut(const std::string &shown) {
    return shown.find("wine client error:") != std::string::npos ||
           shown.find("Inconsistency detected by ld.so") != std::string::npos;
}

class UnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(windowsProgram())) GTEST_SKIP() << "the Windows program is not built";
        if (!haveProgram("wine")) GTEST_SKIP() << "wine is not installed";
        if (!haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
        if (!fs::exists(Prefixes / "default"))
            GTEST_SKIP() << "no Wine prefix of this ctest run: its fixture, "
                            "windows.WinePrefixesMade, makes them (run these tests with ctest)";
        fs::copy_file(windowsProgram(), directory / "tarnwick.exe");
        ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "in.voc", "100"}, directory.path()).status, 0);
        ::setenv("CONSOLE_HELPER_RETRIES", windowsName(helperRetries()).c_str(), 1);
    }
    // One retry in a test is what Wine's load may cost; a second is a fault that comes and
    // goes, and fails the test. The console helper's own retries of a start count too.
    void TearDown() override {
        for (const std::string &line : linesOf(readFile(helperRetries())))
            retrying(line);
        EXPECT_LE(retries_, 1) << "more than one scenario of this test needed a retry";
    }
    // Where the console helper notes a start it tried once more, by its Windows name.
    fs::path helperRetries() const { return logs / "helper-retries.txt"; }
    // Says on the test's output that a scenario runs once more, and why; counted.
    void retrying(const std::string &why) {
        ++retries_;
        std::cout << "retrying (" << retries_ << " in this test): " << why << std::endl;
    }
    TemporaryDirectory directory;
    TemporaryDirectory logs; // what Wine says on standard error, out of the listings
    int retries_ = 0;
    // The program the runs start, in the test's directory.
    fs::path program() const { return directory / "tarnwick.exe"; }

    // Runs a shell command line in the test's directory that starts cmd, standard error
    // kept apart; once more where cmd missed the program.
    RunResult inCmd(const std::string &commandLine) {
        const std::string errors = (logs / "errors.txt").string();
        // Standard error redirected first: the line may end in a backslash.
        const std::string line =
            "cd '" + directory.path().string() + "' && exec 2> '" + errors + "' && " + commandLine;
        RunResult run = runShell(line);
        if (cmdMissedTheProgram(run.status, readFile(errors) + run.output, program())) {
            retrying("cmd did not find the program: " + readFile(errors));
            run = runShell(line);
        }
        return run;
    }
    // What the last run wrote on standard error, Wine or the program.
    std::string wineSaid() { return readFile(logs / "errors.txt"); }

    // Runs the Linux program in a fresh directory holding the same files, redirected.
    RunResult onLinux(const std::vector<std::string> &arguments,
                      const std::vector<std::string> &inputs = {"in.voc"}) {
        TemporaryDirectory elsewhere;
        for (const std::string &input : inputs)
            fs::copy_file(directory / input, elsewhere / input);
        return runTarnwick(arguments, elsewhere.path());
    }
};

// cmd leaves the blank before a redirection in the command line the program gets.
TEST_F(UnderWine, BatchFilesWithRedirectionsLogWhatLinuxWrites) {
    struct Case {
        const char *typed;
        std::vector<std::string> sameOnLinux;
        int status;
        const char *created;
    } cases[] = {
        {"tarnwick in.voc out > log.txt", {"in.voc", "out"}, 0, "out.voc"},
        {"tarnwick in.voc out.voc > log.txt", {"in.voc", "out.voc"}, 0, "out.voc"},
        {"tarnwick in.voc > log.txt", {"in.voc"}, 2, nullptr},
        {"tarnwick /? > log.txt", {"/?"}, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        writeFile(directory / "run.bat", std::string("@echo off\r\n") + c.typed +
                                             "\r\n> status.txt echo %ERRORLEVEL%\r\n");
        // The batch file records the program's status, which stays cmd's own.
        auto run = [&] {
            // Nothing of a run before is read as this one's.
            fs::remove(directory / "log.txt");
            fs::remove(directory / "status.txt");
            return inCmd(Wine + " cmd /c run.bat");
        };
        RunResult cmd = run();
        if (cmdMissedTheProgram(std::atoi(readFile(directory / "status.txt").c_str()), wineSaid(),
                                program())) {
            retrying("cmd did not find the program: " + wineSaid());
            cmd = run();
        }
        EXPECT_EQ(cmd.status, c.status) << cmd.output << wineSaid();
        EXPECT_EQ(cmd.output, "");
        // Wine says nothing, and the program's text went to the log; one name has its line on
        // standard error.
        EXPECT_EQ(wineSaid(),
                  c.status == 2 ? "tarnwick: give two names: tarnwick INPUT OUTPUT\r\n" : "");
        EXPECT_EQ(readFile(directory / "log.txt"), onLinux(c.sameOnLinux).output);
        EXPECT_EQ(readFile(directory / "status.txt"), std::to_string(c.status) + "\r\n");
        std::vector<std::string> made;
        for (const auto &entry : fs::directory_iterator(directory.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "in.voc" && name != "tarnwick.exe" && name != "run.bat" &&
                name != "log.txt" && name != "status.txt") {
                made.push_back(name);
            }
        }
        EXPECT_EQ(made,
                  c.created ? std::vector<std::string>{c.created} : std::vector<std::string>{});
        if (c.created) {
            EXPECT_EQ(fs::file_size(directory / c.created),
                      fs::file_size(directory / "in.voc") + 10);
            fs::remove(directory / c.created);
        }
    }
}

// Wine's console, drawn in a fresh tmux pane, shows the text the Linux program shows in a
// pane of the same size.
TEST_F(UnderWine, TheConsoleShowsWhatALinuxTerminalShows) {
    writeFile(directory / "bad.voc", std::string(300, 'x'));
    struct Case {
        const char *name;
        std::string arguments;
        bool existingOutput;
        int status;
    } cases[] = {
        {"Usage", "", false, 0},
        {"Conversion", "in.voc out.voc", false, 0},
        {"ExistingOutput", "in.voc out.voc", true, 0},
        {"FailureOnTheProgressRow", "bad.voc out.voc", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string screens[2];
        std::string written; // to the Windows program's terminal
        for (int windows = 0; windows < 2; ++windows) {
            for (int attempt = 0;; ++attempt) {
                fs::remove(directory / "out.voc");
                if (c.existingOutput) writeFile(directory / "out.voc", "old content");
                TmuxPane pane(
                    (windows ? FromAConsole + " " : "'" + tarnwickBinary().string() + "' ") +
                        c.arguments,
                    directory.path());
                const std::optional<int> status = pane.waitForExit(Patience);
                const std::string shown = pane.captureLines();
                if (windows && attempt == 0 && status &&
                    (cmdMissedTheProgram(*status, shown, program()) ||
                     wineFailedOnTheWayOut(shown))) {
                    retrying("status " + std::to_string(*status) + ", the screen:\n" + shown);
                    continue;
                }
                ASSERT_EQ(status, c.status) << pane.capture();
                EXPECT_TRUE(pane.cursorVisible());
                screens[windows] = pane.capture();
                if (windows) written = pane.output();
                break;
            }
        }
        EXPECT_EQ(screens[1], screens[0])
            << "written to the terminal under Wine: " << ::testing::PrintToString(written);
    }
}

// The user's files are safe on Windows too: an invalid input leaves an existing output as
// it was, the console is never the output, and the null device still is one.
TEST_F(UnderWine, AFailedRunLeavesTheOutputAsItWasAndTheConsoleIsNoOutput) {
    writeFile(directory / "bad.wav", "RIFF\x24\x08\x00\x00WAVEfmt " + std::string(300, 'w'));
    writeFile(directory / "out.voc", "an earlier loop");
    const std::vector<std::string> before = entries(directory.path());
    const std::string in = "cd '" + directory.path().string() + "' && " + Wine + " tarnwick.exe ";
    EXPECT_EQ(runShell(in + "bad.wav out.voc > log.txt").status, 1);
    EXPECT_EQ(readFile(directory / "out.voc"), "an earlier loop");
    fs::remove(directory / "log.txt");
    EXPECT_EQ(entries(directory.path()), before);

    EXPECT_EQ(runShell(in + "in.voc NUL > log.txt").status, 0);
    EXPECT_NE(readFile(directory / "log.txt").find("Output file: NUL.VOC\r\n"), std::string::npos);
    EXPECT_NE(readFile(directory / "log.txt").find(Success), std::string::npos);

    // The names Windows takes for devices, on a console as redirected (the causes' table):
    // refused before the work, the folder as it was.
    fs::remove(directory / "log.txt");
    for (const char *device : {"CON", "CONOUT$", "CONIN$", "PRN", "AUX", "COM1", "LPT1"}) {
        SCOPED_TRACE(device);
        TmuxPane pane(FromAConsole + " in.voc " + device, directory.path());
        ASSERT_EQ(pane.waitForExit(Patience), 1) << pane.capture();
        const std::vector<std::string> screen = screenRows(pane.capture());
        ASSERT_GE(screen.size(), 10u) << pane.capture();
        const std::string shown = std::string(device) + ".VOC";
        EXPECT_EQ(screen[5], "Output file: " + shown);
        EXPECT_EQ(screen[7], "Invalid file or file does not exist") << pane.capture();
        EXPECT_EQ(screen[9], "tarnwick: '" + shown + "' is a device, not a file") << pane.capture();
        EXPECT_EQ(pane.capture().find("Progress"), std::string::npos) << pane.capture();
        EXPECT_EQ(pane.capture().find("Creative"), std::string::npos) << "sound bytes shown";
        EXPECT_EQ(entries(directory.path()), before);
    }
}

// On the program's console a line longer than a row breaks at a blank, not in a word.
TEST_F(UnderWine, ALongCauseOnTheConsoleBreaksAtABlank) {
    const std::string name(53, 'm');
    TmuxPane pane(FromAConsole + " " + name + " out.voc", directory.path());
    ASSERT_EQ(pane.waitForExit(Patience), 1) << pane.capture();
    const std::vector<std::string> screen = screenRows(pane.capture());
    ASSERT_GE(screen.size(), 11u) << pane.capture();
    EXPECT_EQ(screen[9], "tarnwick: cannot open") << pane.capture();
    EXPECT_EQ(screen[10], "'" + name + ".voc': File not found.") << pane.capture();
}

// A console whose buffer is taller than its window, as every Windows console's is: the
// program's lines move on down the buffer, and every line before them stays there in order.
TEST_F(UnderWine, EveryLineBeforeTheRunStaysInTheScrollback) {
    fs::copy_file(windowsProgram().parent_path() / "console_helper.exe",
                  directory / "console_helper.exe");
    TmuxPane pane(Wine + " console_helper.exe scrollback result.txt tarnwick.exe in.voc out.voc",
                  directory.path());
    ASSERT_EQ(pane.waitForExit(Patience), 0) << pane.capture();
    const std::vector<std::string> buffer = screenRows(readFile(directory / "result.txt"));
    ASSERT_GE(buffer.size(), 110u);
    for (int i = 1; i <= 100; ++i)
        ASSERT_EQ(buffer[static_cast<std::size_t>(i - 1)], "line " + std::to_string(i));
    const std::vector<std::string> run(buffer.begin() + 100, buffer.end());
    const auto title = std::find(run.begin(), run.end(),
                                 "TARNWICK converts regular VOC files to repeating VOCs for Dark "
                                 "Forces(TM)");
    ASSERT_NE(title, run.end()) << readFile(directory / "result.txt");
    EXPECT_NE(std::find(title, run.end(), Success), run.end());
    EXPECT_EQ(buffer.back(), "exit 0");
}

// Started as Explorer starts it (a double-click, a drop), in a console of its own that
// closes when it ends: the program asks before a sound is replaced, and waits for a key
// before it ends. A helper plays the user, typing into that console. Wine gives a new
// console a window, and so real input, only with a display, and only when its server was
// started with one: these cases have a Wine prefix of their own, and run one after another
// under one virtual display.
TEST_F(UnderWine, AConsoleOfItsOwnAsksAndWaitsForAKey) {
    if (!haveProgram("xvfb-run")) GTEST_SKIP() << "xvfb is not installed";
    fs::copy_file(windowsProgram().parent_path() / "console_helper.exe",
                  directory / "console_helper.exe");
    struct Case {
        const char *name;
        const char *keys; // each typed once its question shows
        const char *arguments;
        int status;
        const char *shown; // on the screen before the last key
        bool replaced;     // mine.voc holds the conversion afterwards
    } cases[] = {
        {"Conversion", "x", "in.voc new.voc", 0, Success.c_str(), false},
        {"Usage", "x", "", 0, "Extensions (.VOC) may be omitted.", false},
        {"OneName", "x", "in.voc", 2,
         "For example: TARNWICK regular.voc repeat.voc\n"
         "tarnwick: give two names: tarnwick INPUT OUTPUT",
         false},
        {"AnyKeyButYLeavesTheSound", "nx", "in.voc mine.voc", 1,
         "Press Y to replace it, any other key to leave it as it is.\n"
         "The output file is left as it was.\n\n"
         "Press any key to close this window.",
         false},
        // Explorer's drop of one file whose name holds a blank: one name, beside an
        // existing fire.voc, and nothing made.
        {"OneDroppedNameWithABlank", "x", "\"$PWD/fire loop.voc\"", 2,
         "For example: TARNWICK regular.voc repeat.voc\n"
         "tarnwick: give two names: tarnwick INPUT OUTPUT",
         false},
        {"YReplacesIt", "Yx", "in.voc mine.voc", 0, Success.c_str(), true},
    };
    // The cases at once, each in a folder of its own beside an existing fire.voc and
    // mine.voc.
    std::string script = "set -u\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        script += "(mkdir case" + n + " && cd case" + n +
                  " && cp ../in.voc in.voc && cp ../in.voc fire.voc && "
                  "printf 'my own sound' > mine.voc && "
                  "wine ../console_helper.exe own-console ../result" +
                  n + ".txt " + cases[i].keys + " ../tarnwick.exe " + cases[i].arguments +
                  "; echo $? > ../status" + n + ".txt; cp mine.voc ../mine" + n + ".voc) &\n";
    }
    script += "wait\n";
    writeFile(directory / "cases.sh", script);
    // Its server started under the display, for this test alone; removed with the rest.
    const std::string prefix = "WINEPREFIX='" + (Prefixes / "display").string() +
                               "' WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d";
    runShell("cd '" + directory.path().string() + "' && " + prefix + " xvfb-run -a sh cases.sh > " +
             "xvfb.log 2>&1; " + prefix + " wineserver -w");
    // Whatever fails, the display's own words too: a display that did not start shows as a
    // console that ended before a key.
    struct ShownOnFailure {
        fs::path log;
        ~ShownOnFailure() {
            if (::testing::Test::HasFailure()) std::cout << "xvfb-run's log:\n" << readFile(log);
        }
    } shownOnFailure{directory / "xvfb.log"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(i);
        const std::string result = readFile(directory / ("result" + n + ".txt"));
        EXPECT_EQ(readFile(directory / ("status" + n + ".txt")), std::to_string(c.status) + "\n")
            << result << readFile(directory / "xvfb.log");
        EXPECT_EQ(result.find("ended before a key"), std::string::npos) << result;
        // Nothing is made beside the sound while the question waits, nor left after it.
        EXPECT_NE(result.find("files:\n"), std::string::npos) << result;
        EXPECT_EQ(result.find(".tarnwick-"), std::string::npos) << result;
        const std::size_t lastScreen = result.rfind("screen:\n");
        ASSERT_NE(lastScreen, std::string::npos) << result;
        const std::string screen = result.substr(lastScreen);
        EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
        EXPECT_NE(screen.find("\nPress any key to close this window.\n"), std::string::npos)
            << screen;
        const std::string mine = readFile(directory / ("mine" + n + ".voc"));
        if (c.replaced) {
            EXPECT_EQ(mine.size(), fs::file_size(directory / "in.voc") + 10);
        } else {
            EXPECT_EQ(mine, "my own sound");
        }
    }
    for (const auto &entry : fs::recursive_directory_iterator(directory.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".tarnwick-"), std::string::npos) << entry.path();
        EXPECT_NE(upperCased(name), "LOOP.VOC") << "the dropped name was split";
    }
}

// A folder is no output name: a name with nothing before its extension (a folder's, a
// drive's) is refused after the echo, at column 1, and nothing is written. E: is mapped to
// a folder of the test's own, never to one of the machine's.
TEST_F(UnderWine, AFolderIsNoOutputName) {
    const fs::path driveE = Prefixes / "default" / "dosdevices" / "e:";
    if (fs::exists(fs::symlink_status(driveE))) GTEST_SKIP() << "E: is mapped already";
    fs::create_directories(directory / "loops");
    fs::create_directories(directory / "drive-e");
    fs::create_directory_symlink(directory / "drive-e", driveE);
    struct Unmapped {
        fs::path link;
        ~Unmapped() { fs::remove(link); }
    } unmapped{driveE};
    struct Case {
        const char *typed;
        const char *shown;
    } cases[] = {{"loops\\", "LOOPS\\.VOC"},
                 {"loops/", "LOOPS/.VOC"},
                 {"E:\\", "E:\\.VOC"},
                 {"E:", "E:.VOC"},
                 {"\"\"", ".VOC"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const RunResult run = inCmd(FromAConsole + " in.voc " + c.typed);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, banner() + echo("IN.VOC", c.shown) + Failure);
        EXPECT_EQ(wineSaid(),
                  "tarnwick: the output's name names no file (empty, or a folder's)\r\n");
        EXPECT_EQ(entries(directory.path()),
                  (std::vector<std::string>{"drive-e", "in.voc", "loops", "tarnwick.exe"}));
        EXPECT_TRUE(fs::is_empty(directory / "loops"));
        EXPECT_TRUE(fs::is_empty(directory / "drive-e"));
    }
}

// The Windows readme's recipe for a folder of sounds, in a batch file as it says (%%f),
// over VOCs made beforehand: it makes its folder and converts each.
TEST_F(UnderWine, TheReadmesFolderRecipeConvertsEachSound) {
    const std::string readme =
        readFile(fs::path(TARNWICK_TEST_DATA) / ".." / "packaging" / "README-windows.txt.in");
    const std::size_t paragraph = readme.find("A folder of sounds, one run each");
    ASSERT_NE(paragraph, std::string::npos);
    // The indented lines after the paragraph's blank line, up to the next blank one.
    std::size_t line = readme.find("\n\n", paragraph) + 2;
    std::string batch = "@echo off\r\n";
    for (std::size_t end; readme.compare(line, 4, "    ") == 0; line = end + 1) {
        end = readme.find('\n', line);
        std::string command = readme.substr(line + 4, end - line - 4);
        for (std::size_t at = 0; (at = command.find("%f", at)) != std::string::npos; at += 3)
            command.insert(at, "%");
        batch += command + "\r\n";
    }
    ASSERT_EQ(batch, "@echo off\r\nif not exist loops mkdir loops\r\n"
                     "for %%f in (*.voc) do tarnwick \"%%f\" \"loops\\%%f\"\r\n");
    writeFile(directory / "recipe.bat", batch);
    const std::vector<std::string> sounds = {"fire.voc", "in.voc", "steam drip.voc"};
    for (const std::string &sound : {sounds[0], sounds[2]})
        fs::copy_file(directory / "in.voc", directory / sound);
    const RunResult run = inCmd(Wine + " cmd /c recipe.bat");
    EXPECT_EQ(run.status, 0) << run.output << wineSaid();
    EXPECT_EQ(entries(directory / "loops"), sounds);
    for (const std::string &sound : sounds)
        EXPECT_EQ(fs::file_size(directory / "loops" / sound), fs::file_size(directory / sound) + 10)
            << sound;
}

// A double quote says the blanks belong to the name: one quoted name typed in cmd is one
// name, and the second is missing, where the Linux program (whose shell removed the
// quotes) splits it as a script's command tail; without quotes cmd's line is two names.
TEST_F(UnderWine, AQuotedNameIsOneName) {
    fs::copy_file(directory / "in.voc", directory / "fire.voc");
    const RunResult quoted = inCmd(FromAConsole + " '\"fire loop.voc\"'");
    EXPECT_EQ(quoted.status, 2);
    EXPECT_EQ(quoted.output, expectedOutput("second-name-missing.txt"));
    EXPECT_EQ(wineSaid(), "tarnwick: give two names: tarnwick INPUT OUTPUT\r\n");
    EXPECT_EQ(entries(directory.path()),
              (std::vector<std::string>{"fire.voc", "in.voc", "tarnwick.exe"}));
    const RunResult typed = inCmd(FromAConsole + " fire loop.voc");
    EXPECT_EQ(typed.status, 0) << typed.output << wineSaid();
    EXPECT_EQ(wineSaid(), "");
    EXPECT_TRUE(fs::exists(directory / "loop.voc"));
}

// A log redirected in cmd is in the console's code page, as cmd's own echo lines: code
// page 850 gives é as 82 hex, 65001 gives UTF-8. Wine's cmd changes code pages only in a
// console: it runs in a tmux pane.
TEST_F(UnderWine, LogsAreInTheConsolesCodePage) {
    fs::copy_file(directory / "in.voc", directory / "caf\xc3\xa9.voc");
    TmuxPane pane(Wine + " cmd /c 'chcp 850 >nul & tarnwick caf\xc3\xa9.voc sortie > log850.txt & "
                         "chcp 65001 >nul & tarnwick caf\xc3\xa9.voc sortie2 > log65001.txt'",
                  directory.path());
    ASSERT_TRUE(pane.waitForExit(Patience)) << pane.capture();
    EXPECT_NE(readFile(directory / "log850.txt").find("Input file:  CAF\x82.VOC\r\n"),
              std::string::npos)
        << readFile(directory / "log850.txt");
    EXPECT_EQ(readFile(directory / "log65001.txt"),
              onLinux({"caf\xc3\xa9.voc", "sortie2"}, {"caf\xc3\xa9.voc"}).output);
}

// A name no file system takes fails before the conversion starts, at column 1, as on
// Linux; a replaced file keeps the letter case of its name, as cmd's copy leaves it.
TEST_F(UnderWine, NamesAsTheFileSystemKeepsThem) {
    const std::string longName(288, 'n');
    const RunResult tooLong = inCmd(FromAConsole + " in.voc " + longName + ".voc");
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_TRUE(tooLong.output.ends_with("\r\n" + Failure)) << tooLong.output;
    EXPECT_EQ(tooLong.output.find(ProgressLabel), std::string::npos);
    // Windows' own words for it.
    EXPECT_EQ(wineSaid(), "tarnwick: cannot open '" + longName +
                              ".voc' for writing: File name is "
                              "too long.\r\n");
    EXPECT_EQ(entries(directory.path()), (std::vector<std::string>{"in.voc", "tarnwick.exe"}));

    writeFile(directory / "OUT.VOC", "an older loop");
    const RunResult replaced = inCmd(FromAConsole + " in.voc out.voc");
    EXPECT_EQ(replaced.status, 0) << replaced.output << wineSaid();
    EXPECT_EQ(wineSaid(), "");
    EXPECT_EQ(entries(directory.path()),
              (std::vector<std::string>{"OUT.VOC", "in.voc", "tarnwick.exe"}));
    EXPECT_EQ(fs::file_size(directory / "OUT.VOC"), fs::file_size(directory / "in.voc") + 10);
}

// A Unix link as the output, in another folder: the Windows program follows it as the Linux
// program does, and the link stays a link; a link that leads nowhere is refused before the
// conversion. Nothing but the file the link leads to is written or removed.
TEST_F(UnderWine, ALinkAsTheOutputIsFollowedAndStaysALink) {
    fs::create_directories(directory / "keep");
    fs::create_directories(directory / "out");
    writeFile(directory / "keep" / "real.voc", "an older loop");
    writeFile(directory / "keep" / "other.voc", "another loop");
    fs::create_symlink("../keep/real.voc", directory / "out" / "link.voc");
    fs::create_symlink("../keep/nothing.voc", directory / "out" / "dangling.voc");
    const std::vector<std::string> kept = entries(directory / "keep"),
                                   links = entries(directory / "out");
    const std::string in = "cd '" + directory.path().string() + "' && " + Wine + " tarnwick.exe ";

    const RunResult followed = runShell(in + "in.voc out/link.voc > log.txt");
    EXPECT_EQ(followed.status, 0) << readFile(directory / "log.txt");
    EXPECT_TRUE(fs::is_symlink(directory / "out" / "link.voc"));
    ASSERT_EQ(
        runProgram({tarnwickBinary().string(), "in.voc", "linux.voc"}, directory.path()).status, 0);
    EXPECT_TRUE(readFile(directory / "keep" / "real.voc") == readFile(directory / "linux.voc"));
    EXPECT_EQ(readFile(directory / "keep" / "other.voc"), "another loop");

    const RunResult nowhere = runShell(in + "in.voc out/dangling.voc > log.txt");
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(readFile(directory / "log.txt").find(ProgressLabel), std::string::npos);
    EXPECT_NE(nowhere.errors.find("tarnwick: 'out/dangling.voc' is a link that leads nowhere"),
              std::string::npos)
        << nowhere.errors;
    EXPECT_TRUE(fs::is_symlink(directory / "out" / "dangling.voc"));
    EXPECT_EQ(entries(directory / "keep"), kept);
    EXPECT_EQ(entries(directory / "out"), links);
}

// What the game will play, under Wine as on Linux: the same warning after "Conversion
// successful", exit status 0.
TEST_F(UnderWine, TheGamesWarningsAreLinuxs) {
    if (!haveProgram("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string in = "cd '" + directory.path().string() + "' && ";
    ASSERT_EQ(runShell(in + "sox -n -r 11025 -c 1 -b 16 -e signed-integer a16.voc synth 0.1 "
                            "sine 440")
                  .status,
              0);
    const RunResult run = runShell(in + Wine + " tarnwick.exe a16.voc out.voc > log.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(readFile(directory / "log.txt").find(Success), std::string::npos);
    EXPECT_NE(run.errors.find("tarnwick: warning: 'out.voc' plays silent: 16-bit sound (block "
                              "9)\r\n"),
              std::string::npos)
        << run.errors;
    const RunResult linux = onLinux({"a16.voc", "out.voc"}, {"a16.voc"});
    EXPECT_EQ(linux.errors, "tarnwick: warning: 'out.voc' plays silent: 16-bit sound (block 9)\n");
}

// The console helper starts a program once more only where Wine's start-up missed one that
// is there: a program that is not there fails at once, after one try, with its error.
TEST_F(UnderWine, TheHelperStartsAMissingProgramOnceAndFailsAtOnce) {
    fs::copy_file(windowsProgram().parent_path() / "console_helper.exe",
                  directory / "console_helper.exe");
    const RunResult run = runShell("cd '" + directory.path().string() + "' && " + Wine +
                                   " console_helper.exe hold in.voc rw missing.exe 2>&1");
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("console_helper: cannot start the program (error 2 after 1 try)"),
              std::string::npos)
        << run.output;
}

// What Explorer's Properties show, and the manifest Windows starts the program with, as
// Windows itself reads them.
TEST_F(UnderWine, WindowsReadsWhatTheProgramIs) {
    fs::copy_file(windowsProgram().parent_path() / "console_helper.exe",
                  directory / "console_helper.exe");
    RunResult about = runShell("cd '" + directory.path().string() + "' && " + Wine +
                               " console_helper.exe about tarnwick.exe");
    ASSERT_EQ(about.status, 0) << about.output;
    std::erase(about.output, '\r'); // the C runtime's line ends
    for (const std::string line :
         {"ProductName: TARNWICK", "FileVersion: " TARNWICK_VERSION,
          "ProductVersion: " TARNWICK_VERSION, "fixed: " TARNWICK_VERSION ".0",
          "FileDescription: turns VOC sound files into repeating VOCs for Dark Forces"}) {
        EXPECT_NE(about.output.find(line + "\n"), std::string::npos) << line << "\n"
                                                                     << about.output;
    }
    EXPECT_NE(about.output.find("LegalCopyright: Copyright 2026 The TARNWICK developers"),
              std::string::npos);
    for (const char *setting :
         {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<",
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
          "<requestedExecutionLevel level=\"asInvoker\""}) {
        EXPECT_NE(about.output.find(setting), std::string::npos) << setting;
    }
}

// Under load, Wine's own teardown of a program that ends itself now and then ends the loader
// process with a signal instead of the program's status: the server kills it with SIGKILL
// when it has not left soon enough (137), or a thread the server told to stop crashes on
// the way (139). The program's part is done by then: the output as it was, the console
// given back. Those two statuses, and no other, are worth one more try.
bool wineEndedItsLoader(int status) {
    return status == 128 + SIGKILL || status == 128 + SIGSEGV;
}

TEST_F(UnderWine, CtrlCEndsWithStatus130TheConsoleRestoredAndTheOutputAsItWas) {
    writeSparseVoc(directory / "long.voc", std::uint64_t{1} << 40);
    writeFile(directory / "out.voc", "an earlier loop");
    // Started straight from the terminal: in a console of its own when not redirected, where
    // Ctrl-C during the run still ends it as an interrupted run. A console of its own would
    // ask before replacing a sound: there the output is a new name.
    for (const char *run : {"long.voc new.voc", "long.voc out.voc > log.txt"}) {
        SCOPED_TRACE(run);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            fs::remove(directory / "log.txt");
            const std::vector<std::string> before = entries(directory.path());
            TmuxPane pane("trap : INT; " + Wine + " tarnwick.exe " + run +
                              "; s=$?; printf AFTER; (exit $s)",
                          directory.path());
            bool copying = false;
            for (auto deadline = std::chrono::steady_clock::now() + Patience;
                 !copying && std::chrono::steady_clock::now() < deadline;) {
                copying = (pane.capture() + readFile(directory / "log.txt")).find(BytesWritten) !=
                          std::string::npos;
                std::this_thread::sleep_for(50ms);
            }
            ASSERT_TRUE(copying) << pane.capture();
            pane.sendKeys("C-c");
            const std::optional<int> status = pane.waitForExit(Patience);
            // Whatever ended it, the user's files are as they were, and the terminal is back.
            // The shell's next output may share its line with Wine's own last words on the
            // way out ("wine client error:..."), and wrap with them.
            const std::string screen = pane.captureLines();
            EXPECT_TRUE(pane.cursorVisible()) << screen;
            EXPECT_NE(screen.find("AFTER"), std::string::npos)
                << screen << "written to the terminal: " << ::testing::PrintToString(pane.output());
            EXPECT_EQ(readFile(directory / "out.voc"), "an earlier loop");
            std::vector<std::string> after = entries(directory.path());
            std::erase_if(after, [](const std::string &name) { return name == "log.txt"; });
            EXPECT_EQ(after, before);
            if (attempt == 1 && status &&
                (wineEndedItsLoader(*status) ||
                 (*status != 130 && wineFailedOnTheWayOut(screen)))) {
                retrying("status " + std::to_string(*status) + ", the screen:\n" + screen);
                continue;
            }
            EXPECT_EQ(status, 130)
                << screen << "the log: " << readFile(directory / "log.txt")
                << "\nwritten to the terminal: " << ::testing::PrintToString(pane.output());
            break;
        }
    }
}

} // namespace
} // namespace tarnwick

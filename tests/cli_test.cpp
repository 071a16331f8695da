// The real binary with standard output redirected: banner, usage, complaint and echo,
// byte for byte.
#include "support/messages.h"
#include "support/process.h"
#include "support/tmux.h"

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace testing;

std::string expected(const std::string &name) {
    return expectedOutput(name);
}

// Where the Windows program (under Wine, TARNWICK_COMMAND) differs from the Linux one.
enum class OnWindows {
    Same,
    // Wine hands an argument with a blank over quoted, and a single quoted argument is a
    // single name there: the second name is missing.
    SecondNameMissing,
    // A redirected standard output is in the console's code page there, not UTF-8: the
    // text is not compared (UnderWine.LogsAreInTheConsolesCodePage shows it).
    TextInItsCodePage,
};

struct CliCase {
    const char *name;
    std::vector<std::string> arguments;
    const char *expectedFile;
    int status;
    const char *input = nullptr;  // a tone the run converts, made with make_voc
    const char *output = nullptr; // the file the conversion must create
    OnWindows onWindows = OnWindows::Same;
};

bool againstTheWindowsProgram() {
    const char *command = std::getenv("TARNWICK_COMMAND");
    return command != nullptr && *command != '\0';
}

class Cli : public ::testing::TestWithParam<CliCase> {};

// What standard error holds after the usage text (nothing) and after one name (one line
// on how to call the program, or for a name that asks for help as other programs' options
// do, where the usage text is); "" where the case is no such outcome.
std::string errorsOf(const std::vector<std::string> &arguments, int status) {
    if (status != 2) return {};
    const std::string lineEnd = againstTheWindowsProgram() ? "\r\n" : "\n";
    const bool help = arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "--help");
    return std::string("tarnwick: ") +
           (help ? "for the usage text, run tarnwick -?"
                 : "give two names: tarnwick INPUT OUTPUT") +
           lineEnd;
}

TEST_P(Cli, WritesTheExactTextAndStatus) {
    const CliCase &c = GetParam();
    TemporaryDirectory directory;
    if (c.input != nullptr) {
        ASSERT_EQ(runProgram({MAKE_VOC_BINARY, c.input, "100"}, directory.path()).status, 0);
    }
    RunResult result = runTarnwick(c.arguments, directory.path());
    const OnWindows differs = againstTheWindowsProgram() ? c.onWindows : OnWindows::Same;
    if (differs == OnWindows::SecondNameMissing) {
        EXPECT_EQ(result.output, expected("second-name-missing.txt"));
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.errors, errorsOf({}, 2));
        EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
        return;
    }
    if (differs != OnWindows::TextInItsCodePage) {
        EXPECT_EQ(result.output, expected(c.expectedFile));
    }
    EXPECT_EQ(result.status, c.status);
    if (c.status == 0 || c.status == 2) {
        EXPECT_EQ(result.errors, errorsOf(c.arguments, c.status));
    }
    if (c.output != nullptr) {
        EXPECT_EQ(readFile(directory / c.output).size(), readFile(directory / c.input).size() + 10);
    } else {
        // Nothing but a conversion touches a file.
        EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Cli,
    ::testing::Values(
        CliCase{"NoArguments", {}, "usage.txt", 0}, CliCase{"Question", {"?"}, "usage.txt", 0},
        CliCase{"SlashQuestion", {"/?"}, "usage.txt", 0},
        CliCase{"DashQuestion", {"-?"}, "usage.txt", 0},
        CliCase{"OnlyBlanks", {"   "}, "usage.txt", 0},
        CliCase{"DashH", {"-h"}, "second-name-missing.txt", 2},
        CliCase{"DashDashHelp", {"--help"}, "second-name-missing.txt", 2},
        CliCase{"Help", {"HELP"}, "second-name-missing.txt", 2},
        CliCase{"OneName", {"sound.voc"}, "second-name-missing.txt", 2},
        CliCase{"TabSeparated", {"sound.voc\tloop.voc"}, "second-name-missing.txt", 2},
        CliCase{"TwoNamesEchoed", {"sound", "loop"}, "missing-input.txt", 1},
        CliCase{"OneTailWithBlank",
                {"sound loop"},
                "missing-input.txt",
                1,
                nullptr,
                nullptr,
                OnWindows::SecondNameMissing},
        // Two arguments are two names, also when empty: names of no file.
        CliCase{"TwoEmptyNames", {"", ""}, "two-empty-names.txt", 1},
        CliCase{"Converts", {"tone", "loop"}, "tone-100.txt", 0, "tone.voc", "loop.voc"},
        CliCase{"NonAsciiNames",
                {"\xc3\xa4\xc3\xa4ni", "silmukka"},
                "non-ascii-names.txt",
                0,
                "\xc3\xa4\xc3\xa4ni.voc",
                "silmukka.voc",
                OnWindows::TextInItsCodePage}),
    [](const auto &info) { return info.param.name; });

// A name with nothing before its default extension names a folder, or nothing: it is
// refused after the echo, at column 1, and nothing is written; a name typed with a period
// is the user's own.
struct NameCase {
    const char *name;
    std::vector<std::string> arguments;
    const char *shownInput;
    const char *shownOutput;
    const char *converted = nullptr; // the file it converts into, for a name of a file
};

class NoFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(NoFileName, IsRefusedAndNothingIsWritten) {
    const NameCase &c = GetParam();
    TemporaryDirectory directory;
    ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "in.voc", "100"}, directory.path()).status, 0);
    std::filesystem::create_directory(directory / "loops");
    const RunResult result = runTarnwick(c.arguments, directory.path());
    if (c.converted) {
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(std::filesystem::file_size(directory / c.converted),
                  std::filesystem::file_size(directory / "in.voc") + 10);
        return;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, banner() + echo(c.shownInput, c.shownOutput) + Failure);
    EXPECT_EQ(entries(directory.path()), (std::vector<std::string>{"in.voc", "loops"}));
    EXPECT_TRUE(std::filesystem::is_empty(directory / "loops"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, NoFileName,
    ::testing::Values(
        NameCase{"AFolder", {"in.voc", "loops/"}, "IN.VOC", "LOOPS/.VOC"},
        NameCase{"EmptyOutput", {"in.voc", ""}, "IN.VOC", ".VOC"},
        NameCase{"EmptyInput", {"", "out.voc"}, ".VOC", "OUT.VOC"},
        NameCase{"TypedWithAPeriod", {"in.voc", ".voc"}, "IN.VOC", ".VOC", ".voc"},
        NameCase{
            "AFolderWithAPeriodInIt", {"in.voc", "loops/.x"}, "IN.VOC", "LOOPS/.X", "loops/.x"}),
    [](const auto &info) { return info.param.name; });

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The system calls a run makes, as strace records them: one line each.
std::vector<std::string> traceLines(const std::filesystem::path &trace) {
    std::vector<std::string> lines;
    std::istringstream text(readFile(trace));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// A short run hands its text on in a few pieces: the banner and the names at once, before
// any file is opened (a run that waits on its output has shown them), then the rest.
TEST(StandardOutput, AShortRunWritesItsTextInAFewPieces) {
    if (!haveProgram("strace")) GTEST_SKIP() << "strace is not installed";
    TemporaryDirectory directory;
    ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "tone.voc", "100"}, directory.path()).status, 0);
    const std::string strace =
        "strace -f -qq -e trace=write,openat -o '" + (directory / "trace.txt").string() +
        "' env ASAN_OPTIONS=detect_leaks=0 '" + tarnwickBinary().string() + "' tone.voc loop.voc";
    auto writes = [&] {
        std::vector<std::string> lines = traceLines(directory / "trace.txt");
        std::vector<std::string> result;
        bool opened = false;
        for (const std::string &line : lines) {
            if (line.find("openat(") != std::string::npos &&
                line.find("\"tone.voc\"") != std::string::npos) {
                opened = true;
            }
            if (line.find(" write(1, ") != std::string::npos) {
                result.push_back(opened ? "after" : "before");
            }
        }
        return result;
    };

    ASSERT_EQ(runShell("cd '" + directory.path().string() + "' && " + strace + " > log.txt").status,
              0);
    std::vector<std::string> redirected = writes();
    EXPECT_LE(redirected.size(), 3u);
    ASSERT_FALSE(redirected.empty());
    EXPECT_EQ(redirected.front(), "before") << "the names are shown once the files are open";

    if (!haveProgram("tmux"))
        GTEST_SKIP() << "tmux is not installed: the run on a terminal is left out";
    std::filesystem::remove(directory / "loop.voc");
    TmuxPane pane(strace, directory.path());
    ASSERT_EQ(pane.waitForExit(Patience), 0);
    std::vector<std::string> onScreen = writes();
    EXPECT_LE(onScreen.size(), 4u);
    ASSERT_FALSE(onScreen.empty());
    EXPECT_EQ(onScreen.front(), "before");
    EXPECT_NE(pane.capture().find(Success), std::string::npos);
}

} // namespace
} // namespace tarnwick

// The real binary with standard output redirected: banner, usage, complaint and echo,
// byte for byte.
#include "support/process.h"
#include "support/tmux.h"

#include <sstream>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace testing;

std::string expected(const std::string &name) {
    return readFile(std::filesystem::path(TARNWICK_TEST_DATA) / "expected" / name);
}

struct CliCase {
    const char *name;
    std::vector<std::string> arguments;
    const char *expectedFile;
    int status;
    const char *input = nullptr;  // a tone the run converts, made with make_voc
    const char *output = nullptr; // the file the conversion must create
};

class Cli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Cli, WritesTheExactTextAndStatus) {
    const CliCase &c = GetParam();
    TemporaryDirectory directory;
    if (c.input != nullptr) {
        ASSERT_EQ(runProgram({MAKE_VOC_BINARY, c.input, "100"}, directory.path()).status, 0);
    }
    RunResult result = runTarnwick(c.arguments, directory.path());
    EXPECT_EQ(result.output, expected(c.expectedFile));
    EXPECT_EQ(result.status, c.status);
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
        CliCase{"Help", {"HELP"}, "second-name-missing.txt", 2},
        CliCase{"OneName", {"sound.voc"}, "second-name-missing.txt", 2},
        CliCase{"TabSeparated", {"sound.voc\tloop.voc"}, "second-name-missing.txt", 2},
        CliCase{"TwoNamesEchoed", {"sound", "loop"}, "missing-input.txt", 1},
        CliCase{"OneTailWithBlank", {"sound loop"}, "missing-input.txt", 1},
        CliCase{"Converts", {"tone", "loop"}, "tone-100.txt", 0, "tone.voc", "loop.voc"},
        CliCase{"NonAsciiNames",
                {"\xc3\xa4\xc3\xa4ni", "silmukka"},
                "non-ascii-names.txt",
                0,
                "\xc3\xa4\xc3\xa4ni.voc",
                "silmukka.voc"}),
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

    if (!haveProgram("tmux")) return;
    std::filesystem::remove(directory / "loop.voc");
    TmuxPane pane(strace, directory.path());
    ASSERT_EQ(pane.waitForExit(10s), 0);
    std::vector<std::string> onScreen = writes();
    EXPECT_LE(onScreen.size(), 4u);
    ASSERT_FALSE(onScreen.empty());
    EXPECT_EQ(onScreen.front(), "before");
    EXPECT_NE(pane.capture().find("Conversion successful"), std::string::npos);
}

} // namespace
} // namespace tarnwick

// The real binary with standard output redirected: banner, usage, complaint and echo,
// byte for byte.
#include "support/process.h"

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
};

class Cli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Cli, WritesTheExactTextAndStatus) {
    const CliCase &c = GetParam();
    TemporaryDirectory directory;
    if (std::string(c.expectedFile) == "tone-100.txt") {
        ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "tone.voc", "100"}, directory.path()).status, 0);
    }
    RunResult result = runTarnwick(c.arguments, directory.path());
    EXPECT_EQ(result.output, expected(c.expectedFile));
    EXPECT_EQ(result.status, c.status);
    // Nothing but a conversion touches a file.
    if (c.status != 0 || c.arguments.size() < 2) {
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Cli,
    ::testing::Values(CliCase{"NoArguments", {}, "usage.txt", 0}, CliCase{"Question", {"?"}, "usage.txt", 0},
                      CliCase{"SlashQuestion", {"/?"}, "usage.txt", 0},
                      CliCase{"DashQuestion", {"-?"}, "usage.txt", 0},
                      CliCase{"OnlyBlanks", {"   "}, "usage.txt", 0},
                      CliCase{"DashH", {"-h"}, "second-name-missing.txt", 2},
                      CliCase{"Help", {"HELP"}, "second-name-missing.txt", 2},
                      CliCase{"OneName", {"sound.voc"}, "second-name-missing.txt", 2},
                      CliCase{"TabSeparated", {"sound.voc\tloop.voc"}, "second-name-missing.txt", 2},
                      CliCase{"TwoNamesEchoed", {"sound", "loop"}, "missing-input.txt", 1},
                      CliCase{"OneTailWithBlank", {"sound loop"}, "missing-input.txt", 1},
                      CliCase{"Converts", {"tone", "loop"}, "tone-100.txt", 0}),
    [](const auto &info) { return info.param.name; });

} // namespace
} // namespace tarnwick

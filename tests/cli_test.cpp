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

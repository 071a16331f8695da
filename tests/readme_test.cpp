// The README's answers to what users asked, run as a user types them: converting a folder
// of sounds, and what a failure says and what to do about it.
#include "support/process.h"
#include "support/readme.h"
#include "support/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace tarnwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class Readme : public ::testing::Test {
  protected:
    TemporaryDirectory directory;

    // Runs a command line in bash in the test's directory, with this build's tarnwick on
    // the PATH, as an installed one would be.
    RunResult typed(const std::string &line) {
        const char *path = std::getenv("PATH");
        return runProgram({"env",
                           "PATH=" + tarnwickBinary().parent_path().string() + ":" +
                               (path ? path : "/usr/bin:/bin"),
                           "bash", "-c", line},
                          directory.path());
    }
};

TEST_F(Readme, TheLoopOverAFolderConvertsEachSound) {
    const std::vector<std::string> commands = readmeCommands("Converting a folder of sounds");
    ASSERT_EQ(commands.size(), 1u) << "the README's section holds the shell loop";
    ASSERT_TRUE(commands[0].starts_with("for f in sounds/*.voc; do tarnwick ")) << commands[0];
    fs::create_directories(directory / "sounds");
    fs::create_directories(directory / "loops");
    const std::vector<std::string> sounds = {"fire.voc", "steam drip.voc", "wind.voc"};
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        ASSERT_EQ(
            runProgram({MAKE_VOC_BINARY, "sounds/" + sounds[i], std::to_string(100 * (i + 1))},
                       directory.path())
                .status,
            0);
    }
    const RunResult run = typed(commands[0]);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(entries(directory / "loops"), sounds);
    for (const std::string &sound : sounds) {
        EXPECT_EQ(fs::file_size(directory / "loops" / sound),
                  fs::file_size(directory / "sounds" / sound) + 10)
            << sound;
    }
}

// The section's example is what the program says in a folder the user may not write to.
TEST_F(Readme, TheFailureExampleIsWhatTheProgramSays) {
    const std::vector<std::string> example = readmeCommands("When a run fails");
    ASSERT_GE(example.size(), 3u);
    ASSERT_TRUE(example.front().starts_with("$ tarnwick ")) << example.front();
    const std::string line = example.front().substr(2);
    ASSERT_EQ(line, "tarnwick fire.voc loops/fire");
    ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "fire.voc", "100"}, directory.path()).status, 0);
    fs::create_directory(directory / "loops");
    fs::permissions(directory / "loops", fs::perms::owner_read | fs::perms::owner_exec |
                                             fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(directory.path(), fs::perms::all);
    fs::permissions(directory / "fire.voc", fs::perms::all);
    std::string command = line;
    if (::geteuid() == 0) {
        if (!canSwitchToNobody()) GTEST_SKIP() << "cannot run as the user nobody (needs setpriv)";
        command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + line;
    }
    const RunResult run = typed(command);
    fs::permissions(directory / "loops", fs::perms::owner_all);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with(example[example.size() - 3] + "\r\n\r\n")) << run.output;
    EXPECT_EQ(example[example.size() - 2], "");
    EXPECT_EQ(run.errors, example.back() + "\n");
}

// Its advice for ffmpeg's files of version 1.20: sox writes them anew as version 1.10.
TEST_F(Readme, SoxWritesAFileOfFfmpegAnewAsOneThatConverts) {
    if (!haveProgram("ffmpeg") || !haveProgram("sox")) GTEST_SKIP() << "needs ffmpeg and sox";
    const std::string advice = "sox fire.voc fire-1.10.voc";
    const std::string section = readmeSection("When a run fails");
    const std::size_t row = section.find("it is a VOC file of version 1.20, as ffmpeg writes");
    ASSERT_NE(row, std::string::npos);
    const std::string answer = "| let sox write it anew: `" + advice + "`";
    ASSERT_EQ(section.substr(section.find('|', row + 1), answer.size()), answer);
    ASSERT_EQ(
        typed("ffmpeg -v error -f lavfi -i sine=f=440:d=0.2:r=11025 -c:a pcm_u8 fire.voc").status,
        0);
    const RunResult refused = typed("tarnwick fire.voc loop.voc");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("it is a VOC file of version 1.20"), std::string::npos)
        << refused.errors;
    ASSERT_EQ(typed(advice).status, 0);
    EXPECT_EQ(typed("tarnwick fire-1.10.voc loop.voc").status, 0);
}

} // namespace
} // namespace tarnwick

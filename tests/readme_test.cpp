// The README's answers to what users asked, run as a user types them: converting a folder
// of sounds, and telling a version 1.10 file from another when a run fails.
#include "support/process.h"
#include "support/readme.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

TEST_F(Readme, TheHeaderCheckTellsAVersion110FileFromOthers) {
    if (!haveProgram("xxd")) GTEST_SKIP() << "xxd is not installed";
    const std::vector<std::string> commands = readmeCommands("When a run fails");
    ASSERT_EQ(commands, std::vector<std::string>{"xxd -s 22 -l 4 in.voc"});
    ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "in.voc", "100"}, directory.path()).status, 0);
    const RunResult good = typed(commands[0]);
    EXPECT_EQ(good.status, 0);
    EXPECT_NE(good.output.find("0a01 2911"), std::string::npos) << good.output;
    EXPECT_EQ(typed("tarnwick in.voc loop.voc").status, 0);

    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (a version 1.20 file)";
    fs::remove(directory / "in.voc");
    ASSERT_EQ(
        typed("ffmpeg -v error -f lavfi -i sine=f=440:d=0.2:r=11025 -c:a pcm_u8 in.voc").status, 0);
    const RunResult other = typed(commands[0]);
    EXPECT_NE(other.output.find("1401 1f11"), std::string::npos) << other.output;
    EXPECT_EQ(other.output.find("0a01 2911"), std::string::npos) << other.output;
    EXPECT_EQ(typed("tarnwick in.voc other.voc").status, 1);
}

} // namespace
} // namespace tarnwick

// The output carries the input's sound: real decoders (sox, ffmpeg) and a walker that
// plays the blocks the way the game's engine does.
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarnwick {
namespace {

using namespace testing;

// Plays a VOC file as the game does: past the 26-byte header, block 1 carries samples
// after its rate and codec bytes, block 6 marks where the loop starts, block 7 jumps back
// there, and any other block ends the sound. Stops after `passes` jumps back.
std::string playLikeTheGame(const std::string &voc, int passes) {
    std::string samples;
    std::size_t at = 26;
    std::size_t loopStart = 0;
    int jumps = 0;
    auto length = [&](std::size_t p) {
        return static_cast<std::size_t>(static_cast<unsigned char>(voc[p])) |
               static_cast<std::size_t>(static_cast<unsigned char>(voc[p + 1])) << 8 |
               static_cast<std::size_t>(static_cast<unsigned char>(voc[p + 2])) << 16;
    };
    while (at + 4 <= voc.size()) {
        const int type = static_cast<unsigned char>(voc[at]);
        const std::size_t size = length(at + 1);
        const std::size_t data = at + 4;
        if (type == 1) {
            samples += voc.substr(data + 2, size - 2);
        } else if (type == 6) {
            loopStart = data + size;
        } else if (type == 7) {
            if (++jumps == passes) break;
            at = loopStart;
            continue;
        } else {
            break;
        }
        at = data + size;
    }
    return samples;
}

class Decoders : public ::testing::Test {
  protected:
    TemporaryDirectory directory;

    // A skip in SetUp skips the test; one in a helper would only leave the helper.
    void SetUp() override {
        if (!haveProgram("sox")) GTEST_SKIP() << "sox is not installed";
        if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    }
    std::string inDirectory(const std::string &command) {
        return "cd '" + directory.path().string() + "' && " + command;
    }
    // The samples a decoder reads from a file, as raw bytes.
    std::string decoded(const std::string &tool, const std::string &file,
                        const std::string &format) {
        RunResult run = runShell(
            inDirectory(tool == "sox" ? "sox " + file + " -t raw -e " + format + " -"
                                      : "ffmpeg -v error -i " + file + " -f " + format + " -"));
        EXPECT_EQ(run.status, 0) << tool << " could not read " << file;
        return run.output;
    }
};

TEST_F(Decoders, SoxFilesDecodeToTheSameSamples) {
    struct Case {
        const char *name;
        const char *make;
        const char *soxEncoding;
        const char *ffmpegFormat;
    } cases[] = {
        {"mono8", "sox -n -r 11025 -b 8 -c 1 -e unsigned mono8.voc synth 0.7 sine 440", "unsigned",
         "u8"},
        {"stereo16", "sox -n -r 22050 -b 16 -c 2 stereo16.voc synth 0.7 sine 440 sine 660",
         "signed", "s16le"},
    };
    for (const Case &c : cases) {
        const std::string input = std::string(c.name) + ".voc";
        const std::string output = std::string(c.name) + "-loop.voc";
        ASSERT_EQ(runShell(inDirectory(c.make)).status, 0) << c.make;
        ASSERT_EQ(readFile(directory / input).substr(22, 4), "\x0A\x01\x29\x11")
            << "sox wrote another version";
        ASSERT_EQ(runTarnwick({input, output}, directory.path()).status, 0) << c.name;

        const std::string soxIn = decoded("sox", input, c.soxEncoding);
        EXPECT_GT(soxIn.size(), 7000u) << c.name;
        EXPECT_TRUE(decoded("sox", output, c.soxEncoding) == soxIn) << c.name;
        const std::string ffmpegIn = decoded("ffmpeg", input, c.ffmpegFormat);
        EXPECT_GT(ffmpegIn.size(), 7000u) << c.name;
        EXPECT_TRUE(decoded("ffmpeg", output, c.ffmpegFormat) == ffmpegIn) << c.name;
    }
}

TEST_F(Decoders, TheGameLoopsTheSound) {
    ASSERT_EQ(
        runShell(inDirectory("sox -n -r 11025 -b 8 -c 1 -e unsigned in.voc synth 0.5 sine 300"))
            .status,
        0);
    ASSERT_EQ(runTarnwick({"in.voc", "loop.voc"}, directory.path()).status, 0);
    const std::string once = playLikeTheGame(readFile(directory / "in.voc"), 3);
    ASSERT_GT(once.size(), 5000u);
    EXPECT_TRUE(once == decoded("sox", "in.voc", "unsigned"));
    EXPECT_TRUE(playLikeTheGame(readFile(directory / "loop.voc"), 3) == once + once + once);
}

TEST_F(Decoders, FfmpegFilesAreVersion120AndFail) {
    ASSERT_EQ(
        runShell(
            inDirectory("ffmpeg -v error -f lavfi -i sine=f=440:d=0.3:r=11025 -c:a pcm_u8 ff.voc"))
            .status,
        0);
    const std::string input = readFile(directory / "ff.voc");
    ASSERT_EQ(input.substr(22, 4), "\x14\x01\x1F\x11");
    RunResult run = runTarnwick({"ff.voc", "out.voc"}, directory.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with(
        "Progress, please wait...Invalid file or file does not exist\r\n\r\n"));
    EXPECT_EQ(readFile(directory / "out.voc"), input.substr(0, 201));
    EXPECT_EQ(readFile(directory / "ff.voc"), input);
}

} // namespace
} // namespace tarnwick

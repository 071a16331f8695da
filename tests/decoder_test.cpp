// The output carries the input's sound: real decoders (sox, ffmpeg) and a walker that
// plays the blocks the way the game's engine does.
#include "support/messages.h"
#include "support/process.h"
#include "support/readme.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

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

// The sound blocks of a VOC file in the order the game's engine meets them, without
// playing the loop: past the 26-byte header, block 1 holds 8-bit samples after its rate
// and codec bytes, block 6 starts a loop and block 7 ends it; block 0, a type above 7 or
// the end of the file ends the sound. Blocks 2 to 5 are passed over.
struct EngineWalk {
    std::string samples;            // every 8-bit sample met
    std::vector<std::string> loops; // the samples met between each block 6 and its block 7
    bool allCodecsAre8BitUnsigned = true;
};

EngineWalk walkLikeTheEngine(const std::string &voc) {
    EngineWalk walk;
    std::optional<std::string> loop;
    for (std::size_t at = 26; at + 4 <= voc.size();) {
        const int type = static_cast<unsigned char>(voc[at]);
        if (type == 0 || type > 7) break;
        const std::size_t size =
            static_cast<unsigned char>(voc[at + 1]) |
            static_cast<std::size_t>(static_cast<unsigned char>(voc[at + 2])) << 8 |
            static_cast<std::size_t>(static_cast<unsigned char>(voc[at + 3])) << 16;
        const std::string data = voc.substr(at + 4, size);
        if (type == 1) {
            walk.allCodecsAre8BitUnsigned =
                walk.allCodecsAre8BitUnsigned && data.size() >= 2 && data[1] == 0;
            walk.samples += data.substr(2);
            if (loop) *loop += data.substr(2);
        } else if (type == 6) {
            loop = "";
        } else if (type == 7 && loop) {
            walk.loops.push_back(*loop);
            loop.reset();
        }
        at += 4 + size;
    }
    return walk;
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
    // The user's earlier loop under the output's name stays as it was.
    writeFile(directory / "out.voc", "an earlier loop");
    RunResult run = runTarnwick({"ff.voc", "out.voc"}, directory.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with(ProgressLabel + Failure));
    EXPECT_EQ(readFile(directory / "out.voc"), "an earlier loop");
    EXPECT_EQ(readFile(directory / "ff.voc"), input);
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

using namespace testing;

class GameSound : public Decoders {};

TEST_F(GameSound, AWavFollowingTheReadmeBecomesALoopTheEngineFinds) {
    const std::vector<std::string> commands = readmeCommands("Making a looping sound for the game");
    ASSERT_EQ(commands.size(), 3u) << "the README's section holds sox, tarnwick and play";
    ASSERT_TRUE(commands[0].starts_with("sox mysound.wav ")) << commands[0];
    ASSERT_EQ(commands[1], "tarnwick mysound.voc myloop.voc");
    ASSERT_EQ(commands[2], "play myloop.voc");

    // A 16-bit stereo WAV at 44.1 kHz, as a sound editor would save it.
    ASSERT_EQ(
        runShell(inDirectory("sox -n -r 44100 -b 16 -c 2 mysound.wav synth 0.8 sine 300 sine 450"))
            .status,
        0);
    ASSERT_EQ(runShell(inDirectory(commands[0])).status, 0) << commands[0];
    ASSERT_EQ(runTarnwick({"mysound.voc", "myloop.voc"}, directory.path()).status, 0);

    const std::string input = readFile(directory / "mysound.voc");
    const std::string output = readFile(directory / "myloop.voc");
    EXPECT_EQ(output.size(), input.size() + 10);
    EXPECT_EQ(output.substr(0, 26),
              std::string("Creative Voice File\x1A\x1A\x00\x0A\x01\x29\x11", 26));
    EXPECT_EQ(output.substr(26, 6), std::string("\x06\x02\x00\x00\xFF\xFF", 6));
    ASSERT_GE(output.size(), 38u);
    EXPECT_EQ(output[32], '\x01') << "block 1: 8-bit sound";
    // The time constant 256 - 1000000 / rate, rounded.
    EXPECT_EQ(static_cast<unsigned char>(output[36]), 0xA5) << "11025 Hz";
    EXPECT_EQ(output[37], '\x00') << "codec 0: unsigned 8-bit";

    const std::string samples = decoded("sox", "mysound.voc", "unsigned");
    EXPECT_EQ(samples.size(), 8820u) << "0.8 s at 11025 Hz";
    EXPECT_TRUE(decoded("sox", "myloop.voc", "unsigned") == samples);
    EXPECT_TRUE(decoded("ffmpeg", "myloop.voc", "u8") == decoded("ffmpeg", "mysound.voc", "u8"));

    const EngineWalk walk = walkLikeTheEngine(output);
    EXPECT_TRUE(walk.allCodecsAre8BitUnsigned);
    ASSERT_EQ(walk.loops.size(), 1u);
    EXPECT_TRUE(walk.loops[0] == samples) << "the loop holds every sample";
    EXPECT_TRUE(walk.samples == samples) << "no sample outside the loop";
}

// tarnwick copies any version 1.10 file, whatever its sound blocks hold; the engine finds
// no 8-bit sound in a sox default VOC of a 16-bit WAV (block 9), which is why the README
// gives sox the 8-bit options.
TEST_F(GameSound, ASoxDefaultVocOfA16BitWavConvertsButHoldsNoSoundForTheEngine) {
    ASSERT_EQ(
        runShell(inDirectory("sox -n -r 22050 -b 16 -c 1 plain.wav synth 0.5 sine 300")).status, 0);
    ASSERT_EQ(runShell(inDirectory("sox plain.wav plain.voc")).status, 0);
    const std::string input = readFile(directory / "plain.voc");
    ASSERT_EQ(input.substr(22, 4), "\x0A\x01\x29\x11");
    ASSERT_EQ(input[26], '\x09') << "sox's default for 16-bit sound is block 9";

    ASSERT_EQ(runTarnwick({"plain.voc", "loop.voc"}, directory.path()).status, 0);
    const std::string output = readFile(directory / "loop.voc");
    EXPECT_EQ(output.size(), input.size() + 10);
    EXPECT_TRUE(decoded("sox", "loop.voc", "signed") == decoded("sox", "plain.voc", "signed"));

    const EngineWalk walk = walkLikeTheEngine(output);
    EXPECT_TRUE(walk.samples.empty()) << "the engine finds no 8-bit sound";
    EXPECT_TRUE(walk.loops.empty()) << "block 9 ends the walk before the loop's end";
}

} // namespace
} // namespace tarnwick

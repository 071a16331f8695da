// What the game plays of an output: the walk of its blocks as the game's reader walks them,
// the warnings after "Conversion successful", and the last byte held back where it stands
// where a block would start. Inputs made by sox and from the tests' own bytes; each row's
// loop and rate written by hand from its bytes.
#include "convert/game_walk.h"

#include "app/cause.h"

#include "support/messages.h"
#include "support/process.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tarnwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A block: its type, its 24-bit length, its data.
std::string block(int type, const std::string &data) {
    std::string bytes(1, static_cast<char>(type));
    for (int i = 0; i < 3; ++i)
        bytes += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
    return bytes + data;
}

// Block 1: a time constant, codec 0 unless given, and `samples` bytes of a pattern.
std::string sound(int timeConstant, std::size_t samples, int codec = 0) {
    std::string data = {static_cast<char>(timeConstant), static_cast<char>(codec)};
    for (std::size_t i = 0; i < samples; ++i)
        data += static_cast<char>(0x80 + (i * 13) % 64);
    return block(1, data);
}

constexpr int Rate11025 = 0xA5, Rate22222 = 0xD3;
const std::string Terminator(1, '\0');

struct GameCase {
    const char *name;
    // The input's bytes; or, where `sox` is set, what sox makes of a WAV of a tone of 0.1 s
    // with these options: a VOC as sox writes it, with the options after the "|" for the
    // VOC (its bytes then come from sox).
    std::function<std::string()> bytes;
    const char *sox;
    // What follows "tarnwick: warning: 'out.voc' " on each line of standard error.
    std::vector<std::string> warnings;
    // The loop the game plays: from the block after its start to its end, by their places
    // in the output (nullopt: none; Ours: the repeat end the conversion writes, 5 bytes
    // before the output's end), and its rate in Hz (0: no sound block read).
    std::optional<std::uint64_t> loopStart;
    std::optional<std::uint64_t> loopEnd;
    std::uint64_t rate;
    // How much longer than the input the output is: 10, or 11 where the last byte stays.
    std::uint64_t longer = 10;
};

constexpr std::uint64_t Ours = ~std::uint64_t{0};

class GamePlays : public ::testing::TestWithParam<GameCase> {
  protected:
    TemporaryDirectory directory;
};

TEST_P(GamePlays, AsTheWarningsSayAndTheLoopIsWhereTheTableSays) {
    const GameCase &c = GetParam();
    if (c.sox) {
        if (!haveProgram("sox")) GTEST_SKIP() << "sox is not installed";
        const std::string options = c.sox;
        const std::size_t bar = options.find('|');
        ASSERT_EQ(runShell("cd '" + directory.path().string() + "' && sox -n " +
                           options.substr(0, bar) +
                           " tone.wav synth 0.1 sine 440 && sox tone.wav " +
                           (bar == std::string::npos ? "" : options.substr(bar + 1)) + " in.voc")
                      .status,
                  0);
    } else {
        writeFile(directory / "in.voc", c.bytes());
    }
    const std::string input = readFile(directory / "in.voc");
    const RunResult run = runTarnwick({"in.voc", "out.voc"}, directory.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.ends_with(Success + "\r\n\r\n")) << run.output;
    std::string expected;
    for (const std::string &warning : c.warnings)
        expected += "tarnwick: warning: 'out.voc' " + warning + "\n";
    EXPECT_EQ(run.errors, expected);
    for (const std::string &line : linesOf(run.errors))
        EXPECT_LE(line.size() - std::string("out.voc").size() + 20, 79u) << line;

    const std::string output = readFile(directory / "out.voc");
    ASSERT_EQ(output.size(), input.size() + c.longer);
    // A last byte 00 gives today's bytes and text, as the conversion worked through byte
    // by byte.
    if (input.back() == '\0') {
        const ReferenceConversion reference = referenceConversion(input);
        EXPECT_TRUE(output == reference.output);
        EXPECT_TRUE(run.output.ends_with(reference.messages)) << run.output;
    }

    // The game's view of the output, fed in pieces that cut through blocks' headers.
    GameWalk walk;
    walk.repeatStartsAt(26);
    for (std::size_t at = 0; at < output.size(); at += 7) {
        const std::string piece = output.substr(at, 7);
        walk.feed(std::as_bytes(std::span(piece)));
    }
    const GameView view = walk.finish();
    EXPECT_EQ(view.loopStart, c.loopStart);
    EXPECT_EQ(view.loopEnd, c.loopEnd == Ours ? std::optional(output.size() - 5) : c.loopEnd);
    EXPECT_EQ(view.rate, c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GamePlays,
    ::testing::Values(
        // Clean files from sox at four rates, from WAVs of other rates, sizes and channels as
        // the README makes them: the loop from the first sample to the last. Then a 16-bit
        // WAV made a VOC without -b 8, and a stereo one.
        GameCase{"SoxAt8000",
                 {},
                 "-r 8000 -c 1 -b 8 -e unsigned-integer|-e unsigned-integer",
                 {},
                 32,
                 Ours,
                 8000},
        GameCase{"SoxAt10989",
                 {},
                 "-r 44100 -c 1 -b 16|-r 10989 -c 1 -b 8 -e unsigned-integer",
                 {},
                 32,
                 Ours,
                 11025},
        GameCase{"SoxAt11025",
                 {},
                 "-r 44100 -c 2 -b 16|-r 11025 -c 1 -b 8 -e unsigned-integer",
                 {},
                 32,
                 Ours,
                 11025},
        GameCase{"SoxAt22050",
                 {},
                 "-r 22050 -c 1 -b 16|-r 22050 -c 1 -b 8 -e unsigned-integer",
                 {},
                 32,
                 Ours,
                 22222},
        GameCase{"SixteenBitFromSox",
                 {},
                 "-r 11025 -c 1 -b 16",
                 {"plays silent: 16-bit sound (block 9)"},
                 32,
                 std::nullopt,
                 0},
        GameCase{"StereoFromSox",
                 {},
                 "-r 11025 -c 2 -b 8 -e unsigned-integer|-e unsigned-integer",
                 {"plays silent: stereo sound (block 8)"},
                 32,
                 std::nullopt,
                 0},
        GameCase{"PackedSound",
                 [] { return vocHeader() + sound(Rate11025, 100, 1) + Terminator; },
                 nullptr,
                 {"plays noise: packed sound (codec 1)"},
                 32,
                 Ours,
                 11025},
        // The first block at 32, past six bytes of the header's own: the reader starts
        // there, six bytes into what follows the repeat start, and finds 00.
        GameCase{"AHeaderOf32Bytes",
                 [] {
                     std::string header = vocHeader();
                     header[20] = '\x20';
                     return header + std::string(6, '\0') + sound(Rate11025, 100) + Terminator;
                 },
                 nullptr,
                 {"plays wrong: a header of 32 bytes"},
                 std::nullopt,
                 std::nullopt,
                 0},
        // A sound of its own (56 bytes at 32 in the output), its repeat start at 88, a
        // second sound at 94 and its repeat end at 150: the loop is the second sound.
        GameCase{"ItsOwnRepeat",
                 [] {
                     return vocHeader() + sound(Rate11025, 50) +
                            block(6, std::string("\x03\x00", 2)) + sound(Rate11025, 50) +
                            block(7, "") + Terminator;
                 },
                 nullptr,
                 {"loops only from its own block 6"},
                 94,
                 150,
                 11025},
        // A block of 1002 bytes of which 102 are there: the file ends inside it, and its
        // last byte, a sample, stays.
        GameCase{"ABlockCutShort",
                 [] { return vocHeader() + sound(Rate11025, 1000).substr(0, 4 + 2 + 100); },
                 nullptr,
                 {"reads past its end: a block cut short"},
                 32,
                 std::nullopt,
                 11025,
                 11},
        // A stray byte after whole blocks, where the terminator would be: held back, and
        // the loop's end follows the last block.
        GameCase{"AStrayLastByte",
                 [] { return vocHeader() + sound(Rate11025, 100) + "\x80"; },
                 nullptr,
                 {},
                 32,
                 Ours,
                 11025},
        GameCase{"NoSoundAtAll",
                 [] {
                     return vocHeader() + block(5, std::string("hi\0", 3)) +
                            block(3, "\x10\x00\xA5") + Terminator;
                 },
                 nullptr,
                 {"plays silent: it holds no sound"},
                 32,
                 Ours,
                 0},
        GameCase{
            "TwoRates",
            [] { return vocHeader() + sound(Rate11025, 50) + sound(Rate22222, 50) + Terminator; },
            nullptr,
            {"plays every block at 22222 Hz"},
            32,
            Ours,
            22222}),
    [](const auto &info) { return info.param.name; });

// The walk gives the same view whatever the pieces it is fed in.
TEST(GameWalk, TheViewIsTheSameWhateverThePieces) {
    const std::string output = vocHeader() + std::string("\x06\x02\x00\x00\xFF\xFF", 6) +
                               sound(Rate11025, 300) + block(5, "x") + sound(Rate22222, 9) +
                               std::string("\x07\x00\x00\x00\x00", 5);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, output.size()}) {
        SCOPED_TRACE(piece);
        GameWalk walk;
        walk.repeatStartsAt(26);
        for (std::size_t at = 0; at < output.size(); at += piece) {
            const std::string part = output.substr(at, piece);
            walk.feed(std::as_bytes(std::span(part)));
        }
        const GameView view = walk.finish();
        EXPECT_EQ(view.loopStart, 32u);
        EXPECT_EQ(view.loopEnd, output.size() - 5);
        EXPECT_EQ(view.rate, 22222u);
        ASSERT_EQ(view.warnings.size(), 1u);
        EXPECT_EQ(view.warnings[0], (GameWarning{GameWarning::Kind::MixedRates, 22222}));
    }
}

// Every warning has its row in the README's table, which says what to do about it: its
// words there as the program writes them, a number shown as N.
TEST(GameWalk, EveryWarningHasItsRowInTheReadme) {
    const std::string readme = readFile(fs::path(TARNWICK_TEST_DATA) / ".." / "README.md");
    using Kind = GameWarning::Kind;
    FileNames names;
    names.outputPath = "myloop.voc";
    const std::string before = "tarnwick: warning: 'myloop.voc' ";
    for (const GameWarning &warning :
         {GameWarning{Kind::SilentAtBlock, 9}, GameWarning{Kind::SilentAtBlock, 8},
          GameWarning{Kind::SilentAtBlock, 42}, GameWarning{Kind::StopsAtBlock, 9},
          GameWarning{Kind::StopsAtBlock, 8}, GameWarning{Kind::StopsAtBlock, 42},
          GameWarning{Kind::StopsAtBlock, 0}, GameWarning{Kind::PackedSound, 2},
          GameWarning{Kind::HeaderNot26, 32}, GameWarning{Kind::OwnRepeat, 88},
          GameWarning{Kind::CutShort}, GameWarning{Kind::NoSound},
          GameWarning{Kind::MixedRates, 22222}}) {
        std::string line = warningLine(warning, names);
        SCOPED_TRACE(line);
        ASSERT_TRUE(line.starts_with(before));
        std::string words = line.substr(before.size());
        // Blocks 0, 8 and 9 are named by what they hold; every other number is N.
        const bool named =
            (warning.kind == Kind::SilentAtBlock || warning.kind == Kind::StopsAtBlock) &&
            (warning.value == 0 || warning.value == 8 || warning.value == 9);
        if (const std::size_t number = words.rfind(std::to_string(warning.value));
            !named && warning.value != 0 && number != std::string::npos) {
            words.replace(number, std::to_string(warning.value).size(), "N");
        }
        // The row of the reader's stop after some sound names each block it stops at.
        if (warning.kind == Kind::StopsAtBlock) {
            EXPECT_NE(readme.find("| `never loops: ...`, then "), std::string::npos);
            words = words.substr(std::string("never loops: ").size());
        }
        const std::string cell =
            warning.kind == Kind::StopsAtBlock ? "`" + words + "`" : "| `" + words + "` |";
        EXPECT_NE(readme.find(cell), std::string::npos) << cell;
    }
}

} // namespace
} // namespace tarnwick

// The blocks of the output as the game's sound reader walks them, and what it will play.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick {

// A way the game will not play the output as an endless loop of the whole sound, and what
// it concerns.
struct GameWarning {
    enum class Kind : std::uint8_t {
        // A block the reader does not know (type 8: stereo; 9: 16-bit or another codec;
        // any other above 7) ends the sound before any sample: `value` is its type.
        SilentAtBlock,
        // Such a block after some sound: the reader stops there, before the loop's end.
        StopsAtBlock,
        // Samples packed by a codec (block 1's codec byte 1, 2 or 3: 4, 2.6 or 2 bits),
        // which the reader takes for 8-bit unsigned ones: `value` is the codec.
        PackedSound,
        // A header whose first block is not at byte 26, where the repeat start goes:
        // `value` is where it says the first block is.
        HeaderNot26,
        // The input's own repeat start (block 6) after some sound: the loop starts there,
        // and what comes before it plays once. `value` is its place in the output.
        OwnRepeat,
        // A block whose length runs past the file's end: the reader reads past the sound.
        CutShort,
        // No sample at all (only silence, markers or text): the game plays nothing.
        NoSound,
        // Sound blocks at different rates, all played at the last one's: `value` is that
        // rate, in Hz, as the game plays it.
        MixedRates,
    };
    Kind kind;
    std::uint64_t value = 0;
    bool operator==(const GameWarning &) const = default;
};

// What the game will play of the output: the loop, from the first block after its start
// (block 6) to its end (block 7), by their places in the output, at one rate; and each way
// that is not what the user expects.
struct GameView {
    std::optional<std::uint64_t> loopStart;
    std::optional<std::uint64_t> loopEnd;
    std::uint64_t rate = 0; // Hz; 0 where no sound block says
    std::vector<GameWarning> warnings;
};

// The rate the game plays for a sound block's time constant (256 - 1000000 / rate): the
// rate the constant stands for, but 11025 Hz for the constant sox writes for it (10989 Hz).
std::uint64_t gameRate(std::uint8_t timeConstant);

// Walks the output's blocks as the game's reader does, from the bytes as they are written,
// in order, and in pieces of any size: from the header's first-block offset (bytes 21-22),
// each block's type and length; blocks 1 (rate, codec, samples), 2 (more samples), 3
// (silence), 4 and 5 (a marker, a text: skipped), 6 (the loop's start: the last one before
// the loop's end counts; its count is not read, the game loops without end) and 7 (the
// loop's end). Type 0, or any above 7, ends the sound. It looks at no byte inside a block
// but block 1's first two, so it costs nothing beside the copy.
class GameWalk {
  public:
    void feed(std::span<const std::byte> bytes);
    // Where the conversion writes the repeat start: the end of the input's header.
    void repeatStartsAt(std::uint64_t at) { repeatStart_ = at; }
    // Whether the next byte fed would be the type of a block (the walk is between whole
    // blocks and has not ended), and the game's first block is the repeat start: the
    // input's layout is the one the conversion relies on.
    [[nodiscard]] bool nextIsABlockStart() const;
    // What the game plays, once all bytes are fed.
    [[nodiscard]] GameView finish() const;

  private:
    std::uint64_t fed_ = 0; // output bytes seen
    std::uint64_t repeatStart_ = 0;
    std::array<std::byte, 64> head_{};        // the first of them, for a header that
                                              // points back into itself
    std::optional<std::uint64_t> firstBlock_; // from the header
    std::uint64_t next_ = 0;                  // where the next block's type is
    bool ended_ = false;                      // type 0 or above 7 met
    std::optional<std::uint8_t> endingType_;  // above 7
    // The block being read: its header (type, length) and block 1's first two data bytes.
    std::array<std::byte, 6> header_{};
    std::size_t headerHave_ = 0;
    std::uint64_t blockAt_ = 0;
    bool samples_ = false;                         // any sample before the end
    std::optional<std::uint8_t> lastTimeConstant_; // of the last block 1
    bool mixedRates_ = false;
    std::optional<std::uint8_t> packedCodec_;
    std::optional<std::uint64_t> loopStart_;      // after the last block 6 before the end
    std::optional<std::uint64_t> loopStartBlock_; // that block 6's place
    std::optional<std::uint64_t> loopEnd_;
    void block(std::uint8_t type, std::uint64_t length);
};

} // namespace tarnwick

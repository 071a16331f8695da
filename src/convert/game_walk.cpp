// The blocks of the output as the game's sound reader walks them, and what it will play.
#include "convert/game_walk.h"

#include <algorithm>

namespace tarnwick {

namespace {

// Where a VOC header says its first block is: bytes 21 and 22, little-endian.
constexpr std::uint64_t FirstBlockOffsetAt = 20;
// A block's type and 24-bit length; block 1 then has its rate and codec.
constexpr std::size_t BlockHeader = 4;
constexpr std::size_t SoundBlockHeader = 6;

// The types the reader knows; 0 and any other end the sound.
constexpr std::uint8_t Sound = 1, MoreSound = 2, Silence = 3, LoopStart = 6, LoopEnd = 7;
constexpr std::uint8_t HighestKnown = 7;

} // namespace

// The divisor is widened first and runs from 1 to 256, so it is never zero. A constant of 165
// gives 1,000,000 / 91 = 10,989, which is returned as 11,025.
std::uint64_t gameRate(std::uint8_t timeConstant) {
    const std::uint64_t rate = 1'000'000 / (256 - std::uint64_t{timeConstant});
    return rate == 10'989 ? 11'025 : rate;
}

// Takes the output in order, in pieces of any size: the fields keep the walk's place, so a header
// split between two calls is resumed in the second.
void GameWalk::feed(std::span<const std::byte> bytes) {
    const std::uint64_t start = fed_, end = fed_ + bytes.size();
    // The file's first bytes are kept because the first block's offset is known only after 22
    // bytes, and may point back into an earlier piece.
    for (std::uint64_t at = start; at < std::min<std::uint64_t>(end, head_.size()); ++at)
        head_[at] = bytes[at - start];
    fed_ = end;
    if (!firstBlock_) {
        if (end < FirstBlockOffsetAt + 2) return;
        firstBlock_ = std::to_integer<std::uint64_t>(head_[FirstBlockOffsetAt]) |
                      std::to_integer<std::uint64_t>(head_[FirstBlockOffsetAt + 1]) << 8;
        next_ = *firstBlock_;
    }
    auto byteAt = [&](std::uint64_t at) -> std::optional<std::byte> {
        if (at >= start && at < end) return bytes[at - start];
        if (at < head_.size() && at < end) return head_[at];
        return std::nullopt; // not fed yet
    };
    while (!ended_) {
        // next_ stays on the block's first byte while its header is gathered: with next_ at 26 and
        // two bytes held, byte 28 is read.
        const std::optional<std::byte> byte = byteAt(next_ + headerHave_);
        if (!byte) return;
        if (headerHave_ == 0) blockAt_ = next_;
        header_[headerHave_++] = *byte;
        const auto type = std::to_integer<std::uint8_t>(header_[0]);
        // Checked before the length is awaited, since an ending type may be the last byte there
        // is.
        if (type == 0 || type > HighestKnown) {
            ended_ = true;
            if (type != 0) endingType_ = type;
            return;
        }
        if (headerHave_ < BlockHeader) continue;
        const std::uint64_t length = std::to_integer<std::uint64_t>(header_[1]) |
                                     std::to_integer<std::uint64_t>(header_[2]) << 8 |
                                     std::to_integer<std::uint64_t>(header_[3]) << 16;
        // The rate and codec are part of the block's length; a sound block shorter than 2 has
        // neither, and waiting for them would take bytes of the next block.
        if (type == Sound && length >= 2 && headerHave_ < SoundBlockHeader) continue;
        block(type, length);
        headerHave_ = 0;
        // A block at 26 with length 100 puts the next at 130. The body is skipped unread, and even
        // a length of 0 moves on by four.
        next_ = blockAt_ + BlockHeader + length;
    }
}

void GameWalk::block(std::uint8_t type, std::uint64_t length) {
    switch (type) {
    case Sound:
        if (length < 2) break;
        // The last constant is kept, so the rate finish() reports is that of the last sound block.
        if (const auto constant = std::to_integer<std::uint8_t>(header_[4]);
            lastTimeConstant_ && *lastTimeConstant_ != constant) {
            mixedRates_ = true;
            lastTimeConstant_ = constant;
        } else {
            lastTimeConstant_ = constant;
        }
        if (const auto codec = std::to_integer<std::uint8_t>(header_[5]);
            codec >= 1 && codec <= 3 && !packedCodec_) {
            packedCodec_ = codec;
        }
        samples_ = samples_ || length > 2;
        break;
    case MoreSound:
        samples_ = samples_ || length > 0;
        break;
    case LoopStart:
        // Until a loop has ended, a later start replaces an earlier one; after that, starts are
        // ignored.
        if (loopEnd_) break;
        loopStartBlock_ = blockAt_;
        loopStart_ = blockAt_ + BlockHeader + length;
        break;
    case LoopEnd:
        if (loopStart_ && !loopEnd_) loopEnd_ = blockAt_;
        break;
    case Silence:
    default: // markers and texts
        break;
    }
}

bool GameWalk::nextIsABlockStart() const {
    return firstBlock_ == repeatStart_ && !ended_ && headerHave_ == 0 && next_ == fed_;
}

GameView GameWalk::finish() const {
    GameView view;
    view.loopStart = loopStart_;
    view.loopEnd = loopEnd_;
    if (lastTimeConstant_) view.rate = gameRate(*lastTimeConstant_);
    using Kind = GameWarning::Kind;
    auto warn = [&view](Kind kind, std::uint64_t value = 0) {
        view.warnings.push_back({kind, value});
    };
    // Started anywhere but at the repeat start, the reader's blocks are not the sound's:
    // nothing else it finds says more.
    if (firstBlock_ != repeatStart_) {
        // 0 also stands for an output too short to hold the offset.
        warn(Kind::HeaderNot26, firstBlock_.value_or(0));
        return view;
    }
    if (endingType_ && !samples_) {
        warn(Kind::SilentAtBlock, *endingType_);
        return view;
    }
    if (!samples_) warn(Kind::NoSound);
    // An ending type of 0 leaves endingType_ empty, so it is reported as 0, and an unknown type by
    // its own number.
    if (ended_ && samples_ && !loopEnd_) warn(Kind::StopsAtBlock, endingType_.value_or(0));
    if (!ended_) warn(Kind::CutShort);
    if (packedCodec_) warn(Kind::PackedSound, *packedCodec_);
    if (loopStartBlock_ && *loopStartBlock_ != repeatStart_)
        warn(Kind::OwnRepeat, *loopStartBlock_);
    if (mixedRates_) warn(Kind::MixedRates, view.rate);
    return view;
}

} // namespace tarnwick

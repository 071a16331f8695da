// A large body copied on a thread of its own, beside the thread that draws the progress row.
#pragma once

#include "convert/progress_row.h"
#include "convert/repeating_voc.h"

#include <cstdint>
#include <span>

namespace tarnwick {

// Inputs from 1 MiB on are copied on a thread of their own, while the caller's thread
// writes the progress text: the text takes about half as long as the copy, and the two then
// take hardly longer than the copy alone. For smaller inputs starting a thread costs more
// than it saves.
inline constexpr std::uint64_t CopyOnItsOwnFrom = std::uint64_t{1} << 20;

// Writes the repeating VOC (writeRepeatingVoc) on a thread of its own and passes its reports
// on to the progress row on this one, so that the row shows the same updates as when the
// copy reports to it directly. The walk, where there is one, is fed on the copy's thread,
// and read once it has ended. Where no thread can be started (a limit on processes or on
// memory), it copies here.
ConversionResult copyAlongside(ByteSource &source, std::uint64_t length, ByteSink &sink,
                               std::span<std::byte> buffer, ProgressRow &progress,
                               GameWalk *walk = nullptr);

} // namespace tarnwick

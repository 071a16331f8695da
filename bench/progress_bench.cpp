// progress_bench: the progress text of a conversion, timed on its own.
//
//   progress_bench BODY_MIB [screen WIDTH ROWS] > FILE
//
// Writes the progress row of a conversion whose body is BODY_MIB MiB, the way the
// conversion does (one run of counts per 1 MiB block, the screen drawn after each), to
// standard output, and prints to standard error how many updates it wrote and how long
// each took on average.
#include "console/text_console.h"
#include "platform/terminal.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    using namespace tarnwick;
    if (argc != 2 && argc != 5) {
        std::fprintf(stderr, "usage: progress_bench BODY_MIB [screen WIDTH ROWS] > FILE\n");
        return 2;
    }
    const std::uint64_t body = std::strtoull(argv[1], nullptr, 10) << 20;
    TextConsole::Settings settings{TextConsole::Mode::Stream, StreamWidth, HandOnInterval};
    if (argc == 5) {
        settings.mode = TextConsole::Mode::Screen;
        settings.width = std::atoi(argv[3]);
        settings.rows = std::atoi(argv[4]);
    }
    constexpr std::uint64_t Interval = 27, Limit = 16'777'216, Block = 1 << 20;
    platform::StandardOutputSink sink;
    std::uint64_t updates = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        TextConsole console(sink, settings);
        console.writeText("Progress, please wait...");
        // The first block holds the 32 bytes of header and repeat start too.
        for (std::uint64_t written = 0, end = Block - 32; written < body; end += Block) {
            const std::uint64_t to = std::min(std::min(end, body), Limit);
            const std::uint64_t first = (written / Interval + 1) * Interval;
            if (first <= to) {
                console.writeCounts(static_cast<std::uint32_t>(first), Interval,
                                    static_cast<std::uint32_t>(to), 26, "bytes written");
                updates += (to - first) / Interval + 1;
            }
            written = std::min(end, body);
            console.flush();
        }
        console.finish();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%llu updates, %.1f ns each\n", static_cast<unsigned long long>(updates),
                 seconds * 1e9 / static_cast<double>(updates));
    return 0;
}

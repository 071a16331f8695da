// Entry point of tarnwick: hands the command line and standard output to run().
#include "app/cause.h"
#include "app/run.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

// What the console learns of the terminal before each operation: a resize is looked up only
// when one may have happened.
tarnwick::TerminalNews followTheTerminal() {
    using namespace tarnwick;
    TerminalNews news{.resumed = platform::continuedSinceLastCall(), .size = std::nullopt};
    if (platform::windowChangedSinceLastCall() || news.resumed) {
        if (const Result<platform::WindowSize> size = platform::windowSize()) {
            news.size = ScreenSize{size->width, size->rows};
        }
    }
    return news;
}

// The user of a console window that is the program's alone.
class ConsoleWindowUser final : public tarnwick::WindowUser {
  public:
    void forgetTypeAhead() override { tarnwick::platform::forgetTypeAhead(); }
    char32_t readKey() override { return tarnwick::platform::readKey(); }
    void runIsOver(int status) override { tarnwick::platform::endInterruptionsWith(status); }
};

static_assert(tarnwick::TextConsole::TerminalRestore.size() <=
                  tarnwick::platform::LongestTerminalRestore,
              "the signal handlers keep the whole restore sequence");

} // namespace

int main(int argc, char **argv) {
    using namespace tarnwick;
    try {
        platform::keepRunningWhenWritesFail();
        const platform::StandardOutput out = platform::prepareStandardOutput();
        platform::endCleanlyOnSignals(out.isScreen ? TextConsole::TerminalRestore : "");
        platform::StandardOutputSink sink;
        TextConsole::Settings console{
            .mode = out.isScreen ? TextConsole::Mode::Screen : TextConsole::Mode::Stream,
            .width = out.isScreen ? out.size.width : StreamWidth,
            .handOnInterval = HandOnInterval,
            .rows = out.isScreen ? out.size.rows : 0,
            .terminal = out.isTerminal,
            .news = followTheTerminal,
        };
        ConsoleWindowUser windowUser;
        return run(platform::commandLine(argc, argv), sink, std::move(console),
                   platform::hasConsoleOfItsOwn() ? &windowUser : nullptr);
    } catch (...) {
        // Not even the failure message could be written: the terminal is given back anyway,
        // and standard error says why, as far as the system lets it.
        platform::giveTerminalBackNow();
        try {
            platform::writeStandardError(RefusedResourcesLine);
        } catch (...) {
        }
        return ExitConversionFailed;
    }
}

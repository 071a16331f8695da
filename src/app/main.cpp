// Entry point of tarnwick: hands the command line and standard output to run().
#include "app/run.h"
#include "platform/command_line.h"
#include "platform/terminal.h"

int main(int argc, char **argv) {
    using namespace tarnwick;
    try {
        platform::keepRunningWhenWritesFail();
        const platform::StandardOutput out = platform::prepareStandardOutput();
        platform::endCleanlyOnSignals(out.isScreen ? TextConsole::TerminalRestore : "");
        platform::StandardOutputSink sink;
        const TextConsole::Settings console{
            .mode = out.isScreen ? TextConsole::Mode::Screen : TextConsole::Mode::Stream,
            .width = out.isScreen ? out.width : StreamWidth,
            .refreshInterval = RefreshInterval,
            .rows = out.isScreen ? out.rows : 0,
            .terminal = out.isTerminal,
        };
        return run(platform::commandLine(argc, argv), sink, console);
    } catch (...) {
        // Not even the failure message could be written: the terminal is given back anyway.
        platform::giveTerminalBackNow();
        return ExitConversionFailed;
    }
}

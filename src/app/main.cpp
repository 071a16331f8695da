// Entry point of tarnwick: hands the command line and standard output to run().
#include "app/run.h"
#include "platform/command_line.h"
#include "platform/terminal.h"

int main(int argc, char **argv) {
    using namespace tarnwick;
    platform::keepRunningWhenWritesFail();
    const platform::StandardOutput out = platform::prepareStandardOutput();
    if (out.isScreen) platform::giveTerminalBackOnSignals(TextConsole::TerminalRestore);
    platform::StandardOutputSink sink;
    TextConsole::Settings console{TextConsole::Mode::Stream, StreamWidth, RefreshInterval,
                                  out.isTerminal};
    if (out.isScreen) {
        console.mode = TextConsole::Mode::Screen;
        console.width = out.width;
    }
    return run(platform::commandLine(argc, argv), sink, console);
}

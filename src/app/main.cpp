// Entry point of tarnwick: hands the command line and standard output to run().
#include "app/run.h"
#include "platform/command_line.h"
#include "platform/terminal.h"

int main(int argc, char **argv) {
    using namespace tarnwick;
    const platform::StandardOutput out = platform::prepareStandardOutput();
    if (out.isScreen) platform::restoreTerminalOnSignal(TextConsole::TerminalRestore);
    platform::StandardOutputSink sink;
    const TextConsole::Settings console =
        out.isScreen
            ? TextConsole::Settings{TextConsole::Mode::Screen, out.width, RefreshInterval}
            : TextConsole::Settings{TextConsole::Mode::Stream, StreamWidth, RefreshInterval};
    return run(platform::commandLine(argc, argv), sink, console);
}

// Entry point of tarnwick: hands the command line and standard output to run().
#include "app/run.h"
#include "platform/platform.h"

#include <chrono>

int main(int argc, char **argv) {
    using namespace tarnwick;
    platform::StandardOutput out = platform::prepareStandardOutput();
    if (out.isScreen) platform::restoreTerminalOnSignal(TextConsole::TerminalRestore);
    platform::StandardOutputSink sink;
    TextConsole::Settings console{out.isScreen ? TextConsole::Mode::Screen : TextConsole::Mode::Stream,
                                  out.isScreen ? out.width : 80, std::chrono::milliseconds(33)};
    return run(platform::commandLine(argc, argv), sink, console);
}

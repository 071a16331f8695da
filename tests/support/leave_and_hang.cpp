// A test's process that hangs, for the test of what a killed test leaves: it makes what a
// test makes (a folder, a tmux server, a process it started), writes where they are into
// the file REPORT, and waits until it is killed.
//
//     leave_and_hang REPORT
#include "support/process.h"
#include "support/tmux.h"

#include <unistd.h>

#include <fstream>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    using namespace tarnwick::testing;
    TemporaryDirectory folder;
    TmuxPane pane("exec sleep 600", folder.path());
    BackgroundProcess sleeper({"sleep", "600"}, folder.path());
    {
        std::ofstream report(std::string(argv[1]) + ".new");
        report << folder.path().string() << '\n' << pane.socket() << '\n' << sleeper.pid() << '\n';
    }
    std::rename((std::string(argv[1]) + ".new").c_str(), argv[1]);
    for (;;)
        ::pause();
}

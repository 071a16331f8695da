// The watchdog that ends what a test leaves once its process has ended.
#include "support/leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tarnwick::testing {

namespace {

// The writing end of the pipe the watchdog waits on, and the process that holds it: a
// child forked from it that ends as a program says nothing.
int watchdogPipe = -1;
pid_t watched = -1;

// What the watchdog does once the pipe from the test's process closes: where the process
// did not say it ended as a program does ("ended"), every process of its group is ended;
// then every registered tmux server, then every registered folder.
constexpr const char *Cleanup = R"(ended=$(cat)
[ "$ended" = ended ] || kill -9 "-$2" 2>/dev/null
while read -r kind path; do
  case $kind in
    tmux) tmux -S "$path" kill-server 2>/dev/null ;;
    folder) rm -rf -- "$path" ;;
  esac
done < "$1"
rm -f -- "$1")";

class Watchdog {
  public:
    Watchdog() {
        if (::isatty(0) == 0 && ::getpgrp() != ::getpid()) (void)::setpgid(0, 0);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarnwick-leftovers-XXXXXX").string();
        const int list = ::mkstemp(pattern.data());
        if (list < 0) throw std::runtime_error("mkstemp failed");
        ::close(list);
        registry_ = pattern;
        const std::string group = std::to_string(::getpgrp());
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        const pid_t watchdog = ::fork();
        if (watchdog == 0) {
            // Only what may be done between fork and exec: it holds nothing of the test's
            // (no pipe a test waits on), and is in a group of its own, spared by its kill.
            ::dup2(ends[0], 0);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::closefrom(3);
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", Cleanup, "sh", registry_.c_str(), group.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(ends[0]);
        if (watchdog < 0) throw std::runtime_error("fork failed");
        watchdogPipe = ends[1];
        watched = ::getpid();
        // An end as a program ends: the processes it started are gone with their owners.
        std::atexit([] {
            if (::getpid() == watched) (void)!::write(watchdogPipe, "ended", 5);
        });
    }

    static Watchdog &instance() {
        static Watchdog watchdog;
        return watchdog;
    }

    void add(const char *kind, const std::filesystem::path &path) {
        const std::lock_guard<std::mutex> locked(mutex_);
        std::ofstream(registry_, std::ios::app) << kind << ' ' << path.string() << '\n';
    }

  private:
    std::string registry_;
    std::mutex mutex_;
};

} // namespace

void removeWhenTheTestEnds(const std::filesystem::path &folder) {
    Watchdog::instance().add("folder", folder);
}

void endTmuxWhenTheTestEnds(const std::filesystem::path &socket) {
    Watchdog::instance().add("tmux", socket);
}

} // namespace tarnwick::testing

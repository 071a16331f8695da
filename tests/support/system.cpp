// What some tests need of the system beyond running the program: another user, a file
// system of their own.
#include "support/system.h"

#include <sys/mount.h>
#include <unistd.h>

namespace tarnwick::testing {

std::vector<std::string> asNobody(const std::vector<std::string> &command) {
    std::vector<std::string> result = {"setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups"};
    result.insert(result.end(), command.begin(), command.end());
    return result;
}

RunResult runAsNobody(const std::vector<std::string> &arguments,
                      const std::filesystem::path &directory) {
    std::vector<std::string> command = {"timeout", "20"};
    for (const std::string &word : asNobody({tarnwickBinary().string()}))
        command.push_back(word);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command, directory);
}

bool canSwitchToNobody() {
    return ::geteuid() == 0 &&
           runShell("setpriv --reuid=65534 --regid=65534 --clear-groups true").status == 0;
}

Mount::Mount(const std::filesystem::path &at, const char *type, const char *source,
             unsigned long flags, const char *options)
    : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = ::mount(source, at.c_str(), type, flags, options) == 0;
}

Mount::~Mount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

bool Mount::remountReadOnly() {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

} // namespace tarnwick::testing

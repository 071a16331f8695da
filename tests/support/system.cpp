// What some tests need of the system beyond running the program: another user, a file
// system of their own.
#include "support/system.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace tarnwick::testing {

// Builds argument vectors that put a launcher (setpriv, unshare or timeout) in front of a command,
// and passes them to runProgram. Launchers nest from the outside in, so the program's own
// arguments come last. The probes that start a process run the same launcher options on the
// harmless command true, so a zero status shows that the system accepts them.
std::vector<std::string> asNobody(const std::vector<std::string> &command) {
    std::vector<std::string> result = {"setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups"};
    result.insert(result.end(), command.begin(), command.end());
    return result;
}

bool canSwitchToNobody() {
    // The effective user is tested first, so no shell starts unless the tests run as root.
    return ::geteuid() == 0 &&
           runShell("setpriv --reuid=65534 --regid=65534 --clear-groups true").status == 0;
}

std::vector<unsigned> unusedIds(std::size_t count) {
    std::vector<unsigned> ids;
    // The search covers 61000 to 64999, so the result is shorter than count when too few ids there
    // are free.
    for (unsigned id = 61000; ids.size() < count && id < 65000; ++id) {
        if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> asUser(unsigned uid, unsigned gid, const std::string &groups,
                                const std::vector<std::string> &command) {
    // With group 61001 and groups "61002" this gives --regid=61001 --groups=61002. Empty groups
    // clear the list, so none of root's supplementary groups stay with the command.
    std::vector<std::string> result = {"setpriv", "--reuid=" + std::to_string(uid),
                                       "--regid=" + std::to_string(gid),
                                       groups.empty() ? "--clear-groups" : "--groups=" + groups};
    result.insert(result.end(), command.begin(), command.end());
    return result;
}

RunResult runWithoutPrivileges(const std::vector<std::string> &arguments,
                               const std::filesystem::path &directory) {
    std::vector<std::string> program = {tarnwickBinary().string()};
    if (::geteuid() == 0) program = asNobody(program);
    // timeout goes outermost: as root the command reads timeout 20 setpriv ... tarnwick arguments.
    std::vector<std::string> command = {"timeout", "20"};
    command.insert(command.end(), program.begin(), program.end());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command, directory);
}

bool canRunWithoutPrivileges() {
    return ::geteuid() != 0 || canSwitchToNobody();
}

namespace {

std::vector<std::string> inAMountNamespace(const std::string &script) {
    std::vector<std::string> command = {"unshare", "--mount", "--propagation", "private"};
    // Mounting takes root's rights in the namespace, which another user gets by mapping itself to
    // root in a new user namespace.
    if (::geteuid() != 0) {
        command.push_back("--user");
        command.push_back("--map-root-user");
    }
    command.insert(command.end(), {"/bin/sh", "-c", script});
    return command;
}

} // namespace

RunResult runWithMountsOfItsOwn(const std::string &script, const std::filesystem::path &directory) {
    return runProgram(inAMountNamespace(script), directory);
}

bool canMountInANamespace() {
    return runProgram(inAMountNamespace("true"), std::filesystem::temp_directory_path()).status ==
           0;
}

} // namespace tarnwick::testing

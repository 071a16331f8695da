// What some tests need of the system beyond running the program: another user, a file
// system of their own. Both need root; the tests skip without it.
#pragma once

#include "support/process.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The command that runs `command` as the unprivileged user nobody.
std::vector<std::string> asNobody(const std::vector<std::string> &command);

// Runs tarnwick as the user nobody, at most 20 seconds.
RunResult runAsNobody(const std::vector<std::string> &arguments,
                      const std::filesystem::path &directory);

bool canSwitchToNobody();

// A file system mounted for one test, unmounted at its end.
class Mount {
  public:
    Mount(const std::filesystem::path &at, const char *type, const char *source,
          unsigned long flags, const char *options);
    ~Mount();
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;
    bool mounted() const { return mounted_; }
    bool remountReadOnly();

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

} // namespace tarnwick::testing

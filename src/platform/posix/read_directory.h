// A directory's names read as POSIX reads them, for the systems that have no way of their
// own (system.h's forEachName).
#pragma once

#include <dirent.h>
#include <functional>
#include <string_view>
#include <unistd.h>

namespace tarnwick::platform::posix {

// Calls `each` with every name in the directory open for reading as `listing`, which it
// closes; false where the directory cannot be read.
inline bool readDirectory(int listing, const std::function<void(std::string_view)> &each) {
    DIR *entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return false;
    }
    while (const dirent *entry = ::readdir(entries))
        each(entry->d_name);
    ::closedir(entries);
    return true;
}

} // namespace tarnwick::platform::posix

// The files made beside an output, shared by the ways that put a new sound in its place.
#pragma once

#include "platform/files.h"
#include "platform/posix/undo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace tarnwick::platform::posix {

// A new file in the directory, exclusively under a fresh name beside `output` that says
// what it holds, open for reading and writing; its name set in `into` and, with signals
// held, noted for the undo as `which`, with its status in `made` where that is given. -1
// with errno set where none can be made.
int makeBeside(int directory, const std::string &output, mode_t mode, std::string &into,
               undo::Beside which,
               PendingOutput::Holding holding = PendingOutput::Holding::NewSound,
               struct stat *made = nullptr);

// The room the disk of an open file has for this user (not the blocks kept for root), as
// the system counts it now; nullopt where it cannot say.
std::optional<std::uint64_t> roomOnDisk(int descriptor);

} // namespace tarnwick::platform::posix

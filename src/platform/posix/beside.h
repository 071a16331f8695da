// The files made beside an output, shared by the ways that put a new sound in its place.
#pragma once

#include "platform/files.h"
#include "platform/posix/undo.h"

#include <string>
#include <sys/types.h>

namespace tarnwick::platform::posix {

// A new file in the directory, exclusively under a fresh name beside `output` that says
// what it holds, open for reading and writing; its name set in `into` and, with signals
// held, noted for the undo as `which`. -1 with errno set where none can be made.
int makeBeside(int directory, const std::string &output, mode_t mode, std::string &into,
               undo::Beside which,
               PendingOutput::Holding holding = PendingOutput::Holding::NewSound);

} // namespace tarnwick::platform::posix

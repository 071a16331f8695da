// The line on standard error that says why a run failed, beside the one message standard
// output gives for every failure.
#pragma once

#include "convert/file_names.h"
#include "convert/game_walk.h"
#include "platform/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// "tarnwick: cannot replace 'loops/fire.voc': Permission denied": what the program was doing,
// the name of the file it concerns as the program opened it (as typed, with the default
// extension), and the system's own words for the error; where the program found the fault
// itself (a file that is no VOC of version 1.10), its own words. No line end.
std::string causeLine(const Failed &failure, const FileNames &names);

// The cause line of a run that failed and could not put the output's old sound back, which
// stays in the file `kept` beside it: the cause, then where the old sound is.
std::string causeLine(const Failed &failure, const FileNames &names, const std::string &kept);

// The line that tells of a copy of the output's old sound, `kept`, found beside it: what an
// earlier run that did not end left there ("tarnwick: 'out.voc.tarnwick-old-sound-...'
// beside 'out.voc' holds its old sound, kept there by an earlier run that could not finish").
std::string oldSoundFoundLine(const std::string &kept, const FileNames &names);

// The line after a successful conversion for one way the game will not play the output as
// an endless loop of the whole sound: what the game does, and why ("tarnwick: warning:
// 'fireloop.voc' plays silent: 16-bit sound (block 9)"); at most 79 columns with names of
// up to 20 characters. What to do about each is the README's.
std::string warningLine(const GameWarning &warning, const FileNames &names);

// The cause of a run given more names than two, which it took as one command tail.
std::string tooManyNamesLine(std::size_t given);

// The cause of a run the system gave too little of what it needs (memory, a thread): a
// text that needs no memory to be written.
inline constexpr std::string_view RefusedResourcesLine =
    "tarnwick: the system gave the program too little to run (memory)";

} // namespace tarnwick

// The lines on standard error: why a run failed, beside the one message standard output
// gives for every failure, and what else the user should know of a run.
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
// itself (a file that is no VOC of version 1.10), its own words. The program's own words
// are at most 79 columns with names of up to 20 characters; what to do about each is the
// README's. No line end.
std::string causeLine(const Failed &failure, const FileNames &names);

// The line after the cause of a run that could not put the output's old sound back: the
// file beside it, `kept`, where the old sound is ("tarnwick: the old sound is kept in
// 'out.voc.tarnwick-old-sound-...'").
std::string oldSoundKeptLine(const std::string &kept);

// The line that tells of a copy of the output's old sound, `kept`, found beside it, which
// an earlier run that did not end left there ("tarnwick: 'out.voc.tarnwick-old-sound-...'
// holds the old sound of 'out.voc'").
std::string oldSoundFoundLine(const std::string &kept, const FileNames &names);

// Where more names than two were joined into one command tail and split at its first
// blank: the names as taken ("tarnwick: read as input 'in.voc', output 'out.voc x'").
std::string namesTakenLine(const FileNames &names);

// The line of a run given one name: how to call the program, or, where the name asked for
// help as other programs take it (-h, --help), how to see the usage text.
std::string twoNamesLine(bool askedForHelp);

// The line after a conversion whose output name, typed without a period, is a folder's:
// the sound went to the name with the default extension, beside the folder ("tarnwick:
// 'sub' is a folder: wrote 'sub.voc'").
std::string folderNamedLine(const std::string &folder, const FileNames &names);

// The line after a successful conversion for one way the game will not play the output as
// an endless loop of the whole sound: what the game does, and why ("tarnwick: warning:
// 'fireloop.voc' plays silent: 16-bit sound (block 9)"); at most 79 columns with names of
// up to 20 characters. What to do about each is the README's.
std::string warningLine(const GameWarning &warning, const FileNames &names);

// The cause of a run the system gave too little of what it needs (memory, a thread): a
// text that needs no memory to be written.
inline constexpr std::string_view RefusedResourcesLine =
    "tarnwick: the system gave the program too little to run (memory)";

} // namespace tarnwick

// What a signal's handler undoes of an unfinished output, in one place: the state, changed
// only through the calls here, each made with signals held (SignalsHeld) while a pending
// output's files come into being, take the output's place or go, so that a handler sees
// either nothing to undo or a state that is wholly the program's. Signals are held on the
// calling thread alone: the copy's thread, whose faults are handled where they happen,
// runs only once the file beside is made and is done before it takes the output's place,
// while no call here is made.
#pragma once

#include <climits>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace tarnwick::platform::posix::undo {

enum Kind {
    Nothing,
    // The file beside goes.
    Remove,
    // The output written in place is emptied again.
    Empty,
    // The new sound is being copied into the old file: its own contents, kept in a file
    // beside, go back into it; then both files beside go.
    Restore,
    // Both files beside go: the new sound's (and, copying into the old file, the old
    // sound's copy, before it is whole or once the new sound is).
    RemoveBoth,
};

// A file beside, by its name in the output's directory and its identity: a name that holds
// another file by now (put there by someone who may write the directory) is left to it.
struct Named {
    char name[NAME_MAX + 1]{};
    dev_t device = 0;
    ino_t inode = 0;
};

struct State {
    volatile sig_atomic_t kind = Nothing;
    int directory = -1; // the output's directory
    Named made;         // the new sound's file beside
    Named second;       // RemoveBoth, Restore: the other file beside
    int file = -1;      // Empty, Restore: the output itself
    int kept = -1;      // Restore: the old sound's copy, open
    // The old sound could not be put back: its copy (second) stays beside the output.
    volatile sig_atomic_t oldSoundLeft = 0;
};

// What there is to undo now, for the tests.
const State &state() noexcept;

// The files beside: the new sound's (Remove), or the second one, the old sound's copy or
// a new name made for the new sound (RemoveBoth), by the name just made in `directory` and
// the identity of the open file. Where that identity cannot be had (once more after a
// first failure), nothing could remove the file safely later: it goes at once, by the name
// just made, and false says so.
enum class Beside { New, Second };
bool noteFileBeside(Beside which, int directory, const std::string &name, int descriptor,
                    struct stat *made = nullptr);
// The output written in place, emptied again through this descriptor (Empty).
void emptyOnEnd(int file);
// The old file, into which the new sound goes, and the open copy of its old contents
// (Restore).
void restoreOnEnd(int old, int kept);
// Both files beside go on the end, the old file being whole (RemoveBoth).
void removeBothOnEnd();
// The new sound's file beside goes now, the rest being settled (Nothing after).
void removeNewNow();
// Settled: nothing to undo.
void settle();

// Undoes what there is to undo: safe in a signal's handler, and a second call does
// nothing.
void undoNow() noexcept;

} // namespace tarnwick::platform::posix::undo

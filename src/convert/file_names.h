// The two names a conversion works with, each as shown and as opened.
#pragma once

#include <cstddef>
#include <string>

namespace tarnwick {

// The program shows the names upper-cased, with the default extension, and opens the
// files by the names as typed (the extension added in the typed name's case), so that on
// a case-sensitive file system "sound loop" works on sound.voc and loop.voc. A name that
// names no file (nothing before its extension: a folder's name) is opened by none: its
// path is empty.
struct FileNames {
    std::string shownInput;
    std::string shownOutput;
    std::string inputPath;
    std::string outputPath;
    // The names given, where there were more than two (the words of a command tail, or the
    // arguments joined into one): the tail was split at its first blank all the same.
    std::size_t namesGiven = 2;
    // Whether the output's name, typed without a period, is a folder's: the output then
    // has the default extension, beside the folder (sub.voc for sub), which the user may
    // not have meant.
    bool outputNamedAFolder = false;
    bool operator==(const FileNames &) const = default;
};

} // namespace tarnwick

// The command line: from the command tail to the usage text, a complaint, or two file names.
#pragma once

#include "convert/file_names.h"
#include "platform/process.h"

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick {

struct UsageRequest {
    bool operator==(const UsageRequest &) const = default;
};
struct SecondNameMissing {
    // The one name is a request for help as other programs take it (-h, --help).
    bool askedForHelp = false;
    bool operator==(const SecondNameMissing &) const = default;
};

using CommandOutcome = std::variant<UsageRequest, SecondNameMissing, FileNames>;

// Whether a name, as typed, names an existing character device (the null device, a
// terminal): such a name gets no default extension. None by default.
using DeviceCheck = std::function<bool(const std::string &name)>;
// Whether a name, as typed, names an existing folder. None by default.
using FolderCheck = std::function<bool(const std::string &name)>;

// The tail as the program works on it: leading blanks removed and cut at the first
// carriage return or NUL. Letter case is kept; the names are upper-cased for display.
std::string normalizeCommandTail(std::string_view rawTail);

// Decides on a command tail: "", "?", "/?" and "-?" ask for the usage text; a tail
// without a blank lacks the second name; otherwise the input name ends at the first
// blank and the output name is everything after it.
CommandOutcome parseCommandTail(std::string_view rawTail, const DeviceCheck &isDevice = {},
                                const FolderCheck &isFolder = {});

// Decides on separate arguments: exactly two are the two names as given (so a quoted name
// may hold blanks, and an empty or blank one is a name too); any other number is joined
// with single blanks into a command tail, so that one argument is split at its first blank
// as scripts hand the tail over. A name with nothing before its default extension (empty,
// a folder's name) names no file: its opened name is empty, and the conversion fails.
CommandOutcome parseArguments(const std::vector<std::string> &arguments,
                              const DeviceCheck &isDevice = {}, const FolderCheck &isFolder = {});

// Decides on a command line. Separate arguments follow parseArguments. A raw tail follows
// parseCommandTail as it stands, unless it holds a double quote: then the arguments the
// system finds in it follow parseArguments, as on POSIX, so that a quoted name works the
// same on both (tarnwick "my song.voc" loop.voc), except that a single argument is a
// single name (a dropped "D:\t\fire loop.voc"): the usage text where it asks for it,
// otherwise the second name is missing.
CommandOutcome parseCommandLine(const platform::CommandLine &commandLine,
                                const DeviceCheck &isDevice = {}, const FolderCheck &isFolder = {});

// Appends ".VOC" to a name that contains no period anywhere.
std::string withDefaultExtension(std::string_view name);

// Turns a to z into A to Z and leaves every other byte alone.
std::string upperCased(std::string_view text);

} // namespace tarnwick

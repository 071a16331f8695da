// The command line: from the command tail to the usage text, a complaint, or two file names.
#include "app/command_line.h"

#include <algorithm>
#include <array>

namespace tarnwick {

namespace {

constexpr std::string_view DefaultExtension = ".VOC";

bool isUsageRequest(std::string_view tail) {
    static constexpr std::array<std::string_view, 4> Requests = {"", "?", "/?", "-?"};
    for (std::string_view request : Requests) {
        if (tail == request) return true;
    }
    return false;
}

// A tail of one name that asks for help as other programs' options do.
bool asksForHelp(std::string_view tail) {
    static constexpr std::array<std::string_view, 5> Requests = {"-H", "--HELP", "-HELP", "/H",
                                                                 "/HELP"};
    const std::string name = upperCased(tail);
    for (std::string_view request : Requests) {
        if (name == request) return true;
    }
    return false;
}

bool hasLowerCaseLetter(std::string_view text) {
    for (char c : text) {
        if (c >= 'a' && c <= 'z') return true;
    }
    return false;
}

// The name a file is opened by: as typed, with the default extension in the case of the
// name's last part (snd/FIRE opens snd/FIRE.VOC).
std::string pathFor(std::string_view typed) {
    if (typed.find('.') != std::string_view::npos) return std::string(typed);
    const std::size_t separator = typed.find_last_of(platform::PathSeparators);
    const std::string_view last =
        separator == std::string_view::npos ? typed : typed.substr(separator + 1);
    return std::string(typed) + (hasLowerCaseLetter(last) ? ".voc" : ".VOC");
}

// Whether a name has nothing before the default extension it gets: empty, or a folder's
// name (ending in a separator; on Windows also a drive, "E:"). With the extension it would
// name that folder's hidden ".VOC", as the old system's file system would not take it.
bool namesNoFile(std::string_view typed) {
    if (typed.find('.') != std::string_view::npos) return false; // typed as the user means it
    const std::size_t separator = typed.find_last_of(platform::PathSeparators);
    return separator == std::string_view::npos ? typed.empty() : separator + 1 == typed.size();
}

// The name a file is opened by, or none (empty) for a name that names no file.
std::string openedBy(std::string_view typed, bool device) {
    if (device) return std::string(typed);
    return namesNoFile(typed) ? std::string() : pathFor(typed);
}

FileNames namesFrom(std::string_view input, std::string_view output, const DeviceCheck &isDevice,
                    const FolderCheck &isFolder) {
    auto device = [&](std::string_view name) {
        return isDevice && name.find('.') == std::string_view::npos && !namesNoFile(name) &&
               isDevice(std::string(name));
    };
    // Each name is looked up once.
    const bool inputIsDevice = device(input);
    const bool outputIsDevice = device(output);
    FileNames names{inputIsDevice ? upperCased(input) : withDefaultExtension(upperCased(input)),
                    outputIsDevice ? upperCased(output) : withDefaultExtension(upperCased(output)),
                    openedBy(input, inputIsDevice), openedBy(output, outputIsDevice)};
    names.outputNamedAFolder = isFolder && !outputIsDevice && !names.outputPath.empty() &&
                               output.find('.') == std::string_view::npos &&
                               isFolder(std::string(output));
    return names;
}

// The words of a tail: its runs of characters other than blanks.
std::size_t wordsIn(std::string_view tail) {
    std::size_t words = 0;
    for (std::size_t at = tail.find_first_not_of(' '); at != std::string_view::npos;
         at = tail.find_first_not_of(' ', tail.find(' ', at))) {
        ++words;
    }
    return words;
}

std::string joined(const std::vector<std::string> &arguments) {
    std::string tail;
    for (const std::string &argument : arguments) {
        if (&argument != &arguments.front()) tail += ' ';
        tail += argument;
    }
    return tail;
}

} // namespace

std::string upperCased(std::string_view text) {
    std::string result(text);
    for (char &c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

std::string withDefaultExtension(std::string_view name) {
    std::string result(name);
    if (result.find('.') == std::string::npos) result += DefaultExtension;
    return result;
}

std::string normalizeCommandTail(std::string_view rawTail) {
    std::size_t start = rawTail.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    std::string_view tail = rawTail.substr(start);
    std::size_t end = tail.find_first_of(std::string_view("\r\0", 2));
    return std::string(tail.substr(0, end));
}

CommandOutcome parseCommandTail(std::string_view rawTail, const DeviceCheck &isDevice,
                                const FolderCheck &isFolder) {
    std::string tail = normalizeCommandTail(rawTail);
    if (isUsageRequest(tail)) return UsageRequest{};
    std::size_t blank = tail.find(' ');
    if (blank == std::string::npos) return SecondNameMissing{asksForHelp(tail)};
    FileNames names = namesFrom(std::string_view(tail).substr(0, blank),
                                std::string_view(tail).substr(blank + 1), isDevice, isFolder);
    // Three files dropped on the program come as one tail of three names: a failure can
    // then say that it takes two.
    names.namesGiven = std::max(names.namesGiven, wordsIn(tail));
    return names;
}

CommandOutcome parseArguments(const std::vector<std::string> &arguments,
                              const DeviceCheck &isDevice, const FolderCheck &isFolder) {
    if (arguments.size() == 2) return namesFrom(arguments[0], arguments[1], isDevice, isFolder);
    CommandOutcome outcome = parseCommandTail(joined(arguments), isDevice, isFolder);
    if (FileNames *names = std::get_if<FileNames>(&outcome)) {
        names->namesGiven = std::max(names->namesGiven, arguments.size());
    }
    return outcome;
}

CommandOutcome parseCommandLine(const platform::CommandLine &commandLine,
                                const DeviceCheck &isDevice, const FolderCheck &isFolder) {
    if (!commandLine.tail) return parseArguments(commandLine.arguments, isDevice, isFolder);
    const std::string &tail = *commandLine.tail;
    if (tail.find('"') == std::string::npos) return parseCommandTail(tail, isDevice, isFolder);
    // A double quote is the user's (or Explorer's) word that the blanks belong to a name:
    // a single argument is a single name, even with blanks in it.
    if (commandLine.arguments.size() == 1) {
        const std::string one = normalizeCommandTail(commandLine.arguments[0]);
        if (isUsageRequest(one)) return UsageRequest{};
        return SecondNameMissing{asksForHelp(one)};
    }
    return parseArguments(commandLine.arguments, isDevice, isFolder);
}

} // namespace tarnwick

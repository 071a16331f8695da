// The process on Windows: the raw command line and the arguments Windows' own rules find
// in it; the copy's thread (the console's control handler runs on a thread of its own
// anyway).
#include "platform/process.h"
#include "platform/windows/console.h"

#include <shellapi.h>

namespace tarnwick::platform {

namespace {

// The program's name ends at the closing quote when it starts with one, otherwise at the
// first blank or tab: the C runtime's rule for the first argument.
std::wstring_view afterProgramName(std::wstring_view line) {
    std::size_t end = 0;
    if (!line.empty() && line[0] == L'"') {
        end = line.find(L'"', 1);
        end = end == std::wstring_view::npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(L" \t");
        if (end == std::wstring_view::npos) end = line.size();
    }
    return line.substr(end);
}

} // namespace

CommandLine commandLine(int, char **) {
    const wchar_t *line = GetCommandLineW();
    CommandLine result;
    std::wstring_view tail = afterProgramName(line);
    // cmd hands over the blank before a redirection ("in.voc out > log.txt" gives the
    // tail "in.voc out "), and Windows drops blanks at the end of a file name anyway:
    // they are not part of what the user typed.
    tail.remove_suffix(tail.size() - (tail.find_last_not_of(L' ') + 1));
    result.tail = narrow(tail);
    int count = 0;
    if (wchar_t **arguments = CommandLineToArgvW(line, &count)) {
        for (int i = 1; i < count; ++i)
            result.arguments.push_back(narrow(arguments[i]));
        LocalFree(arguments);
    }
    return result;
}

std::thread startThreadWithoutSignals(std::function<void()> work) {
    return std::thread(std::move(work));
}

} // namespace tarnwick::platform

// The README's commands, read from it.
#include "support/readme.h"

#include "support/process.h"

#include <sstream>

namespace tarnwick::testing {

std::string readmeSection(const std::string &section) {
    std::istringstream readme(
        readFile(std::filesystem::path(TARNWICK_TEST_DATA) / ".." / "README.md"));
    std::string text;
    bool inSection = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("## ")) inSection = line == "## " + section;
        if (inSection) text += line + "\n";
    }
    return text;
}

std::vector<std::string> readmeCommands(const std::string &section) {
    std::istringstream readme(readmeSection(section));
    std::vector<std::string> commands;
    bool inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        // A block may be indented under a list item.
        const std::size_t start = line.find_first_not_of(' ');
        const std::string text = start == std::string::npos ? "" : line.substr(start);
        if (text.starts_with("```")) {
            if (inBlock) break;
            inBlock = true;
        } else if (inBlock) {
            commands.push_back(text);
        }
    }
    return commands;
}

} // namespace tarnwick::testing

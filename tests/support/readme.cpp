// The README's commands, read from it.
#include "support/readme.h"

#include "support/process.h"

#include <sstream>

namespace tarnwick::testing {

std::vector<std::string> readmeCommands(const std::string &section) {
    std::istringstream readme(
        readFile(std::filesystem::path(TARNWICK_TEST_DATA) / ".." / "README.md"));
    std::vector<std::string> commands;
    bool inSection = false, inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("## ")) inSection = line == "## " + section;
        if (!inSection) continue;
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

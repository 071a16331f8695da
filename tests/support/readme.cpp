// The README's commands, read from it.
#include "support/readme.h"

#include "support/process.h"

#include <sstream>

namespace tarnwick::testing {

// Narrows the README down in steps: readmeSection cuts out one section, readmeBlocks splits it
// into its fenced blocks, and readmeCommands takes the first; a README that cannot be read gives
// empty results throughout.
std::filesystem::path sourceReadme() {
    return std::filesystem::path(TARNWICK_TEST_DATA) / ".." / "README.md";
}

std::string readmeSection(const std::string &section, const std::filesystem::path &readme) {
    std::istringstream lines(readFile(readme));
    std::string text;
    bool inSection = false;
    for (std::string line; std::getline(lines, line);) {
        // The heading must match in full. A "### " line does not start with "## ", so subsections
        // stay inside.
        if (line.starts_with("## ")) inSection = line == "## " + section;
        if (inSection) text += line + "\n";
    }
    return text;
}

std::vector<std::vector<std::string>> readmeBlocks(const std::string &section,
                                                   const std::filesystem::path &readme) {
    std::istringstream lines(readmeSection(section, readme));
    std::vector<std::vector<std::string>> blocks;
    bool inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        // A block may be indented under a list item; its lines lose that indent.
        const std::size_t start = line.find_first_not_of(' ');
        const std::string text = start == std::string::npos ? "" : line.substr(start);
        // Opening and closing fences look alike, so each one switches the state. A language after
        // the backticks, as in "```sh", is ignored.
        if (text.starts_with("```")) {
            inBlock = !inBlock;
            if (inBlock) blocks.emplace_back();
        } else if (inBlock) {
            blocks.back().push_back(text);
        }
    }
    return blocks;
}

std::vector<std::string> readmeCommands(const std::string &section,
                                        const std::filesystem::path &readme) {
    std::vector<std::vector<std::string>> blocks = readmeBlocks(section, readme);
    // front() may not be called on an empty vector, hence the check.
    return blocks.empty() ? std::vector<std::string>{} : blocks.front();
}

} // namespace tarnwick::testing

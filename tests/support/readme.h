// The README's commands, read from it, for the tests that run them as a user types them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The project's README.md, in the source tree the tests were built from.
std::filesystem::path sourceReadme();

// The whole text of the README's section headed "## <section>" (it ends at the next
// heading of that level), its heading included; empty when there is none.
std::string readmeSection(const std::string &section,
                          const std::filesystem::path &readme = sourceReadme());

// The lines of each code block in that section, in order.
std::vector<std::vector<std::string>>
readmeBlocks(const std::string &section, const std::filesystem::path &readme = sourceReadme());

// The lines of its first code block; empty when there is none.
std::vector<std::string> readmeCommands(const std::string &section,
                                        const std::filesystem::path &readme = sourceReadme());

} // namespace tarnwick::testing

// The README's commands, read from it, for the tests that run them as a user types them.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::testing {

// The lines of the first code block in the README's section headed "## <section>" (the
// section ends at the next heading of that level); empty when there is none.
std::vector<std::string> readmeCommands(const std::string &section);

// The whole text of that section, its heading included; empty when there is none.
std::string readmeSection(const std::string &section);

} // namespace tarnwick::testing

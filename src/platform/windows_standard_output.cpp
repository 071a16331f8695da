// Standard output on Windows: the console, or a file or pipe.
#include "platform/standard_output.h"

#include "platform/windows_console.h"
#include "platform/windows_text.h"
#include "platform/write_all.h"

namespace tarnwick::platform {

bool writeStandardOutput(std::string_view bytes) {
    if (console::present()) return console::write(bytes);
    return writeToHandle(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), bytes.size()) ==
           bytes.size();
}

} // namespace tarnwick::platform

// A console window of the program's own: POSIX has none.
#include "platform/own_console.h"

namespace tarnwick::platform {

bool hasConsoleOfItsOwn() {
    return false;
}

void forgetTypeAhead() {}

char32_t readKey() {
    return 0;
}

} // namespace tarnwick::platform

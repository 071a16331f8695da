// The copy's thread on Windows, where the console's control handler runs on a thread of its
// own anyway.
#include "platform/copy_thread.h"

namespace tarnwick::platform {

std::thread startThreadWithoutSignals(std::function<void()> work) {
    return std::thread(std::move(work));
}

} // namespace tarnwick::platform

// The parts of files that are the same on every system: ownership, the ways a pending
// output is settled or given up, the name of the file beside an output.
#include "platform/files.h"

namespace tarnwick::platform {

File::File(File &&other) noexcept : handle_(other.handle_), status_(other.status_) {
    other.handle_ = NoHandle;
}

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        if (handle_ != NoHandle) closeHandle();
        handle_ = other.handle_;
        status_ = other.status_;
        other.handle_ = NoHandle;
    }
    return *this;
}

// A file given up without close() is one whose outcome no longer matters.
File::~File() {
    if (handle_ != NoHandle) closeHandle();
}

Result<> File::close() {
    if (handle_ == NoHandle) return {};
    const bool closed = closeHandle();
    const int error = systemError();
    handle_ = NoHandle;
    if (!closed) return failure(Step::Storing, error);
    return {};
}

Result<std::uint64_t> File::size() const {
    if (!status_) return failure(Step::OpeningInput);
    return status_->size;
}

bool File::isSameFileAs(const File &other) const {
    return status_ && other.status_ && status_->device == other.status_->device &&
           status_->inode == other.status_->inode;
}

PendingOutput::PendingOutput(PendingOutput &&other) noexcept
    : file_(std::move(other.file_)), way_(std::move(other.way_)), settled_(other.settled_) {
    other.settled_ = true;
}

PendingOutput::~PendingOutput() {
    giveUp();
}

Result<> PendingOutput::finish() {
    if (settled_) return failed;
    Beside *beside = std::get_if<Beside>(&way_);
    const Result<> placed =
        beside ? putBesideInPlace(*beside) : closeInPlace(std::get<InPlace>(way_));
    if (!placed) return placed;
    settled_ = true;
    return {};
}

void PendingOutput::giveUp() noexcept {
    if (settled_) return;
    settled_ = true;
    undoNow();
    (void)file_.close();
}

std::string PendingOutput::nameBeside(std::string_view outputName, std::uint64_t random,
                                      Holding holding) {
    constexpr std::string_view Characters = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix = holding == Holding::OldSound ? ".tarnwick-old-sound-" : ".tarnwick-";
    for (int i = 0; i < 10; ++i) {
        suffix += Characters[random % Characters.size()];
        random /= Characters.size();
    }
    // A long name is cut at the start of a character to leave room.
    std::size_t kept = std::min(outputName.size(), LongestNamePart - suffix.size());
    while (kept > 0 && kept < outputName.size() &&
           (static_cast<unsigned char>(outputName[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    return std::string(outputName.substr(0, kept)) + suffix;
}

std::string PendingOutput::oldSoundPrefix(std::string_view outputName) {
    const std::string any = nameBeside(outputName, 0, Holding::OldSound);
    return any.substr(0, any.size() - 10);
}

} // namespace tarnwick::platform

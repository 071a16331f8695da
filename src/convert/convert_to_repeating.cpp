// The conversion as the user sees it, in its order: the files opened, the notice before an
// existing sound is replaced, the copy under the progress row, the output put in place.
#include "convert/convert_to_repeating.h"

#include "convert/conversion_fault.h"
#include "convert/copy_alongside.h"
#include "convert/game_walk.h"
#include "convert/progress_row.h"
#include "convert/repeating_voc.h"
#include "platform/files.h"

#include <memory>
#include <optional>

namespace tarnwick {

namespace {

using platform::File;
using platform::PendingOutput;

// The copy's working memory. Large enough that the copy makes few system calls, small
// enough that the program's memory stays a few MiB whatever the input's size.
constexpr std::size_t CopyBlockBytes = std::size_t{1} << 20;

// A file read for the layout, which keeps the system's error of a read that failed.
class FileSource final : public ByteSource {
  public:
    explicit FileSource(File &file) : file_(file) {}
    std::optional<std::size_t> read(std::span<std::byte> buffer) override {
        const Result<std::size_t> got = file_.read(buffer);
        if (!got) {
            error_ = got.failure().error;
            return std::nullopt;
        }
        return *got;
    }
    int error() const { return error_; }

  private:
    File &file_;
    int error_ = 0;
};

// A file written by the layout, which keeps the system's error of a write that failed.
class FileSink final : public ByteSink {
  public:
    explicit FileSink(File &file) : file_(file) {}
    std::size_t write(std::span<const std::byte> bytes) override {
        const std::size_t written = file_.write(bytes);
        if (written != bytes.size()) error_ = platform::systemError();
        return written;
    }
    void allWritten() override { file_.startWriteBack(); }
    int error() const { return error_; }

  private:
    File &file_;
    int error_ = 0;
};

// The copy buffer, half a 4 KiB stride off a 4 KiB boundary. The body lands in the output
// six bytes further on than it stood in the input (the repeat start goes in before it), so
// no block can be aligned at both ends. A copy whose destination runs a few bytes ahead of
// its source, modulo 4 KiB, is slow on current processors (loads look as if they depended
// on the stores just made: 4K aliasing), and the system's own file-to-file copy is exactly
// that. Half that stride between the buffer and both files keeps the reading and the
// writing copy clear of it; the buffer stays in the cache between the two. The stride is
// the processor's, whatever the size of a memory page (64 KiB on some arm64 and ppc64el
// kernels).
// A short sound gets a buffer no bigger than its first block needs (a quarter of the
// buffer, writeRepeatingVoc), so that it is still read in one piece: the allocator then
// hands it out of the memory it has, with no mapping of its own to make and remove.
class CopyBuffer {
  public:
    explicit CopyBuffer(std::uint64_t length)
        : size_(length + SmallestBlock < CopyBlockBytes / 4
                    ? 4 * (static_cast<std::size_t>(length) + SmallestBlock)
                    : CopyBlockBytes),
          memory_(std::make_unique_for_overwrite<std::byte[]>(size_ + 2 * AliasingStride)) {}
    std::span<std::byte> bytes() {
        const auto address = reinterpret_cast<std::uintptr_t>(memory_.get());
        const std::uintptr_t start =
            (address + AliasingStride - 1) / AliasingStride * AliasingStride + AliasingStride / 2;
        return {memory_.get() + (start - address), size_};
    }

  private:
    // The distance at which a processor takes a load for one that depends on a store.
    static constexpr std::size_t AliasingStride = 4096;
    // Room beyond the sound for the repeat start and the header scan, whatever the length.
    static constexpr std::size_t SmallestBlock = 512;
    std::size_t size_;
    std::unique_ptr<std::byte[]> memory_;
};

// The sound file being written: a pending output that takes the output's place only when
// the conversion is whole, or a device, written as it comes.
class SoundBeingWritten {
  public:
    explicit SoundBeingWritten(PendingOutput pending) : pending_(std::move(pending)) {}
    explicit SoundBeingWritten(File device) : device_(std::move(device)) {}
    File &file() { return pending_ ? pending_->file() : *device_; }
    // Whether the output file itself is written: then it is copied on this thread alone,
    // so that a signal's handler, which empties it, has the last word.
    bool writtenInPlace() const { return pending_ && pending_->isInPlace(); }
    // Closed, and put in the output's place, before success is reported: a file system may
    // refuse the data only now.
    Result<> finish() { return pending_ ? pending_->finish() : device_->close(); }

  private:
    std::optional<PendingOutput> pending_;
    std::optional<File> device_;
};

// What stands in the way of writing the output. A terminal, standard output's own file, and
// what is no file are refused, before any notice; so is the input itself, after it. An
// existing output with data gets the notice and, where the user is asked, the question:
// false after any answer but yes.
Result<bool> mayWrite(platform::OutputTarget &target, const File &input, TextConsole &console,
                      const ReplaceQuestion &mayReplace) {
    if (target.kind() == platform::OutputTarget::Kind::Refused) return target.refusal();
    if (target.kind() != platform::OutputTarget::Kind::Regular) return true;
    const Result<std::uint64_t> existing = target.file().size();
    if (!existing) return failure(Step::OpeningOutput);
    if (*existing == 0) return true;
    console.writeLine("The output file already exists; it will be overwritten");
    console.writeLine("");
    if (target.file().isSameFileAs(input))
        return failure(Step::OpeningOutput, ConversionFault::SameFileAsInput);
    // Asked before anything is made: while the user decides, nothing new is on disk.
    if (mayReplace && !mayReplace()) {
        console.writeLine(KeptText);
        return false;
    }
    return true;
}

// How the output is written. A new name, or an existing regular file, is written beside
// and then put in its place; where nothing can be made beside it, an empty one is written
// in place (if it can be emptied again), and one with data is left alone. A device is
// written as it is.
Result<SoundBeingWritten> openOutput(platform::OutputTarget &target) {
    if (target.kind() == platform::OutputTarget::Kind::Device) {
        return SoundBeingWritten(target.takeFile());
    }
    Result<PendingOutput> pending = PendingOutput::beside(target);
    if (pending) {
        // Nothing was written through it: how the close goes does not matter.
        if (target.kind() == platform::OutputTarget::Kind::Regular) {
            (void)target.takeFile().close();
        }
        return SoundBeingWritten(std::move(*pending));
    }
    if (target.kind() != platform::OutputTarget::Kind::Regular) return pending.failure();
    const Result<std::uint64_t> existing = target.file().size();
    if (!existing || *existing > 0) return pending.failure();
    Result<PendingOutput> inPlace = PendingOutput::inPlace(target.takeFile());
    if (!inPlace) return inPlace.failure();
    return SoundBeingWritten(std::move(*inPlace));
}

Result<Conversion> convert(const FileNames &names, TextConsole &console,
                           const ReplaceQuestion &mayReplace, Findings &findings) {
    // Opening may wait (a file another program holds a lease on): the names are shown first.
    console.flush();
    // An empty name names no file (a folder's name was given).
    if (names.inputPath.empty()) return failure(Step::OpeningInput, Fault::NoFileName);
    Result<File> input = File::openForReading(names.inputPath);
    if (!input) return input.failure();
    const Result<std::uint64_t> length = input->size();
    if (!length) return length.failure();
    if (*length == 0) return failure(Step::OpeningInput, ConversionFault::Empty);
    if (names.outputPath.empty()) return failure(Step::OpeningOutput, Fault::NoFileName);

    platform::OutputTarget target = platform::OutputTarget::find(names.outputPath);
    findings.oldSoundsBeside = target.oldSoundsBeside();
    const Result<bool> allowed = mayWrite(target, *input, console, mayReplace);
    if (!allowed) return allowed.failure();
    if (!*allowed) return Conversion::Declined;
    // Until it is finished, the output is left as it was, whichever way this is left.
    Result<SoundBeingWritten> output = openOutput(target);
    if (!output) return output.failure();

    ProgressRow progress(console);
    FileSource source(*input);
    FileSink sink(output->file());
    CopyBuffer buffer(*length);
    GameWalk walk;
    const ConversionResult written =
        *length >= CopyOnItsOwnFrom && !output->writtenInPlace()
            ? copyAlongside(source, *length, sink, buffer.bytes(), progress, &walk)
            : writeRepeatingVoc(source, *length, sink, progress, buffer.bytes(), &walk);
    if (!written) {
        Failed why = written.failure();
        if (why.step == Step::ReadingInput && why.error == 0) why.error = source.error();
        if (why.step == Step::Writing && why.error == 0) why.error = sink.error();
        return why;
    }
    const Result<> finished = output->finish();
    if (!finished) return finished.failure();
    progress.done();
    findings.game = walk.finish();
    return Conversion::Written;
}

} // namespace

Result<Conversion> convertToRepeating(const FileNames &names, TextConsole &console,
                                      const ReplaceQuestion &mayReplace, Findings &findings) {
    // Both files are closed on every way out of convert().
    Result<Conversion> outcome = convert(names, console, mayReplace, findings);
    if (!outcome) findings.oldSoundLeft = platform::oldSoundLeftBeside();
    return outcome;
}

} // namespace tarnwick

// The conversion as the user sees it: files opened, progress row, outcome message.
#include "convert/convert_to_repeating.h"

#include "convert/repeating_voc.h"
#include "platform/copy_thread.h"
#include "platform/file.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarnwick {

namespace {

using platform::File;
using platform::PendingOutput;

// The copy's working memory. Large enough that the copy makes few system calls, small
// enough that the program's memory stays a few MiB whatever the input's size.
constexpr std::size_t CopyBlockBytes = std::size_t{1} << 20;

class FileSource final : public ByteSource {
  public:
    explicit FileSource(File &file) : file_(file) {}
    std::optional<std::size_t> read(std::span<std::byte> buffer) override {
        return file_.read(buffer);
    }

  private:
    File &file_;
};

class FileSink final : public ByteSink {
  public:
    explicit FileSink(File &file) : file_(file) {}
    std::size_t write(std::span<const std::byte> bytes) override { return file_.write(bytes); }

  private:
    File &file_;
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
class CopyBuffer {
  public:
    CopyBuffer()
        : memory_(
              std::make_unique_for_overwrite<std::byte[]>(CopyBlockBytes + 2 * AliasingStride)) {}
    std::span<std::byte> bytes() {
        const auto address = reinterpret_cast<std::uintptr_t>(memory_.get());
        const std::uintptr_t start =
            (address + AliasingStride - 1) / AliasingStride * AliasingStride + AliasingStride / 2;
        return {memory_.get() + (start - address), CopyBlockBytes};
    }

  private:
    // The distance at which a processor takes a load for one that depends on a store.
    static constexpr std::size_t AliasingStride = 4096;
    std::unique_ptr<std::byte[]> memory_;
};

// Writes the progress updates for body bytes (from, to]: one for every multiple of
// ProgressInterval up to ProgressCountLimit.
void writeProgressUpdates(TextConsole &console, std::uint64_t from, std::uint64_t to) {
    to = std::min(to, ProgressCountLimit);
    const std::uint64_t first = (from / ProgressInterval + 1) * ProgressInterval;
    if (first > to) return;
    console.writeCounts(static_cast<std::uint32_t>(first), ProgressInterval,
                        static_cast<std::uint32_t>(to), ProgressColumn, "bytes written");
}

// Shows the progress the copy reports, on the thread that writes the console.
class ProgressRow final : public BodyProgress {
  public:
    explicit ProgressRow(TextConsole &console) : console_(console) {}
    // Called after each block: the count is on the screen before the copy waits on the
    // next one (or, for a copy on a thread of its own, as soon as this thread hears of it).
    void bodyWritten(std::uint64_t total) override {
        writeProgressUpdates(console_, shown_, total);
        shown_ = total;
        console_.flush();
    }

  private:
    TextConsole &console_;
    std::uint64_t shown_ = 0;
};

// What a copy running on a thread of its own reports to the thread that shows it: the
// body bytes written so far, and its result once it has ended.
class ProgressMailbox final : public BodyProgress {
  public:
    void bodyWritten(std::uint64_t total) override {
        {
            std::lock_guard lock(mutex_);
            total_ = total;
        }
        changed_.notify_one();
    }
    void end(ConversionResult result) {
        {
            std::lock_guard lock(mutex_);
            result_ = result;
            ended_ = true;
        }
        changed_.notify_one();
    }
    struct News {
        std::uint64_t total;
        std::optional<ConversionResult> result; // once the copy has ended
    };
    // Waits until more than `shown` bytes are written, or the copy has ended.
    News wait(std::uint64_t shown) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return total_ != shown || ended_; });
        return {total_, ended_ ? std::optional(result_) : std::nullopt};
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t total_ = 0;
    bool ended_ = false;
    ConversionResult result_;
};

// Inputs from 1 MiB on are copied on a thread of their own, while this one writes the
// progress text: the text takes about half as long as the copy, and the two then take
// hardly longer than the copy alone. For smaller inputs starting a thread costs more than
// it saves.
constexpr std::uint64_t CopyOnItsOwnFrom = std::uint64_t{1} << 20;

// Copies the body on a thread of its own and passes its reports on to the progress row
// here, so that the row shows the same updates as when the copy reports to it directly.
// Where no thread can be started (a limit on processes or on memory), it copies here.
ConversionResult copyAlongside(ByteSource &source, std::uint64_t length, ByteSink &sink,
                               std::span<std::byte> buffer, ProgressRow &progress) {
    ProgressMailbox mailbox;
    std::thread copy;
    try {
        copy = platform::startThreadWithoutSignals(
            [&] { mailbox.end(writeRepeatingVoc(source, length, sink, mailbox, buffer)); });
    } catch (const std::system_error &) {
        return writeRepeatingVoc(source, length, sink, progress, buffer);
    }
    // The copy uses what lives in this frame: it ends before the frame does, however this
    // thread leaves it.
    struct Joined {
        std::thread &thread;
        ~Joined() { thread.join(); }
    } joined{copy};
    std::uint64_t shown = 0;
    for (;;) {
        const ProgressMailbox::News news = mailbox.wait(shown);
        progress.bodyWritten(news.total);
        shown = news.total;
        if (news.result) return *news.result;
    }
}

// Where the conversion goes: a pending output that takes the output's place only when the
// conversion is whole, or a device, written as it comes.
class Output {
  public:
    explicit Output(PendingOutput pending) : pending_(std::move(pending)) {}
    explicit Output(File device) : device_(std::move(device)) {}
    File &file() { return pending_ ? pending_->file() : *device_; }
    // Whether the output file itself is written: then it is copied on this thread alone,
    // so that a signal's handler, which empties it, has the last word.
    bool writtenInPlace() const { return pending_ && pending_->isInPlace(); }
    // Closed, and put in the output's place, before success is reported: a file system may
    // refuse the data only now.
    [[nodiscard]] bool finish() { return pending_ ? pending_->finish() : device_->close(); }

  private:
    std::optional<PendingOutput> pending_;
    std::optional<File> device_;
};

// Finds the output and decides how it is written. A new name, or an existing regular file
// (after the notice when it holds data, unless it is the input itself, and after the user's
// yes where one is asked), is written beside and then put in its place; where nothing can
// be made beside it, an empty one is written in place (if it can be emptied again), and one
// with data is left alone. A device is written as it is. A terminal, standard output's own
// file, and what is no file are refused, before any notice.
ConversionResult openOutput(const FileNames &names, const File &input, TextConsole &console,
                            const ReplaceQuestion &mayReplace, std::optional<Output> &output) {
    platform::OutputTarget target = platform::OutputTarget::find(names.outputPath);
    switch (target.kind()) {
    case platform::OutputTarget::Kind::Refused:
        return ConversionFailure{};
    case platform::OutputTarget::Kind::Device:
        output.emplace(target.takeFile());
        return ConversionSucceeded;
    case platform::OutputTarget::Kind::Absent:
        if (std::optional<PendingOutput> pending = PendingOutput::beside(target)) {
            output.emplace(std::move(*pending));
            return ConversionSucceeded;
        }
        return ConversionFailure{};
    case platform::OutputTarget::Kind::Regular:
        break;
    }
    const std::optional<std::uint64_t> existing = target.file().size();
    if (!existing) return ConversionFailure{};
    if (*existing > 0) {
        const bool isInput = target.file().isSameFileAs(input);
        console.writeLine("The output file already exists; it will be overwritten");
        console.writeLine("");
        if (isInput) return ConversionFailure{};
        // Asked before anything is made: while the user decides, nothing new is on disk.
        if (mayReplace) {
            if (!mayReplace()) {
                console.writeLine(KeptText);
                return ConversionDeclined{};
            }
        }
    }
    if (std::optional<PendingOutput> pending = PendingOutput::beside(target)) {
        // Nothing was written through it: how the close goes does not matter.
        (void)target.takeFile().close();
        output.emplace(std::move(*pending));
        return ConversionSucceeded;
    }
    if (*existing > 0) return ConversionFailure{};
    std::optional<PendingOutput> inPlace = PendingOutput::inPlace(target.takeFile());
    if (!inPlace) return ConversionFailure{};
    output.emplace(std::move(*inPlace));
    return ConversionSucceeded;
}

ConversionResult convert(const FileNames &names, TextConsole &console,
                         const ReplaceQuestion &mayReplace) {
    // Opening may wait (a file another program holds a lease on): the names are shown first.
    console.flush();
    // An empty name names no file (a folder's name was given).
    if (names.inputPath.empty()) return ConversionFailure{};
    std::optional<File> input = File::openForReading(names.inputPath);
    if (!input) return ConversionFailure{};
    const std::optional<std::uint64_t> length = input->size();
    if (!length || *length == 0) return ConversionFailure{};
    if (names.outputPath.empty()) return ConversionFailure{};

    // Until it is finished, the output is left as it was, whichever way this is left.
    std::optional<Output> output;
    if (const ConversionResult opened = openOutput(names, *input, console, mayReplace, output);
        !opened.succeeded()) {
        return opened;
    }

    console.writeText("Progress, please wait...");
    FileSource source(*input);
    FileSink sink(output->file());
    CopyBuffer buffer;
    ProgressRow progress(console);
    const ConversionResult written =
        *length >= CopyOnItsOwnFrom && !output->writtenInPlace()
            ? copyAlongside(source, *length, sink, buffer.bytes(), progress)
            : writeRepeatingVoc(source, *length, sink, progress, buffer.bytes());
    if (!written.succeeded()) return written;
    if (!output->finish()) return ConversionFailure{};

    console.moveToColumn(ProgressColumn);
    console.writeLine("Done                                        ");
    console.writeLine("Conversion successful");
    console.writeLine("");
    return ConversionSucceeded;
}

} // namespace

ConversionResult convertToRepeating(const FileNames &names, TextConsole &console,
                                    const ReplaceQuestion &mayReplace) {
    // Both files are closed on every way out of convert().
    const ConversionResult result = convert(names, console, mayReplace);
    if (!result.succeeded() && !result.declined()) {
        console.writeLine(FailureMessage);
        console.writeLine("");
    }
    return result;
}

} // namespace tarnwick

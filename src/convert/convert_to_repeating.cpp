// The conversion as the user sees it: files opened, progress row, outcome message.
#include "convert/convert_to_repeating.h"

#include "convert/repeating_voc.h"
#include "platform/file.h"
#include "platform/terminal.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick {

namespace {

using platform::File;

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

// The copy buffer, half a page off a page boundary. The body lands in the output six bytes
// further on than it stood in the input (the repeat start goes in before it), so no block
// can be page-aligned at both ends. A copy whose destination runs a few bytes ahead of its
// source, modulo a page, is slow on current processors (loads look as if they depended on
// the stores just made: 4K aliasing), and the system's own file-to-file copy is exactly
// that. Half a page between the buffer and both files keeps the reading and the writing
// copy clear of it; the buffer stays in the cache between the two.
class CopyBuffer {
  public:
    CopyBuffer()
        : memory_(std::make_unique_for_overwrite<std::byte[]>(CopyBlockBytes + 2 * Page)) {}
    std::span<std::byte> bytes() {
        const auto address = reinterpret_cast<std::uintptr_t>(memory_.get());
        const std::uintptr_t start = (address + Page - 1) / Page * Page + Page / 2;
        return {memory_.get() + (start - address), CopyBlockBytes};
    }

  private:
    static constexpr std::size_t Page = 4096;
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
ConversionResult copyAlongside(ByteSource &source, std::uint64_t length, ByteSink &sink,
                               std::span<std::byte> buffer, ProgressRow &progress) {
    ProgressMailbox mailbox;
    std::thread copy = platform::startThreadWithoutSignals(
        [&] { mailbox.end(writeRepeatingVoc(source, length, sink, mailbox, buffer)); });
    std::uint64_t shown = 0;
    for (;;) {
        const ProgressMailbox::News news = mailbox.wait(shown);
        progress.bodyWritten(news.total);
        shown = news.total;
        if (news.result) {
            copy.join();
            return *news.result;
        }
    }
}

// Opens the output; an existing one with content is replaced by a new, empty file, after
// the notice, unless it is the input itself.
std::optional<File> openOutput(const FileNames &names, const File &input, TextConsole &console) {
    std::optional<File> output = File::openForWriting(names.outputPath);
    if (!output) return std::nullopt;
    const std::optional<std::uint64_t> existing = output->size();
    if (!existing) return std::nullopt;
    if (*existing == 0) return output;

    const bool isInput = output->isSameFileAs(input);
    // Only reading it, nothing written: how the close went does not matter.
    (void)output->close();
    console.writeLine("The output file already exists; it will be overwritten");
    console.writeLine("");
    if (isInput || !platform::removeFile(names.outputPath)) return std::nullopt;
    return File::createNew(names.outputPath);
}

ConversionResult convert(const FileNames &names, TextConsole &console) {
    std::optional<File> input = File::openForReading(names.inputPath);
    if (!input) return ConversionFailure{};
    const std::optional<std::uint64_t> length = input->size();
    if (!length || *length == 0) return ConversionFailure{};

    std::optional<File> output = openOutput(names, *input, console);
    if (!output) return ConversionFailure{};

    console.writeText("Progress, please wait...");
    FileSource source(*input);
    FileSink sink(*output);
    CopyBuffer buffer;
    ProgressRow progress(console);
    const ConversionResult written =
        *length >= CopyOnItsOwnFrom
            ? copyAlongside(source, *length, sink, buffer.bytes(), progress)
            : writeRepeatingVoc(source, *length, sink, progress, buffer.bytes());
    if (!written.succeeded()) return written;
    // Closed before success is reported: a file system may refuse the data only now.
    if (!output->close()) return ConversionFailure{};

    console.moveToColumn(ProgressColumn);
    console.writeLine("Done                                        ");
    console.writeLine("Conversion successful");
    console.writeLine("");
    return ConversionSucceeded;
}

} // namespace

ConversionResult convertToRepeating(const FileNames &names, TextConsole &console) {
    // Both files are closed on every way out of convert().
    const ConversionResult result = convert(names, console);
    if (!result.succeeded()) {
        console.writeLine("Invalid file or file does not exist");
        console.writeLine("");
    }
    return result;
}

} // namespace tarnwick

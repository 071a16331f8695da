// The conversion as the user sees it: files opened, progress row, outcome message.
#include "convert/convert_to_repeating.h"

#include "convert/repeating_voc.h"
#include "platform/platform.h"

#include <memory>

namespace tarnwick {

namespace {

using platform::File;

// The copy's working memory. Large enough that the copy makes few system calls, small
// enough that the program's memory stays a few MiB whatever the input's size.
constexpr std::size_t CopyBlockBytes = std::size_t{1} << 20;

class FileSource final : public ByteSource {
public:
    explicit FileSource(File &file) : file_(file) {}
    std::optional<std::size_t> read(std::span<std::byte> buffer) override { return file_.read(buffer); }
    File &file() { return file_; }

private:
    File &file_;
};

class FileSink final : public ByteSink {
public:
    explicit FileSink(File &file) : file_(file) {}
    std::size_t write(std::span<const std::byte> bytes) override { return file_.write(bytes); }
    std::optional<std::uint64_t> copyFrom(ByteSource &source, std::uint64_t count) override {
        auto *fileSource = dynamic_cast<FileSource *>(&source);
        if (fileSource == nullptr || !copyInSystem_) return std::nullopt;
        std::optional<std::uint64_t> copied = file_.copyFrom(fileSource->file(), count);
        copyInSystem_ = copied.has_value();
        return copied;
    }

private:
    File &file_;
    bool copyInSystem_ = true; // until the system says it cannot copy these two files
};

class ProgressRow final : public BodyProgress {
public:
    explicit ProgressRow(TextConsole &console) : console_(console) {}
    void bodyWritten(std::uint64_t total) override {
        writeProgressUpdates(console_, shown_, total);
        shown_ = total;
    }

private:
    TextConsole &console_;
    std::uint64_t shown_ = 0;
};

// Opens the output; an existing one with content is replaced by a new, empty file, after
// the notice, unless it is the input itself.
std::optional<File> openOutput(const FileNames &names, const File &input, TextConsole &console) {
    std::optional<File> output = File::openForWriting(names.outputPath);
    if (!output) return std::nullopt;
    std::optional<std::uint64_t> existing = output->size();
    if (!existing) return std::nullopt;
    if (*existing == 0) return output;

    const bool isInput = output->isSameFileAs(input);
    output->close();
    console.writeLine("The output file already exists; it will be overwritten");
    console.writeLine("");
    if (isInput || !platform::removeFile(names.outputPath)) return std::nullopt;
    return File::createNew(names.outputPath);
}

ConversionResult convert(const FileNames &names, TextConsole &console) {
    std::optional<File> input = File::openForReading(names.inputPath);
    if (!input) return ConversionResult::Failed;
    std::optional<std::uint64_t> length = input->size();
    if (!length || *length == 0) return ConversionResult::Failed;

    std::optional<File> output = openOutput(names, *input, console);
    if (!output) return ConversionResult::Failed;

    console.writeText("Progress, please wait...");
    FileSource source(*input);
    FileSink sink(*output);
    ProgressRow progress(console);
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(CopyBlockBytes);
    if (writeRepeatingVoc(source, *length, sink, progress, {buffer.get(), CopyBlockBytes})) {
        return ConversionResult::Failed;
    }
    // Closed before success is reported: a file system may refuse the data only now.
    if (!output->close()) return ConversionResult::Failed;

    console.moveToColumn(ProgressColumn);
    console.writeLine("Done                                        ");
    console.writeLine("Conversion successful");
    console.writeLine("");
    return ConversionResult::Succeeded;
}

} // namespace

void writeProgressUpdates(TextConsole &console, std::uint64_t from, std::uint64_t to) {
    to = std::min(to, ProgressCountLimit);
    for (std::uint64_t count = (from / ProgressInterval + 1) * ProgressInterval; count <= to;
         count += ProgressInterval) {
        console.moveToColumn(ProgressColumn);
        console.writeNumber(static_cast<float>(count));
        console.writeText("bytes written");
    }
}

ConversionResult convertToRepeating(const FileNames &names, TextConsole &console) {
    // Both files are closed on every way out of convert().
    ConversionResult result = convert(names, console);
    if (result == ConversionResult::Failed) {
        console.writeLine("Invalid file or file does not exist");
        console.writeLine("");
    }
    return result;
}

} // namespace tarnwick

// The lines on standard error: why a run failed, and what else the user should know of it.
#include "app/cause.h"

#include "convert/conversion_fault.h"
#include "convert/repeating_voc.h"
#include "platform/files.h"
#include "platform/process.h"

#include <initializer_list>
#include <string_view>

namespace tarnwick {

namespace {

// The pieces one after another. (Appended, not added: GCC 12 warns falsely of overlapping
// copies in chains of string additions, bug 105329.)
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    // The pieces are only views. A temporary such as quoted(input) lives until the caller's full
    // expression ends, so its characters must be copied here; a view kept beyond the call would
    // dangle.
    for (std::string_view piece : pieces)
        text.append(piece);
    return text;
}

// The name goes in unescaped, whatever it holds. run() swaps characters through screenGlyph
// afterwards, when standard error is a terminal.
std::string quoted(std::string_view name) {
    return joined({"'", name, "'"});
}

// The folder an output is made in, as typed: the name up to its last separator, "." for
// none; a drive's name with its colon (Windows' a:b.voc is made in a:, the drive's current
// folder, and a:\b.voc in its root a:\).
std::string folderOf(const std::string &path) {
    const std::size_t separator = path.find_last_of(platform::PathSeparators);
    if (separator == std::string::npos) return ".";
    const bool keepsSeparator =
        separator == 0 || path[separator] == ':' || (separator == 2 && path[1] == ':');
    return path.substr(0, keepsSeparator ? separator + 1 : separator);
}

// What the program was doing, as "cannot ..." with the file it concerns.
std::string doing(Step step, const std::string &input, const std::string &output) {
    switch (step) {
    case Step::OpeningInput:
        return joined({"cannot open ", quoted(input)});
    case Step::ReadingInput:
        return joined({"cannot read ", quoted(input)});
    case Step::OpeningFolder:
        return joined({"cannot open the folder ", quoted(folderOf(output))});
    case Step::OpeningOutput:
        return joined({"cannot open ", quoted(output), " for writing"});
    case Step::MakingFileBeside:
        return joined({"cannot make a file in the folder ", quoted(folderOf(output))});
    case Step::KeepingOldSound:
        return joined({"cannot keep the old sound of ", quoted(output), " beside it"});
    case Step::Writing:
        return joined({"cannot write ", quoted(output)});
    case Step::Storing:
        return joined({"cannot store ", quoted(output), " on the disk"});
    case Step::Replacing:
        return joined({"cannot replace ", quoted(output)});
    case Step::CheckingInput: // the check always says which rule the input breaks
    case Step::Memory:
    case Step::Unknown:
        break;
    }
    return "the conversion failed";
}

// What the system layer found wrong with `file`, in the program's own words; empty where
// it found nothing.
std::string faultText(Fault fault, const std::string &file) {
    const std::string name = quoted(file);
    // Why the output's file cannot be replaced.
    auto cannotReplace = [&file](std::string_view why) {
        return joined({doing(Step::Replacing, {}, file), ": ", why});
    };
    switch (fault) {
    case Fault::None:
    case Fault::NoFileName:
        return {};
    case Fault::IsAFolder:
        return joined({name, " is a folder, not a sound file"});
    case Fault::NotARegularFile:
        return joined({name, " is no regular file"});
    case Fault::Terminal:
        return joined({name, " is a terminal, not a file"});
    case Fault::Device:
        return joined({name, " is a device, not a file"});
    case Fault::StandardOutputsFile:
        return joined({name, " is the program's standard output"});
    case Fault::LinkToNothing:
        return joined({name, " is a link that leads nowhere"});
    case Fault::ChangedMeanwhile:
        return joined({name, " changed while the program was at it"});
    case Fault::OldFileNotReadable:
        return cannotReplace("it cannot be read");
    case Fault::AnotherFileThere:
        return cannotReplace("another file took its place");
    case Fault::TooLittleRoom:
        return cannotReplace("no room to keep both sounds");
    }
    return {};
}

// The bytes a check looked at: all of a short file's, or the first of a longer one's.
std::string bytesOf(std::uint32_t looked) {
    if (looked > HeaderScanLimit) return joined({"its first ", std::to_string(looked), " bytes"});
    return joined({"its ", std::to_string(looked), looked == 1 ? " byte" : " bytes"});
}

// What the conversion found wrong with the failure's `file`, in its own words; empty where
// it found nothing.
std::string conversionFaultText(const Failed &failure, const std::string &file) {
    const std::string name = quoted(file);
    switch (conversionFaultOf(failure)) {
    case ConversionFault::None:
        return {};
    case ConversionFault::Empty:
        return joined({name, " is empty"});
    case ConversionFault::NoVersionMark:
        return joined({name, " has no VOC 1.10 mark in ", bytesOf(failure.bytesLookedAt)});
    case ConversionFault::NoVersionMarkInAVoc120:
        return joined({name, " is a VOC file of version 1.20, not 1.10"});
    case ConversionFault::NoVersionMarkInAWav:
        return joined({name, " is a WAV file, not a VOC file"});
    case ConversionFault::NoVersionMarkNorHeader:
        return joined({name, " has no VOC header in ", bytesOf(failure.bytesLookedAt)});
    case ConversionFault::NothingAfterTheMark:
        return joined({name, " holds a VOC header and no sound"});
    case ConversionFault::SameFileAsInput:
        return joined({name, " is the input itself"});
    }
    return {};
}

constexpr std::string_view Program = "tarnwick: ";

} // namespace

std::string causeLine(const Failed &failure, const FileNames &names) {
    if (failure.step == Step::Memory) return std::string(RefusedResourcesLine);
    const bool aboutTheInput = failure.step == Step::OpeningInput ||
                               failure.step == Step::ReadingInput ||
                               failure.step == Step::CheckingInput;
    if (failure.fault == Fault::NoFileName) {
        return joined({Program, aboutTheInput ? "the input's" : "the output's",
                       " name names no file (empty, or a folder's)"});
    }
    const std::string &file = aboutTheInput ? names.inputPath : names.outputPath;
    std::string own = faultText(failure.fault, file);
    if (own.empty()) own = conversionFaultText(failure, file);
    if (!own.empty()) return joined({Program, own});
    std::string line = joined({Program, doing(failure.step, names.inputPath, names.outputPath)});
    if (failure.error != 0) line.append(joined({": ", platform::systemErrorText(failure.error)}));
    return line;
}

std::string oldSoundKeptLine(const std::string &kept) {
    return joined({Program, "the old sound is kept in ", quoted(kept)});
}

std::string oldSoundFoundLine(const std::string &kept, const FileNames &names) {
    return joined({Program, quoted(kept), " holds the old sound of ", quoted(names.outputPath)});
}

std::string namesTakenLine(const FileNames &names) {
    auto taken = [](const std::string &path, const std::string &shown) {
        return quoted(path.empty() ? shown : path);
    };
    return joined({Program, "read as input ", taken(names.inputPath, names.shownInput), ", output ",
                   taken(names.outputPath, names.shownOutput)});
}

std::string twoNamesLine(bool askedForHelp) {
    return joined({Program, askedForHelp ? "for the usage text, run tarnwick -?"
                                         : "give two names: tarnwick INPUT OUTPUT"});
}

std::string folderNamedLine(const std::string &folder, const FileNames &names) {
    return joined({Program, quoted(folder), " is a folder: wrote ", quoted(names.outputPath)});
}

std::string warningLine(const GameWarning &warning, const FileNames &names) {
    using Kind = GameWarning::Kind;
    const std::string number = std::to_string(warning.value);
    // A block the reader does not know, by what it holds.
    auto unknownBlock = [&] {
        if (warning.value == 9) return std::string("16-bit sound (block 9)");
        if (warning.value == 8) return std::string("stereo sound (block 8)");
        if (warning.value == 0) return std::string("an end (block 0) first");
        return joined({"a block of type ", number});
    };
    std::string what;
    switch (warning.kind) {
    case Kind::SilentAtBlock:
        what = joined({"plays silent: ", unknownBlock()});
        break;
    case Kind::StopsAtBlock:
        what = joined({"never loops: ", unknownBlock()});
        break;
    case Kind::PackedSound:
        what = joined({"plays noise: packed sound (codec ", number, ")"});
        break;
    case Kind::HeaderNot26:
        what = joined({"plays wrong: a header of ", number, " bytes"});
        break;
    case Kind::OwnRepeat:
        what = "loops only from its own block 6";
        break;
    case Kind::CutShort:
        what = "reads past its end: a block cut short";
        break;
    case Kind::NoSound:
        what = "plays silent: it holds no sound";
        break;
    case Kind::MixedRates:
        what = joined({"plays every block at ", number, " Hz"});
        break;
    }
    return joined({Program, "warning: ", quoted(names.outputPath), " ", what});
}

} // namespace tarnwick

// The line on standard error that says why a run failed.
#include "app/cause.h"

#include "convert/conversion_fault.h"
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
    for (std::string_view piece : pieces)
        text.append(piece);
    return text;
}

std::string quoted(std::string_view name) {
    return joined({"'", name, "'"});
}

// The folder an output is made in: the name up to its last separator, "." for none.
std::string folderOf(const std::string &path) {
    const std::size_t separator = path.find_last_of(platform::PathSeparators);
    if (separator == std::string::npos) return ".";
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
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
    case Fault::StandardOutputsFile:
        return joined({name, " is where the program's own text goes (its standard output)"});
    case Fault::LinkToNothing:
        return joined({name, " is a link that leads nowhere"});
    case Fault::ChangedMeanwhile:
        return joined({name, " changed while the program was at it"});
    case Fault::OldFileNotReadable:
        return cannotReplace("the new sound must be copied into it, and it cannot be read");
    case Fault::AnotherFileThere:
        return cannotReplace("another file took its place meanwhile");
    case Fault::TooLittleRoom:
        return cannotReplace("too little room to keep the old sound while the new one goes in");
    }
    return {};
}

// What the conversion found wrong with `file`, in its own words; empty where it found
// nothing.
std::string conversionFaultText(ConversionFault fault, const std::string &file) {
    const std::string name = quoted(file);
    auto notAVoc = [&name](std::string_view why) {
        return joined({name, " is no VOC file of version 1.10: ", why});
    };
    // A file without a version mark, and what it is instead.
    auto noMark = [&notAVoc](std::string_view whatItIs) {
        return notAVoc(
            joined({"its first 201 bytes hold no version mark (0A 01 29 11)", whatItIs}));
    };
    switch (fault) {
    case ConversionFault::None:
        return {};
    case ConversionFault::Empty:
        return joined({name, " is empty"});
    case ConversionFault::NoVersionMark:
        return noMark("");
    case ConversionFault::NoVersionMarkInAVoc120:
        return noMark(
            "; it is a VOC file of version 1.20, as ffmpeg writes them (sox writes 1.10)");
    case ConversionFault::NoVersionMarkInAWav:
        return noMark("; it is a WAV file (sox makes a VOC file of it)");
    case ConversionFault::NoVersionMarkNorHeader:
        return noMark("; it does not start as a VOC file does (\"Creative Voice File\")");
    case ConversionFault::NothingAfterTheMark:
        return notAVoc("nothing follows its header");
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
                       " name is empty, or a folder's, and names no file: give the file's name "
                       "(loops/fire.voc)"});
    }
    const std::string &file = aboutTheInput ? names.inputPath : names.outputPath;
    std::string own = faultText(failure.fault, file);
    if (own.empty()) own = conversionFaultText(conversionFaultOf(failure), file);
    if (!own.empty()) return joined({Program, own});
    std::string line = joined({Program, doing(failure.step, names.inputPath, names.outputPath)});
    if (failure.error != 0) line.append(joined({": ", platform::systemErrorText(failure.error)}));
    return line;
}

std::string causeLine(const Failed &failure, const FileNames &names, const std::string &kept) {
    std::string line = causeLine(failure, names);
    if (!kept.empty())
        line.append(joined({"; its old sound is kept beside it, in ", quoted(kept)}));
    return line;
}

std::string oldSoundFoundLine(const std::string &kept, const FileNames &names) {
    return joined({Program, quoted(kept), " beside ", quoted(names.outputPath),
                   " holds its old sound, kept there by an earlier run that could not finish"});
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

std::string tooManyNamesLine(std::size_t given) {
    return joined({Program, std::to_string(given),
                   " names were given, and it takes two: the input's and the output's"});
}

} // namespace tarnwick

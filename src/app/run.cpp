// One run of the program: banner, usage or complaint, echo of the names, conversion.
#include "app/run.h"

#include "app/command_line.h"
#include "convert/convert_to_repeating.h"
#include "platform/files.h"

#include <string_view>

namespace tarnwick {

namespace {

constexpr int LightGrey = 7;
constexpr int Black = 0;

constexpr std::string_view Title =
    "TARNWICK converts regular VOC files to repeating VOCs for Dark Forces(TM)";
// It names the version, so that a log in a bug report says which program wrote it.
constexpr std::string_view AuthorLine =
    "Version " TARNWICK_VERSION ", by the TARNWICK developers (tarnwick@example.org). Freeware.";
static_assert(AuthorLine.size() <= 79, "the author line fits a row of 80 columns");

// What every failure of a conversion reports, whatever its cause.
constexpr std::string_view FailureMessage = "Invalid file or file does not exist";

void writeUsage(TextConsole &console) {
    for (std::string_view line :
         {"Usage:", "", "TARNWICK inputfile outputfile", "", "Extensions (.VOC) may be omitted.",
          "If the output file already exists, it will be overwritten.", ""}) {
        console.writeLine(line);
    }
}

// The one place where a conversion's outcome becomes its message and the exit status.
int reported(const Result<Conversion> &outcome, TextConsole &console) {
    if (!outcome) {
        console.writeLine(FailureMessage);
        console.writeLine("");
        return ExitConversionFailed;
    }
    if (*outcome == Conversion::Declined) return ExitConversionFailed; // nothing to report
    console.writeLine("Conversion successful");
    console.writeLine("");
    return ExitSuccess;
}

struct Outcome {
    TextConsole &console;
    WindowUser *windowUser;

    int operator()(const UsageRequest &) const {
        writeUsage(console);
        return ExitSuccess;
    }
    int operator()(const SecondNameMissing &) const {
        console.writeLine("You have to specify two filenames!");
        console.writeLine("For example: TARNWICK regular.voc repeat.voc");
        return ExitSecondNameMissing;
    }
    int operator()(const FileNames &names) const {
        console.writeText("Input file:  ");
        console.writeLine(names.shownInput);
        console.writeText("Output file: ");
        console.writeLine(names.shownOutput);
        console.writeLine("");
        // Only Y, in either case, replaces an existing sound.
        ReplaceQuestion mayReplace;
        if (windowUser) {
            mayReplace = [this] {
                windowUser->forgetTypeAhead();
                console.writeLine(ReplaceQuestionText);
                console.flush();
                const char32_t key = windowUser->readKey();
                return key == U'y' || key == U'Y';
            };
        }
        return reported(convertToRepeating(names, console, mayReplace), console);
    }
};

} // namespace

int run(const platform::CommandLine &commandLine, OutputSink &sink, TextConsole::Settings settings,
        WindowUser *windowUser) {
    TextConsole console(sink, std::move(settings));
    int status = ExitConversionFailed;
    try {
        console.setColors(LightGrey, Black);
        console.writeLine("");
        console.writeLine(Title);
        console.writeLine(AuthorLine);
        console.writeLine("");
        status = std::visit(Outcome{console, windowUser},
                            parseCommandLine(commandLine, platform::namesCharacterDevice));
    } catch (...) {
        // The system refused what the run needs (memory): the files are as they were,
        // since unwinding gave up the unfinished output, and the run fails as any other.
        status = reported(failed, console);
    }
    if (windowUser) {
        // The window closes when the program ends: the user reads it first.
        console.writeLine("");
        windowUser->forgetTypeAhead();
        console.writeLine(CloseWindowPrompt);
        console.flush();
        windowUser->runIsOver(status);
        (void)windowUser->readKey();
    }
    console.finish();
    return status;
}

} // namespace tarnwick

// One run of the program: banner, usage or complaint, echo of the names, conversion.
#include "app/run.h"

#include "app/cause.h"
#include "app/command_line.h"
#include "console/characters.h"
#include "convert/convert_to_repeating.h"
#include "platform/files.h"
#include "platform/terminal.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

namespace {

constexpr int LightGrey = 7;
constexpr int Black = 0;
constexpr std::size_t DefaultExtensionLength = 4; // ".VOC"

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

// How a run ended: its exit status, and the lines for standard error: what it found that
// the user should know, then why it failed, if it did.
struct Ending {
    int status;
    std::vector<std::string> lines = {};
};

// The one place where a conversion's outcome becomes its message, its exit status and its
// lines for standard error.
Ending reported(const Result<Conversion> &outcome, TextConsole &console, const FileNames &names,
                const Findings &findings = {}) {
    Ending ending{ExitSuccess};
    for (const std::string &kept : findings.oldSoundsBeside)
        ending.lines.push_back(oldSoundFoundLine(kept, names));
    // Three files dropped on the program come as one tail, split at its first blank.
    if (names.namesGiven > 2) ending.lines.push_back(namesTakenLine(names));
    if (!outcome) {
        console.writeLine(FailureMessage);
        console.writeLine("");
        ending.status = ExitConversionFailed;
        ending.lines.push_back(causeLine(outcome.failure(), names));
        if (!findings.oldSoundLeft.empty())
            ending.lines.push_back(oldSoundKeptLine(findings.oldSoundLeft));
        return ending;
    }
    if (*outcome == Conversion::Declined) {
        ending.status = ExitConversionFailed; // nothing to report
        return ending;
    }
    console.writeLine("Conversion successful");
    console.writeLine("");
    // `tarnwick water.voc sub`, where sub/ is a folder: the sound is in sub.voc, as asked,
    // which the user may not have meant.
    if (names.outputNamedAFolder) {
        const std::string &path = names.outputPath;
        ending.lines.push_back(
            folderNamedLine(path.substr(0, path.size() - DefaultExtensionLength), names));
    }
    if (findings.game) {
        for (const GameWarning &warning : findings.game->warnings)
            ending.lines.push_back(warningLine(warning, names));
    }
    return ending;
}

// A line as rows of at most MostColumns columns, each broken after its last blank that
// fits, or where a row holds no blank, at the column: a console of the program's own then
// breaks no word, whatever its width.
std::vector<std::string> rowsOf(std::string_view line) {
    constexpr int MostColumns = 79;
    std::vector<std::string> rows(1);
    int columns = 0;
    std::size_t afterBlank = std::string::npos; // in the last row
    forEachCharacter(line, [&](std::string_view character) {
        const int width = cellWidth(screenGlyph(character));
        if (columns + width > MostColumns && character == " ") { // the break itself
            rows.emplace_back();
            afterBlank = std::string::npos;
            columns = 0;
            return;
        }
        if (columns + width > MostColumns) {
            std::string &row = rows.back();
            std::string next;
            if (afterBlank != std::string::npos) {
                next = row.substr(afterBlank);
                row.resize(afterBlank - 1);
            }
            rows.push_back(std::move(next));
            afterBlank = std::string::npos;
            columns = 0;
            forEachCharacter(rows.back(), [&](std::string_view moved) {
                columns += cellWidth(screenGlyph(moved));
            });
        }
        if (rows.back().empty() && character == " ") return; // no row starts with a blank
        rows.back().append(character);
        columns += width;
        if (character == " ") afterBlank = rows.back().size();
    });
    return rows;
}

// The cause line as a terminal may be given it: no control character of a name reaches
// one, as on the screen.
std::string forStandardError(const std::string &line) {
    if (!platform::standardErrorIsTerminal()) return line;
    std::string shown;
    forEachCharacter(line,
                     [&](std::string_view character) { shown.append(screenGlyph(character)); });
    return shown;
}

struct Outcome {
    TextConsole &console;
    WindowUser *windowUser;

    Ending operator()(const UsageRequest &) const {
        writeUsage(console);
        return {ExitSuccess};
    }
    Ending operator()(const SecondNameMissing &missing) const {
        console.writeLine("You have to specify two filenames!");
        console.writeLine("For example: TARNWICK regular.voc repeat.voc");
        return {ExitSecondNameMissing, {twoNamesLine(missing.askedForHelp)}};
    }
    Ending operator()(const FileNames &names) const {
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
        Findings findings;
        const Result<Conversion> outcome = convertToRepeating(names, console, mayReplace, findings);
        return reported(outcome, console, names, findings);
    }
};

} // namespace

int run(const platform::CommandLine &commandLine, OutputSink &sink, TextConsole::Settings settings,
        WindowUser *windowUser) {
    TextConsole console(sink, std::move(settings));
    Ending ending{ExitConversionFailed};
    try {
        console.setColors(LightGrey, Black);
        console.writeLine("");
        console.writeLine(Title);
        console.writeLine(AuthorLine);
        console.writeLine("");
        ending = std::visit(
            Outcome{console, windowUser},
            parseCommandLine(commandLine, platform::namesCharacterDevice, platform::namesAFolder));
    } catch (...) {
        // The system refused what the run needs (memory): the files are as they were,
        // since unwinding gave up the unfinished output, and the run fails as any other.
        ending = reported(failure(Step::Memory), console, FileNames{});
    }
    // Where the console shows standard error too, the cause goes through it, laid out as
    // the rest; in a window of its own before the prompt, the user reading it first.
    const bool causeOnTheConsole = windowUser || platform::standardErrorIsTheConsole();
    if (causeOnTheConsole) {
        for (const std::string &line : ending.lines) {
            for (const std::string &row : rowsOf(line))
                console.writeLine(row);
        }
    }
    if (windowUser) {
        // The window closes when the program ends: the user reads it first.
        console.writeLine("");
        windowUser->forgetTypeAhead();
        console.writeLine(CloseWindowPrompt);
        console.flush();
        windowUser->runIsOver(ending.status);
        (void)windowUser->readKey();
    }
    console.finish();
    // After the screen is given back, so that it follows the run's last line.
    if (!causeOnTheConsole) {
        for (const std::string &line : ending.lines)
            platform::writeStandardError(forStandardError(line));
    }
    return ending.status;
}

} // namespace tarnwick

// The lines on standard error, every one the program can write: each fits a row of 80
// columns with names of 20 characters (the system's words for an error come after them),
// and each has its row in the README's table of what to do, which holds no other.
#include "app/cause.h"
#include "convert/conversion_fault.h"
#include "platform/files.h"
#include "support/process.h"
#include "support/readme.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace tarnwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Names of 20 characters, the output's in a folder.
const std::string Input = "abcdefghijklmnop.voc";
const std::string Output = "loops/ghijklmno.voc";
const std::string Kept = "old-sound-abcdef.voc";
static_assert(sizeof("abcdefghijklmnop.voc") - 1 == 20);

FileNames twentyCharacterNames() {
    FileNames names;
    names.inputPath = Input;
    names.outputPath = Output + "x"; // 20 characters
    names.shownInput = Input;
    names.shownOutput = names.outputPath;
    return names;
}

// A line the program can write, and the system's words at its end, if any.
struct Line {
    std::string text;
    std::string systemWords;
};

// Every cause line: each step with a system's error and without, each fault the system
// layer finds and each finding of the conversion, with the counts of bytes a check reads
// (a short file's, and the first 201 of a longer one). The enumerations end at their last
// value, named here: a value added after it must be added here too.
std::vector<Line> causeLines(const FileNames &names) {
    std::vector<Line> lines;
    for (int step = static_cast<int>(Step::OpeningInput); step <= static_cast<int>(Step::Memory);
         ++step) {
        for (int error : {0, EIO}) {
            Failed failed = failure(static_cast<Step>(step), error);
            if (failed.step == Step::CheckingInput) continue; // always with a finding, below
            lines.push_back(
                {causeLine(failed, names), error == 0 || failed.step == Step::Memory
                                               ? std::string()
                                               : ": " + platform::systemErrorText(error)});
        }
    }
    for (int fault = static_cast<int>(Fault::NoFileName);
         fault <= static_cast<int>(Fault::TooLittleRoom); ++fault) {
        for (Step step : {Step::OpeningInput, Step::OpeningOutput, Step::Replacing})
            lines.push_back({causeLine(failure(step, static_cast<Fault>(fault)), names), {}});
    }
    for (int finding = static_cast<int>(ConversionFault::Empty);
         finding <= static_cast<int>(ConversionFault::SameFileAsInput); ++finding) {
        for (std::uint32_t looked : {1u, 4u, 201u}) {
            Failed failed = failure(Step::CheckingInput, static_cast<ConversionFault>(finding));
            failed.bytesLookedAt = looked;
            lines.push_back({causeLine(failed, names), {}});
        }
    }
    return lines;
}

// Every other line: what surrounds a cause, a run's notices, and the one-name outcome.
std::vector<Line> otherLines(const FileNames &names) {
    return {{oldSoundKeptLine(Kept), {}}, {oldSoundFoundLine(Kept, names), {}},
            {namesTakenLine(names), {}},  {folderNamedLine(Input, names), {}},
            {twoNamesLine(false), {}},    {twoNamesLine(true), {}}};
}

// Every warning, with the widest numbers each can show.
std::vector<Line> warningLines(const FileNames &names) {
    using Kind = GameWarning::Kind;
    std::vector<Line> lines;
    for (std::uint32_t block : {0u, 8u, 9u, 255u}) {
        for (Kind kind : {Kind::SilentAtBlock, Kind::StopsAtBlock})
            lines.push_back({warningLine(GameWarning{kind, block}, names), {}});
    }
    for (const GameWarning &warning :
         {GameWarning{Kind::PackedSound, 3}, GameWarning{Kind::HeaderNot26, 65535},
          GameWarning{Kind::OwnRepeat, 4294967295u}, GameWarning{Kind::CutShort},
          GameWarning{Kind::NoSound}, GameWarning{Kind::MixedRates, 1000000}}) {
        lines.push_back({warningLine(warning, names), {}});
    }
    return lines;
}

TEST(CauseLines, TheProgramsOwnWordsFitARowOf80ColumnsWithNamesOf20Characters) {
    const FileNames names = twentyCharacterNames();
    std::vector<Line> lines = causeLines(names);
    for (const std::vector<Line> &more : {otherLines(names), warningLines(names)})
        lines.insert(lines.end(), more.begin(), more.end());
    for (const Line &line : lines) {
        ASSERT_TRUE(line.text.ends_with(line.systemWords)) << line.text;
        const std::string own = line.text.substr(0, line.text.size() - line.systemWords.size());
        EXPECT_LE(own.size(), 79u) << own;
        EXPECT_TRUE(own.starts_with("tarnwick: ")) << own;
    }
}

// A line's shape: every quoted name as '*', and the bytes a check read as "its N bytes".
std::string shapeOf(std::string text) {
    text = std::regex_replace(text, std::regex("'[^']*'"), "'*'");
    return std::regex_replace(text, std::regex("its (first )?[0-9]+ bytes?"), "its N bytes");
}

// The first cell of each row of the table under "When a run fails", as written there
// between its backquotes.
std::vector<std::string> readmeRows() {
    std::vector<std::string> rows;
    const std::string section = readmeSection("When a run fails");
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("| `")) continue;
        const std::size_t end = line.find("` |");
        if (end == std::string::npos) {
            ADD_FAILURE() << "a row whose first cell is not one line: " << line;
            continue;
        }
        rows.push_back(line.substr(3, end - 3));
    }
    return rows;
}

TEST(CauseLines, EachHasItsRowInTheReadmeAndEachRowIsALineOfTheProgram) {
    const FileNames names = twentyCharacterNames();
    // The shape of each line, and whether the system's words follow it.
    std::map<std::string, bool> shapes;
    for (const std::vector<Line> &lines : {causeLines(names), otherLines(names)}) {
        for (const Line &line : lines) {
            const std::string own = line.text.substr(0, line.text.size() - line.systemWords.size());
            shapes[shapeOf(own.substr(std::string("tarnwick: ").size()))] |=
                !line.systemWords.empty();
        }
    }
    std::set<std::string> shown;
    for (const std::string &row : readmeRows()) {
        const std::string shape = shapeOf(row);
        // A row of the line itself, or of its step with the system's words after it.
        std::string line;
        if (shapes.contains(shape)) {
            line = shape;
        } else {
            for (const auto &[known, withSystemWords] : shapes) {
                if (withSystemWords && shape.starts_with(known + ": ")) line = known;
            }
        }
        EXPECT_FALSE(line.empty()) << "the README's row is no line the program writes: " << row;
        shown.insert(line);
    }
    for (const auto &[shape, withSystemWords] : shapes)
        EXPECT_TRUE(shown.contains(shape)) << "no row in the README for: " << shape;
}

} // namespace
} // namespace tarnwick

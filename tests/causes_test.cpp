// Why a run failed: standard output and the exit status of every failure as they always
// were, and beside them the one line on standard error that says why. The same table runs
// against the Windows program under Wine (tests/CMakeLists.txt), where the system's words
// are Windows' own.
#include "support/messages.h"
#include "support/process.h"
#include "support/system.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <variant>

namespace tarnwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

bool againstTheWindowsProgram() {
    const char *command = std::getenv("TARNWICK_COMMAND");
    return command != nullptr && *command != '\0';
}

// What standard output shows after the banner and the echo of the names.
enum class Shown {
    Failure,             // the failure message at once
    NoticeThenFailure,   // the notice that the output exists, then the failure
    CheckThenFailure,    // the progress row's label, then the failure: the input's check
    ProgressThenFailure, // counts of the progress row, then the failure
    Converted,           // the whole conversion
    Replaced,            // the notice, then the whole conversion
};

struct Outcome {
    int status;
    Shown shown;
    std::string cause; // the line on standard error, without its line end; "" for none
};

// What surrounds the run besides the files in its folder.
enum class Around {
    Nothing,
    // Run as a user whom file permissions bind, or (the Windows program as root) with the
    // folder mounted read-only, which Wine reports alike.
    FolderNotWritable,
    OutputReadOnly,       // old.voc may only be read (attrib +r on Windows)
    FullDisk,             // small/ is a file system of 64 KiB
    OutputHeldForEditing, // another program holds old.voc, sharing reading and writing
    InputHeldAlone,       // another program holds in.voc, sharing nothing
};

struct CauseCase {
    const char *name;
    std::vector<std::string> arguments;
    std::string shownInput;
    std::string shownOutput;
    Outcome onLinux;
    Outcome onWindows;
    Around around = Around::Nothing;
};

// A failed row says its name, not its bytes.
void PrintTo(const CauseCase &c, std::ostream *out) {
    *out << c.name;
}

const std::string LongPart(300, 'x');
const std::string LongShown(300, 'X');

constexpr int Failed = 1;
constexpr int Converted = 0;

std::string shellQuoted(const std::string &word) {
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string shellLine(const std::vector<std::string> &command) {
    std::string line;
    for (const std::string &word : command)
        line += (line.empty() ? "" : " ") + shellQuoted(word);
    return line;
}

// Every file under a folder with what it holds, and every folder (holding "/").
std::map<std::string, std::string> contentsOf(const fs::path &folder) {
    std::map<std::string, std::string> contents;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        contents[name] = entry.is_directory() ? "/" : readFile(entry.path());
    }
    return contents;
}

// Two texts alike, or where they first differ (a whole conversion's output is too long to
// be shown).
::testing::AssertionResult sameText(const std::string &actual, const std::string &expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const std::size_t from = at < 200 ? 0 : at - 200;
    return ::testing::AssertionFailure()
           << "the texts differ from byte " << at << " on (of " << actual.size() << " and "
           << expected.size() << "):\n  got      "
           << ::testing::PrintToString(actual.substr(from, 400)) << "\n  expected "
           << ::testing::PrintToString(expected.substr(from, 400));
}

class Cause : public ::testing::TestWithParam<CauseCase> {
  protected:
    TemporaryDirectory directory;
    const std::string input = vocWithBody(1 << 20);

    void SetUp() override {
        // Readable and writable for a run as another user.
        fs::permissions(directory.path(), fs::perms::all);
        writeFile(directory / "in.voc", input);
        writeFile(directory / "bad.voc", std::string(300, 'x'));
        writeFile(directory / "old.voc", "an older sound");
        fs::create_directories(directory / "folder.voc");
        for (const char *name : {"sub/b.voc", "sub/c.voc"}) {
            fs::create_directories((directory / name).parent_path());
            writeFile(directory / name, name);
        }
        fs::create_directories(directory / "ro");
        fs::create_directories(directory / "small");
        fs::permissions(directory / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                              fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
        for (const char *name : {"in.voc", "old.voc", "bad.voc"}) {
            fs::permissions(directory / name, fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
        }
    }
    void TearDown() override { fs::permissions(directory / "ro", fs::perms::owner_all); }

    // The command run after `mounts` in a mount namespace of its own, then `after`; or why
    // it cannot be run so here.
    std::variant<RunResult, std::string> withMounts(const std::string &mounts,
                                                    const std::vector<std::string> &command,
                                                    const std::string &after = "true") {
        if (!canMountInANamespace()) return "no mount namespace here (unshare)";
        std::string script = mounts + " && " + shellLine(command) + "; status=$?; " + after;
        if (againstTheWindowsProgram()) {
            // Wine's server opens the files, and one outside would not see these mounts: the
            // program gets a server of its own there, on a prefix of its own, its socket in
            // a folder of this ctest run's own (Wine keeps it under TMPDIR).
            if (::geteuid() != 0) return "a Wine server of its own in a mount namespace needs root";
            const char *prefix = std::getenv("WINEPREFIX");
            if (prefix == nullptr) return "WINEPREFIX is not set (run these tests with ctest)";
            const fs::path prefixes = fs::path(prefix).parent_path();
            const std::string servers = shellQuoted((prefixes / "mounts-servers").string());
            script = "export WINEPREFIX=" + shellQuoted((prefixes / "mounts").string()) +
                     " TMPDIR=" + servers + " && mkdir -p -m 700 " + servers + " && " + script +
                     "; wineserver -k 2>/dev/null; wineserver -w";
        }
        return runWithMountsOfItsOwn(script + "; exit $status", directory.path());
    }

    // The run as the case has it, or why it cannot be run here.
    std::variant<RunResult, std::string> ran(const CauseCase &c) {
        std::vector<std::string> command = tarnwickCommand();
        const bool windows = againstTheWindowsProgram();
        const bool root = ::geteuid() == 0;
        // Wine's programs start others by Windows names: Z: is the root of the file system.
        auto windowsName = [](std::string path) {
            for (char &c : path)
                if (c == '/') c = '\\';
            return "Z:" + path;
        };
        auto heldBy = [&](const char *file, const char *sharing) {
            const fs::path helper = windowsProgram().parent_path() / "console_helper.exe";
            return std::vector<std::string>{command[0], helper.string(), "hold",
                                            file,       sharing,         windowsName(command[1])};
        };
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        switch (c.around) {
        case Around::Nothing:
            break;
        case Around::OutputReadOnly:
            // What Wine shows as the read-only attribute. Root may write any file, so on
            // Linux the case is a user's, as cp's: as root, the user nobody's.
            fs::permissions(directory / "old.voc",
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            if (!root || windows) break;
            if (!canSwitchToNobody()) return "cannot run as the user nobody (needs setpriv)";
            command = asNobody(command);
            break;
        case Around::FolderNotWritable:
            if (!root) break;
            if (windows)
                return withMounts("mount --bind ro ro && mount -o remount,bind,ro ro", command);
            if (!canSwitchToNobody()) return "cannot run as the user nobody (needs setpriv)";
            command = asNobody(command);
            break;
        case Around::FullDisk:
            return withMounts("mount -t tmpfs -o size=64k tmpfs small", command,
                              // Whatever the run leaves there, to be seen on standard error.
                              "ls -A small >&2");
        case Around::OutputHeldForEditing:
        case Around::InputHeldAlone: {
            const bool output = c.around == Around::OutputHeldForEditing;
            if (windows) {
                std::vector<std::string> held =
                    heldBy(output ? "old.voc" : "in.voc", output ? "rw" : "none");
                held.insert(held.end(), c.arguments.begin(), c.arguments.end());
                return runProgram(held, directory.path());
            }
            // Linux knows no such sharing: open by another program is open, no more.
            const int descriptor = ::open((directory / (output ? "old.voc" : "in.voc")).c_str(),
                                          output ? O_RDWR : O_RDONLY);
            RunResult run = runProgram(command, directory.path());
            ::close(descriptor);
            return run;
        }
        }
        return runProgram(command, directory.path());
    }
};

TEST_P(Cause, IsOneLineOnStandardErrorBesideTheOutputOfEver) {
    const CauseCase &c = GetParam();
    if (c.arguments.size() == 2 && c.arguments[0] == "ff") {
        if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (a version 1.20 file)";
        ASSERT_EQ(runShell("cd " + shellQuoted(directory.path().string()) +
                           " && ffmpeg -v error -f lavfi -i sine=f=440:d=0.3:r=11025 -c:a pcm_u8 "
                           "ff.voc")
                      .status,
                  0);
    }
    const bool windows = againstTheWindowsProgram();
    const Outcome &expected = windows ? c.onWindows : c.onLinux;
    const auto before = contentsOf(directory.path());

    std::variant<RunResult, std::string> outcome = ran(c);
    if (const std::string *why = std::get_if<std::string>(&outcome)) GTEST_SKIP() << *why;
    const RunResult &run = std::get<RunResult>(outcome);

    EXPECT_EQ(run.status, expected.status);
    const std::string start = banner() + echo(c.shownInput, c.shownOutput);
    const std::string converted = referenceConversion(input).messages;
    switch (expected.shown) {
    case Shown::Failure:
        EXPECT_TRUE(sameText(run.output, start + Failure));
        break;
    case Shown::NoticeThenFailure:
        EXPECT_TRUE(sameText(run.output, start + Notice + Failure));
        break;
    case Shown::CheckThenFailure:
        EXPECT_TRUE(sameText(run.output, start + ProgressLabel + Failure));
        break;
    case Shown::ProgressThenFailure:
        EXPECT_TRUE(run.output.starts_with(start + ProgressLabel + " 27 " + BytesWritten))
            << run.output.substr(0, 600);
        EXPECT_TRUE(run.output.ends_with(BytesWritten + Failure) ||
                    run.output.ends_with(BytesWritten + "\r\n" + Failure))
            << run.output.substr(run.output.size() - std::min<std::size_t>(run.output.size(), 600));
        break;
    case Shown::Converted:
        EXPECT_TRUE(sameText(run.output, start + converted));
        break;
    case Shown::Replaced:
        EXPECT_TRUE(sameText(run.output, start + Notice + converted));
        break;
    }
    const std::string lineEnd = windows ? "\r\n" : "\n";
    EXPECT_EQ(run.errors, expected.cause.empty() ? "" : "tarnwick: " + expected.cause + lineEnd);

    // A failure changes nothing; a conversion only its output.
    auto after = contentsOf(directory.path());
    if (expected.status == Converted) {
        const std::string output = c.arguments[1] + ".voc";
        EXPECT_TRUE(after[output] == referenceConversion(input).output);
        if (before.contains(output))
            after[output] = before.at(output);
        else
            after.erase(output);
    }
    EXPECT_TRUE(after == before) << "the run changed files it failed on";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Cause,
    ::testing::Values(
        CauseCase{
            "FolderNotWritable",
            {"in", "ro/out"},
            "IN.VOC",
            "RO/OUT.VOC",
            {Failed, Shown::Failure, "cannot make a file in the folder 'ro': Permission denied"},
            {Failed, Shown::Failure, "cannot make a file in the folder 'ro': Access denied."},
            Around::FolderNotWritable},
        // Linux replaces a read-only file as mv does (the folder is the user's); Windows
        // refuses it before the work.
        CauseCase{"ReadOnlyOutput",
                  {"in", "old"},
                  "IN.VOC",
                  "OLD.VOC",
                  {Failed, Shown::Failure, "cannot open 'old.voc' for writing: Permission denied"},
                  {Failed, Shown::Failure, "cannot open 'old.voc' for writing: Access denied."},
                  Around::OutputReadOnly},
        CauseCase{"OutputHeldByAnotherProgram",
                  {"in", "old"},
                  "IN.VOC",
                  "OLD.VOC",
                  {Converted, Shown::Replaced, ""},
                  {Failed, Shown::Failure, "cannot open 'old.voc' for writing: Sharing violation."},
                  Around::OutputHeldForEditing},
        CauseCase{"InputHeldByAnotherProgram",
                  {"in", "out"},
                  "IN.VOC",
                  "OUT.VOC",
                  {Converted, Shown::Converted, ""},
                  {Failed, Shown::Failure, "cannot open 'in.voc': Sharing violation."},
                  Around::InputHeldAlone},
        CauseCase{"FullDisk",
                  {"in", "small/out"},
                  "IN.VOC",
                  "SMALL/OUT.VOC",
                  {Failed, Shown::ProgressThenFailure,
                   "cannot write 'small/out.voc': No space left on device"},
                  {Failed, Shown::ProgressThenFailure, "cannot write 'small/out.voc': Disk full."},
                  Around::FullDisk},
        CauseCase{"MissingInput",
                  {"missing", "out"},
                  "MISSING.VOC",
                  "OUT.VOC",
                  {Failed, Shown::Failure, "cannot open 'missing.voc': No such file or directory"},
                  {Failed, Shown::Failure, "cannot open 'missing.voc': File not found."}},
        CauseCase{"FolderAsInput",
                  {"folder", "out"},
                  "FOLDER.VOC",
                  "OUT.VOC",
                  {Failed, Shown::Failure, "'folder.voc' is a folder, not a sound file"},
                  {Failed, Shown::Failure, "'folder.voc' is a folder, not a sound file"}},
        CauseCase{"NoVocHeader",
                  {"bad", "out"},
                  "BAD.VOC",
                  "OUT.VOC",
                  {Failed, Shown::CheckThenFailure,
                   "'bad.voc' is no VOC file of version 1.10: its first 201 bytes hold no version "
                   "mark (0A 01 29 11); it does not start as a VOC file does (\"Creative Voice "
                   "File\")"},
                  {Failed, Shown::CheckThenFailure,
                   "'bad.voc' is no VOC file of version 1.10: its first 201 bytes hold no version "
                   "mark (0A 01 29 11); it does not start as a VOC file does (\"Creative Voice "
                   "File\")"}},
        CauseCase{"NoVersionMarkInAFileOfFfmpeg",
                  {"ff", "out"},
                  "FF.VOC",
                  "OUT.VOC",
                  {Failed, Shown::CheckThenFailure,
                   "'ff.voc' is no VOC file of version 1.10: its first 201 bytes hold no version "
                   "mark (0A 01 29 11); it is a VOC file of version 1.20, as ffmpeg writes them "
                   "(sox writes 1.10)"},
                  {Failed, Shown::CheckThenFailure,
                   "'ff.voc' is no VOC file of version 1.10: its first 201 bytes hold no version "
                   "mark (0A 01 29 11); it is a VOC file of version 1.20, as ffmpeg writes them "
                   "(sox writes 1.10)"}},
        CauseCase{"NamePartTooLong",
                  {"in", LongPart},
                  "IN.VOC",
                  // Too long for the row after "Output file: ", it starts the next.
                  "\r\n" + LongShown + ".VOC",
                  {Failed, Shown::Failure,
                   "cannot open '" + LongPart + ".voc' for writing: File name too long"},
                  {Failed, Shown::Failure,
                   "cannot open '" + LongPart + ".voc' for writing: File name is too long."}},
        CauseCase{"TwoEmptyNames",
                  {"", ""},
                  ".VOC",
                  ".VOC",
                  {Failed, Shown::Failure,
                   "the input's name is empty, or a folder's, and names no file: give the file's "
                   "name (loops/fire.voc)"},
                  {Failed, Shown::Failure,
                   "the input's name is empty, or a folder's, and names no file: give the file's "
                   "name (loops/fire.voc)"}},
        // As three files dropped on the program come: joined, and split at the first blank.
        CauseCase{"ThreeNames",
                  {"in.voc", "sub/b.voc", "sub/c.voc"},
                  "IN.VOC",
                  "SUB/B.VOC SUB/C.VOC",
                  {Failed, Shown::Failure,
                   "3 names were given, and it takes two: the input's and the output's"},
                  {Failed, Shown::Failure,
                   "3 names were given, and it takes two: the input's and the output's"}}),
    [](const auto &info) { return info.param.name; });

} // namespace
} // namespace tarnwick

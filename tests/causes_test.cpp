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
#include <iostream>
#include <map>
#include <sstream>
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
    Failure,                   // the failure message at once
    NoticeThenFailure,         // the notice that the output exists, then the failure
    CheckThenFailure,          // the progress row's label, then the failure: the input's check
    ProgressThenFailure,       // counts of the progress row, then the failure
    NoticeProgressThenFailure, // the notice, counts of the progress row, then the failure
    Converted,                 // the whole conversion
    Replaced,                  // the notice, then the whole conversion
};

struct Outcome {
    int status;
    Shown shown;
    // The lines on standard error, after "tarnwick: " and without their line ends, one
    // after another, each ended by "\n" but the last; "" for none.
    std::string cause;
};

// A case that does not come about on a system, and why.
Outcome noSuchCase(const char *why) {
    return {-1, Shown::Failure, why};
}
// Wine has no ptrace of its programs' calls, nor the rights of other users.
const Outcome NoCallsHeld = noSuchCase("no system call of Windows' is made to fail or held here");
const Outcome NoOtherUsers = noSuchCase("no other user's rights under Wine");
const Outcome OnlyWindowsDevices =
    noSuchCase("a plain file's name on Linux: only Windows takes it for a device");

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
    // old.voc is another user's, which the user running may write but not read, in a
    // folder everyone may write: as root, the user nobody's run on root's file.
    OthersOutputWriteOnly,
    // The system call `call` names fails with the error it gives ("fdatasync:5").
    CallFails,
    // The run is held at the system call `call` names, while another file takes old.voc's
    // name.
    OutputSwappedWhileHeld,
    // The run is held once it has written 64 KiB of the new sound, while the input is cut
    // short.
    InputCutWhileHeld,
};

struct CauseCase {
    const char *name;
    std::vector<std::string> arguments;
    std::string shownInput;
    std::string shownOutput;
    Outcome onLinux;
    Outcome onWindows;
    Around around = Around::Nothing;
    const char *call = nullptr; // CallFails, OutputSwappedWhileHeld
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

// Every file under a folder with what it holds, every folder (holding "/") and every link
// (holding "-> " and where it leads).
std::map<std::string, std::string> contentsOf(const fs::path &folder) {
    std::map<std::string, std::string> contents;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        contents[name] = entry.is_symlink()     ? "-> " + fs::read_symlink(entry.path()).string()
                         : entry.is_directory() ? "/"
                                                : readFile(entry.path());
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

// The file a run that converts writes: the names after the first, joined as the program
// joins them, with ".voc" where they hold no period.
std::string outputOf(const std::vector<std::string> &arguments) {
    std::string output = arguments.at(1);
    for (std::size_t i = 2; i < arguments.size(); ++i)
        output += " " + arguments[i];
    return output.find('.') == std::string::npos ? output + ".voc" : output;
}

// What another program puts under the output's name while a run is held, and what is
// left of an input cut short meanwhile.
const std::string SwappedIn = "another program's sound";
constexpr std::uintmax_t CutLength = 1000;

class Cause : public ::testing::TestWithParam<CauseCase> {
  protected:
    TemporaryDirectory directory;
    TemporaryDirectory aside;
    const std::string input = vocWithBody(1 << 20);

    void SetUp() override {
        if (againstTheWindowsProgram()) {
            ::setenv("CONSOLE_HELPER_RETRIES", windowsName(aside / "helper-retries.txt").c_str(),
                     1);
        }
        // Readable and writable for a run as another user.
        fs::permissions(directory.path(), fs::perms::all);
        writeFile(directory / "in.voc", input);
        writeFile(directory / "bad.voc", std::string(300, 'x'));
        writeFile(directory / "old.voc", "an older sound");
        writeFile(directory / "empty.voc", "");
        // A VOC file's start without a version mark; a WAV file's; a header that ends the file.
        const std::string start = vocHeader().substr(0, 20);
        writeFile(directory / "nomark.voc", start + std::string(280, 'x'));
        writeFile(directory / "wave.voc",
                  "RIFF" + std::string(4, '\0') + "WAVE" + std::string(288, 'x'));
        writeFile(directory / "header.voc", vocHeader());
        writeFile(directory / "four.voc", "Crea");
        fs::create_symlink("nowhere.voc", directory / "dangling.voc");
        fs::create_symlink("/proc/self/fd/1", directory / "screen.voc");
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
        for (const char *name : {"in.voc", "old.voc", "bad.voc", "empty.voc", "nomark.voc",
                                 "wave.voc", "header.voc", "four.voc"}) {
            fs::permissions(directory / name, fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
        }
    }
    void TearDown() override {
        fs::permissions(directory / "ro", fs::perms::owner_all);
        // A start the console helper tried once more says so, and why.
        for (const std::string &line : linesOf(readFile(aside / "helper-retries.txt")))
            std::cout << "retried: " << line << std::endl;
    }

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
        case Around::OthersOutputWriteOnly:
            if (windows) return "no other user's rights under Wine";
            if (!root) return "another user's file needs root to make";
            if (!canSwitchToNobody()) return "cannot run as the user nobody (needs setpriv)";
            fs::permissions(directory / "old.voc", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_write |
                                                       fs::perms::others_write);
            command = asNobody(command);
            break;
        case Around::CallFails:
        case Around::OutputSwappedWhileHeld:
        case Around::InputCutWhileHeld: {
            if (windows) return "no system call of Windows' is made to fail or held here";
#ifndef __x86_64__
            return "stall_writes fails and holds calls on x86-64 alone";
#endif
            // The helper's files, apart from the run's folder, which the test compares.
            const fs::path release = aside / "release";
            if (c.around == Around::CallFails) {
                // Holding nothing: no write reaches a file of that name.
                command.insert(command.begin(),
                               {"env", std::string("STALL_FAIL=") + c.call, STALL_WRITES_BINARY,
                                "0", "/no such file/", release.string()});
                return runProgram(command, directory.path());
            }
            const bool cut = c.around == Around::InputCutWhileHeld;
            const std::vector<std::string> holding =
                cut ? std::vector<std::string>{"65536", "out.voc.tarnwick-"}
                    : std::vector<std::string>{"call", c.call};
            command.insert(command.begin(),
                           {"sh", "-c", "exec \"$@\" 2>" + shellQuoted((aside / "errors").string()),
                            "sh", STALL_WRITES_BINARY, holding[0], holding[1], release.string()});
            BackgroundProcess held(command, directory.path(), aside / "output");
            const fs::path reached = release.string() + ".held";
            const ::testing::AssertionResult reachedIt =
                held.waitFor([&] { return fs::exists(reached); }, "the run held");
            if (!reachedIt) {
                ADD_FAILURE() << reachedIt.message();
                return RunResult{};
            }
            if (cut) {
                fs::resize_file(directory / "in.voc", CutLength);
            } else {
                // Another file under the name, as another program's save puts it there.
                writeFile(aside / "other.voc", SwappedIn);
                fs::rename(aside / "other.voc", directory / "old.voc");
            }
            writeFile(release, "");
            RunResult run;
            run.status = held.waitForExit(Patience).value_or(-1);
            run.output = readFile(aside / "output");
            run.errors = readFile(aside / "errors");
            return run;
        }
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
    if (expected.status < 0) GTEST_SKIP() << expected.cause;
    auto before = contentsOf(directory.path());
    // What another program saved there meanwhile stays.
    if (c.around == Around::OutputSwappedWhileHeld) before["old.voc"] = SwappedIn;
    if (c.around == Around::InputCutWhileHeld) before["in.voc"].resize(CutLength);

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
    case Shown::NoticeProgressThenFailure:
        EXPECT_TRUE(run.output.starts_with(
            start + (expected.shown == Shown::ProgressThenFailure ? "" : Notice) + ProgressLabel +
            " 27 " + BytesWritten))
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
    std::string errors;
    std::istringstream lines(expected.cause);
    for (std::string line; std::getline(lines, line);)
        errors += "tarnwick: " + line + lineEnd;
    EXPECT_EQ(run.errors, errors);

    // A failure changes nothing; a conversion only its output.
    auto after = contentsOf(directory.path());
    if (expected.status == Converted) {
        const std::string output = outputOf(c.arguments);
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
        CauseCase{
            "NoVocHeader",
            {"bad", "out"},
            "BAD.VOC",
            "OUT.VOC",
            {Failed, Shown::CheckThenFailure, "'bad.voc' has no VOC header in its first 201 bytes"},
            {Failed, Shown::CheckThenFailure,
             "'bad.voc' has no VOC header in its first 201 bytes"}},
        CauseCase{"FourBytesOfNoVoc",
                  {"four", "out"},
                  "FOUR.VOC",
                  "OUT.VOC",
                  {Failed, Shown::CheckThenFailure, "'four.voc' has no VOC header in its 4 bytes"},
                  {Failed, Shown::CheckThenFailure, "'four.voc' has no VOC header in its 4 bytes"}},
        CauseCase{
            "NoVersionMarkInAFileOfFfmpeg",
            {"ff", "out"},
            "FF.VOC",
            "OUT.VOC",
            {Failed, Shown::CheckThenFailure, "'ff.voc' is a VOC file of version 1.20, not 1.10"},
            {Failed, Shown::CheckThenFailure, "'ff.voc' is a VOC file of version 1.20, not 1.10"}},
        CauseCase{"EmptyInput",
                  {"empty", "out"},
                  "EMPTY.VOC",
                  "OUT.VOC",
                  {Failed, Shown::Failure, "'empty.voc' is empty"},
                  {Failed, Shown::Failure, "'empty.voc' is empty"}},
        CauseCase{"NoVersionMark",
                  {"nomark", "out"},
                  "NOMARK.VOC",
                  "OUT.VOC",
                  {Failed, Shown::CheckThenFailure,
                   "'nomark.voc' has no VOC 1.10 mark in its first 201 bytes"},
                  {Failed, Shown::CheckThenFailure,
                   "'nomark.voc' has no VOC 1.10 mark in its first 201 bytes"}},
        CauseCase{"WaveInput",
                  {"wave", "out"},
                  "WAVE.VOC",
                  "OUT.VOC",
                  {Failed, Shown::CheckThenFailure, "'wave.voc' is a WAV file, not a VOC file"},
                  {Failed, Shown::CheckThenFailure, "'wave.voc' is a WAV file, not a VOC file"}},
        CauseCase{
            "HeaderAlone",
            {"header", "out"},
            "HEADER.VOC",
            "OUT.VOC",
            {Failed, Shown::CheckThenFailure, "'header.voc' holds a VOC header and no sound"},
            {Failed, Shown::CheckThenFailure, "'header.voc' holds a VOC header and no sound"}},
        CauseCase{"OutputIsTheInput",
                  {"in", "in"},
                  "IN.VOC",
                  "IN.VOC",
                  {Failed, Shown::NoticeThenFailure, "'in.voc' is the input itself"},
                  {Failed, Shown::NoticeThenFailure, "'in.voc' is the input itself"}},
        CauseCase{"DeviceAsInput",
                  {"/dev/null", "out"},
                  "/DEV/NULL",
                  "OUT.VOC",
                  {Failed, Shown::Failure, "'/dev/null' is no regular file"},
                  noSuchCase("Windows' devices have names of their own (NUL), whatever their "
                             "folder")},
        // A link to where standard output goes.
        CauseCase{"StandardOutputAsOutput",
                  {"in", "screen"},
                  "IN.VOC",
                  "SCREEN.VOC",
                  {Failed, Shown::Failure, "'screen.voc' is the program's standard output"},
                  noSuchCase("/proc/self is, under Wine, the process of Wine's server")},
        CauseCase{"LinkToNothing",
                  {"in", "dangling"},
                  "IN.VOC",
                  "DANGLING.VOC",
                  {Failed, Shown::Failure, "'dangling.voc' is a link that leads nowhere"},
                  noSuchCase("Windows' files have no Unix links: what Wine makes of one is not "
                             "checked here")},
        CauseCase{
            "MissingFolder",
            {"in", "nosuch/out"},
            "IN.VOC",
            "NOSUCH/OUT.VOC",
            {Failed, Shown::Failure, "cannot open the folder 'nosuch': No such file or directory"},
            {Failed, Shown::Failure, "cannot open 'nosuch/out.voc' for writing: Path not found."}},
        CauseCase{"OthersFileMayOnlyBeWritten",
                  {"in", "old"},
                  "IN.VOC",
                  "OLD.VOC",
                  {Failed, Shown::NoticeThenFailure, "cannot replace 'old.voc': it cannot be read"},
                  NoOtherUsers,
                  Around::OthersOutputWriteOnly},
        CauseCase{"ReadFails",
                  {"in", "out"},
                  "IN.VOC",
                  "OUT.VOC",
                  {Failed, Shown::CheckThenFailure, "cannot read 'in.voc': Input/output error"},
                  NoCallsHeld,
                  Around::CallFails,
                  "read:5:in.voc"},
        CauseCase{"StoreFails",
                  {"in", "old"},
                  "IN.VOC",
                  "OLD.VOC",
                  {Failed, Shown::NoticeProgressThenFailure,
                   "cannot store 'old.voc' on the disk: Input/output error"},
                  NoCallsHeld,
                  Around::CallFails,
                  "fdatasync:5"},
        CauseCase{"RenameFails",
                  {"in", "old"},
                  "IN.VOC",
                  "OLD.VOC",
                  PortablePosixBuild
                      ? noSuchCase("the portable build renames nothing over a file it replaces: "
                                   "it copies the new sound into it")
                      : Outcome{Failed, Shown::NoticeProgressThenFailure,
                                "cannot replace 'old.voc': Input/output error"},
                  NoCallsHeld,
                  Around::CallFails,
                  "renameat2:5"},
        CauseCase{
            "InputCutShortMeanwhile",
            {"in", "out"},
            "IN.VOC",
            "OUT.VOC",
            {Failed, Shown::ProgressThenFailure, "'in.voc' changed while the program was at it"},
            NoCallsHeld,
            Around::InputCutWhileHeld},
        CauseCase{"AnotherFileTookItsPlace",
                  {"in", "old"},
                  "IN.VOC",
                  "OLD.VOC",
                  {Failed, Shown::NoticeProgressThenFailure,
                   "cannot replace 'old.voc': another file took its place"},
                  NoCallsHeld,
                  Around::OutputSwappedWhileHeld,
                  "fdatasync"},
        CauseCase{"NamePartTooLong",
                  {"in", LongPart},
                  "IN.VOC",
                  // Too long for the row after "Output file: ", it starts the next.
                  "\r\n" + LongShown + ".VOC",
                  {Failed, Shown::Failure,
                   "cannot open '" + LongPart + ".voc' for writing: File name too long"},
                  {Failed, Shown::Failure,
                   "cannot open '" + LongPart + ".voc' for writing: File name is too long."}},
        CauseCase{
            "TwoEmptyNames",
            {"", ""},
            ".VOC",
            ".VOC",
            {Failed, Shown::Failure, "the input's name names no file (empty, or a folder's)"},
            {Failed, Shown::Failure, "the input's name names no file (empty, or a folder's)"}},
        // As three files dropped on the program come: joined, and split at the first blank;
        // the cause is the one of what failed, after the names as taken.
        CauseCase{"ThreeNames",
                  {"in.voc", "sub/b.voc", "sub/c.voc"},
                  "IN.VOC",
                  "SUB/B.VOC SUB/C.VOC",
                  {Failed, Shown::Failure,
                   "read as input 'in.voc', output 'sub/b.voc sub/c.voc'\n"
                   "cannot open the folder 'sub/b.voc sub': No such file or directory"},
                  {Failed, Shown::Failure,
                   "read as input 'in.voc', output 'sub/b.voc sub/c.voc'\n"
                   "cannot open 'sub/b.voc sub/c.voc' for writing: Path not found."}},
        CauseCase{"ThreeNamesTheInputMissing",
                  {"nosuch.voc", "out.voc", "x"},
                  "NOSUCH.VOC",
                  "OUT.VOC X",
                  {Failed, Shown::Failure,
                   "read as input 'nosuch.voc', output 'out.voc x'\n"
                   "cannot open 'nosuch.voc': No such file or directory"},
                  {Failed, Shown::Failure,
                   "read as input 'nosuch.voc', output 'out.voc x'\n"
                   "cannot open 'nosuch.voc': File not found."}},
        CauseCase{"ThreeNamesAnEmptyInput",
                  {"empty.voc", "out.voc", "x"},
                  "EMPTY.VOC",
                  "OUT.VOC X",
                  {Failed, Shown::Failure,
                   "read as input 'empty.voc', output 'out.voc x'\n'empty.voc' is empty"},
                  {Failed, Shown::Failure,
                   "read as input 'empty.voc', output 'out.voc x'\n'empty.voc' is empty"}},
        CauseCase{"ThreeNamesThatConvert",
                  {"in.voc", "out.voc", "x"},
                  "IN.VOC",
                  "OUT.VOC X",
                  {Converted, Shown::Converted, "read as input 'in.voc', output 'out.voc x'"},
                  {Converted, Shown::Converted, "read as input 'in.voc', output 'out.voc x'"}},
        // A folder's name without a period: the sound beside it, and a line that says so.
        CauseCase{"OutputNamedAsAFolder",
                  {"in", "sub"},
                  "IN.VOC",
                  "SUB.VOC",
                  {Converted, Shown::Converted, "'sub' is a folder: wrote 'sub.voc'"},
                  {Converted, Shown::Converted, "'sub' is a folder: wrote 'sub.voc'"}},
        // A drive's current folder, as typed.
        CauseCase{
            "DriveRelativeName",
            {"in", "a:b.voc"},
            "IN.VOC",
            "A:B.VOC",
            {Converted, Shown::Converted, ""},
            {Failed, Shown::Failure, "cannot make a file in the folder 'a:': File not found."}},
        // Names Windows takes for devices, which no file is made for: refused before the
        // work. A plain name on Linux, as any other.
        CauseCase{"PrinterAsOutput",
                  {"in", "PRN"},
                  "IN.VOC",
                  "PRN.VOC",
                  OnlyWindowsDevices,
                  {Failed, Shown::Failure, "'PRN.VOC' is a device, not a file"}},
        CauseCase{"ParallelPortAsOutput",
                  {"in", "LPT1"},
                  "IN.VOC",
                  "LPT1.VOC",
                  OnlyWindowsDevices,
                  {Failed, Shown::Failure, "'LPT1.VOC' is a device, not a file"}},
        CauseCase{"SerialPortAsOutput",
                  {"in", "COM1"},
                  "IN.VOC",
                  "COM1.VOC",
                  OnlyWindowsDevices,
                  {Failed, Shown::Failure, "'COM1.VOC' is a device, not a file"}},
        CauseCase{"AuxAsOutput",
                  {"in", "AUX"},
                  "IN.VOC",
                  "AUX.VOC",
                  OnlyWindowsDevices,
                  {Failed, Shown::Failure, "'AUX.VOC' is a device, not a file"}},
        CauseCase{"AuxWithAnExtensionAsOutput",
                  {"in", "aux.voc"},
                  "IN.VOC",
                  "AUX.VOC",
                  OnlyWindowsDevices,
                  {Failed, Shown::Failure, "'aux.voc' is a device, not a file"}},
        CauseCase{"ConsoleAsOutput",
                  {"in", "CON"},
                  "IN.VOC",
                  "CON.VOC",
                  OnlyWindowsDevices,
                  {Failed, Shown::Failure, "'CON.VOC' is a device, not a file"}},
        CauseCase{"ConsoleOutputAsOutput",
                  {"in", "CONOUT$"},
                  "IN.VOC",
                  "CONOUT$.VOC",
                  OnlyWindowsDevices,
                  {Failed, Shown::Failure, "'CONOUT$.VOC' is a device, not a file"}},
        CauseCase{"ConsoleInputAsOutput",
                  {"in", "conin$"},
                  "IN.VOC",
                  "CONIN$.VOC",
                  OnlyWindowsDevices,
                  {Failed, Shown::Failure, "'conin$.voc' is a device, not a file"}}),
    [](const auto &info) { return info.param.name; });

} // namespace
} // namespace tarnwick

// The README run as a user types it: from the top in a fresh clone (build, install, a
// loop, the folder recipes), and its answers to what users asked: converting a folder of
// sounds, and what a failure says and what to do about it.
#include "support/process.h"
#include "support/readme.h"
#include "support/system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace tarnwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class Readme : public ::testing::Test {
  protected:
    TemporaryDirectory directory;

    // Runs a command line in bash in the test's directory, with this build's tarnwick on
    // the PATH, as an installed one would be.
    RunResult typed(const std::string &line) {
        const char *path = std::getenv("PATH");
        return runProgram({"env",
                           "PATH=" + tarnwickBinary().parent_path().string() + ":" +
                               (path ? path : "/usr/bin:/bin"),
                           "bash", "-c", line},
                          directory.path());
    }
};

// A code block as one script.
std::string script(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// Makes the sounds the folder recipes take: VOCs with make_voc in `sounds`, 16-bit stereo
// WAVs with sox in `wavs`, each name in `names` with .voc and .wav.
void makeFolders(const fs::path &directory, const std::vector<std::string> &names) {
    fs::create_directories(directory / "sounds");
    fs::create_directories(directory / "wavs");
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "sounds/" + names[i] + ".voc",
                              std::to_string(100 * (i + 1))},
                             directory)
                      .status,
                  0);
        ASSERT_EQ(runProgram({"sox", "-n", "-r", "22050", "-b", "16", "-c", "2",
                              "wavs/" + names[i] + ".wav", "synth", "0.2", "sine",
                              std::to_string(220 * (i + 1))},
                             directory)
                      .status,
                  0);
    }
}

// What the recipes made: in `loops`, a loop of each sound in `from`, of the same name.
void expectLoopsOf(const fs::path &directory, const std::string &from,
                   const std::vector<std::string> &names) {
    std::vector<std::string> expected;
    for (const std::string &name : names)
        expected.push_back(name + ".voc");
    EXPECT_EQ(entries(directory / "loops"), expected);
    for (const std::string &name : expected) {
        const std::string sound = readFile(directory / from / name);
        const std::string loop = readFile(directory / "loops" / name);
        // The header, the repeat's start, the sound's blocks without their terminator,
        // the repeat's end and a terminator: ten bytes more.
        EXPECT_EQ(loop.size(), sound.size() + 10) << name;
        EXPECT_EQ(loop.substr(0, 26), sound.substr(0, 26)) << name;
    }
}

// The folder recipes, VOCs and WAVs, make the folders they write to.
TEST_F(Readme, TheFolderRecipesConvertEachSound) {
    if (!haveProgram("sox")) GTEST_SKIP() << "needs sox";
    const std::vector<std::vector<std::string>> recipes =
        readmeBlocks("Converting a folder of sounds");
    ASSERT_EQ(recipes.size(), 2u) << "the README's section holds the VOC and the WAV recipe";
    ASSERT_EQ(recipes[0].front(), "mkdir -p loops");
    ASSERT_TRUE(recipes[1].front().starts_with("mkdir -p ")) << recipes[1].front();
    const std::vector<std::string> names = {"fire", "steam drip", "wind"};
    makeFolders(directory.path(), names);
    const RunResult vocs = typed(script(recipes[0]));
    EXPECT_EQ(vocs.status, 0) << vocs.output;
    expectLoopsOf(directory.path(), "sounds", names);
    fs::remove_all(directory / "loops");
    const RunResult wavs = typed(script(recipes[1]));
    EXPECT_EQ(wavs.status, 0) << wavs.output;
    expectLoopsOf(directory.path(), "voc", names);
    // sox made each what the game plays: 8-bit unsigned mono.
    const RunResult kind = typed("for o in -c -b -e; do soxi $o voc/*.voc; done | sort -u");
    EXPECT_EQ(kind.output, "1\n8\nUnsigned Integer PCM\n");
}

// The exit-status table is what the program returns: each row's examples, typed, end with
// its status, and a run ended by each signal the table gives a number for ends with that
// number, which is 128 and the signal's.
TEST_F(Readme, TheExitStatusTableIsWhatTheProgramReturns) {
    ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "fire.voc", "100"}, directory.path()).status, 0);
    ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "long.voc", "2000000"}, directory.path()).status, 0);
    const std::map<std::string, int> signals = {
        {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGQUIT", SIGQUIT}, {"SIGTERM", SIGTERM}};
    std::istringstream lines(readmeSection("Exit status"));
    std::set<std::string> statuses;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("| ") || line.starts_with("| status ")) continue;
        const std::size_t meaning = line.find(" | ");
        const std::size_t examples = line.rfind(" | ");
        ASSERT_NE(meaning, examples) << "a row without its examples: " << line;
        const std::string status = line.substr(2, meaning - 2);
        statuses.insert(status);
        const std::string text = line.substr(meaning + 3, examples - meaning - 3);
        const std::string shown = line.substr(examples + 3);
        if (status == "128 + n") {
            const std::regex numbered("(SIG[A-Z]+) (\\([^)]*\\) )?([0-9]+)");
            for (std::sregex_iterator at(text.begin(), text.end(), numbered), end; at != end;
                 ++at) {
                const std::string name = (*at)[1];
                const int number = std::stoi((*at)[3]);
                SCOPED_TRACE(name);
                ASSERT_TRUE(signals.contains(name)) << "a signal the test does not know";
                EXPECT_EQ(number, 128 + signals.at(name));
                // Held in a write of its text to a pipe that takes no more.
                BackgroundProcess run({tarnwickBinary().string(), "long.voc", "out.voc"},
                                      directory.path(), StandardOutputTo{.pipe = true});
                ASSERT_TRUE(waitUntil([&] { return writingStandardOutput(run.pid()); }, Patience));
                run.signal(signals.at(name));
                EXPECT_EQ(run.waitForExit(Patience), number);
            }
            continue;
        }
        const std::regex example("`([^`]*)`");
        bool ran = false;
        for (std::sregex_iterator at(shown.begin(), shown.end(), example), end; at != end; ++at) {
            const std::string command = (*at)[1];
            const RunResult run = typed(command);
            EXPECT_EQ(std::to_string(run.status), status) << command << "\n" << run.errors;
            ran = true;
        }
        EXPECT_TRUE(ran) << "a row without an example to run: " << line;
    }
    EXPECT_EQ(statuses, (std::set<std::string>{"0", "1", "2", "128 + n"}));
}

// The section's example is what the program says in a folder the user may not write to.
TEST_F(Readme, TheFailureExampleIsWhatTheProgramSays) {
    const std::vector<std::string> example = readmeCommands("When a run fails");
    ASSERT_GE(example.size(), 3u);
    ASSERT_TRUE(example.front().starts_with("$ tarnwick ")) << example.front();
    const std::string line = example.front().substr(2);
    ASSERT_EQ(line, "tarnwick fire.voc loops/fire");
    ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "fire.voc", "100"}, directory.path()).status, 0);
    fs::create_directory(directory / "loops");
    fs::permissions(directory / "loops", fs::perms::owner_read | fs::perms::owner_exec |
                                             fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(directory.path(), fs::perms::all);
    fs::permissions(directory / "fire.voc", fs::perms::all);
    std::string command = line;
    if (::geteuid() == 0) {
        if (!canSwitchToNobody()) GTEST_SKIP() << "cannot run as the user nobody (needs setpriv)";
        command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + line;
    }
    const RunResult run = typed(command);
    fs::permissions(directory / "loops", fs::perms::owner_all);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with(example[example.size() - 3] + "\r\n\r\n")) << run.output;
    EXPECT_EQ(example[example.size() - 2], "");
    EXPECT_EQ(run.errors, example.back() + "\n");
}

// Its advice for ffmpeg's files of version 1.20: sox writes them anew as version 1.10.
TEST_F(Readme, SoxWritesAFileOfFfmpegAnewAsOneThatConverts) {
    if (!haveProgram("ffmpeg") || !haveProgram("sox")) GTEST_SKIP() << "needs ffmpeg and sox";
    const std::string advice = "sox fire.voc fire-1.10.voc";
    const std::string section = readmeSection("When a run fails");
    const std::size_t row = section.find("is a VOC file of version 1.20, not 1.10` |");
    ASSERT_NE(row, std::string::npos);
    const std::string answer = "| as ffmpeg writes them: let sox write it anew (`" + advice + "`)";
    ASSERT_EQ(section.substr(section.find('|', row + 1), answer.size()), answer);
    ASSERT_EQ(
        typed("ffmpeg -v error -f lavfi -i sine=f=440:d=0.2:r=11025 -c:a pcm_u8 fire.voc").status,
        0);
    const RunResult refused = typed("tarnwick fire.voc loop.voc");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("is a VOC file of version 1.20, not 1.10"), std::string::npos)
        << refused.errors;
    ASSERT_EQ(typed(advice).status, 0);
    EXPECT_EQ(typed("tarnwick fire-1.10.voc loop.voc").status, 0);
}

// A new modder's first hour: a fresh clone of the committed project, the README followed
// from the top as written, in a login shell of a home of its own (its dot files as a new
// user's: /etc/skel's), the program found on the PATH only where the install step put it.
TEST(FreshClone, TheReadmeFollowedFromTheTopWorksAsWritten) {
    const fs::path source = fs::path(TARNWICK_TEST_DATA).parent_path();
    for (const char *tool : {"git", "cmake", "ninja", "sox"})
        if (!haveProgram(tool)) GTEST_SKIP() << "needs " << tool;
    const RunResult checkout =
        runProgram({"git", "-C", source.string(), "rev-parse", "HEAD"}, source);
    if (checkout.status != 0)
        GTEST_SKIP() << "git finds no checkout to clone in " << source << ": " << checkout.errors;
    TemporaryDirectory home;
    if (fs::exists("/etc/skel/.profile")) {
        fs::copy("/etc/skel", home.path(), fs::copy_options::recursive);
    } else {
        // What the README asks for where no .profile puts ~/.local/bin on the PATH.
        writeFile(home / ".profile", "export PATH=\"$HOME/.local/bin:$PATH\"\n");
    }
    const fs::path clone = home / "tarnwick";
    ASSERT_EQ(
        runProgram({"git", "clone", "-q", source.string(), clone.string()}, home.path()).status, 0);
    const fs::path readme = clone / "README.md";
    // Each line in a new login shell, as typed after logging in; the machine has no sound
    // card, so sox's play plays to ALSA's null device.
    const char *temporary = std::getenv("TMPDIR");
    auto typed = [&](const std::string &line, const fs::path &where) {
        SCOPED_TRACE(line);
        const RunResult run = runProgram(
            {"env", "-i", "HOME=" + home.path().string(), "LANG=C.UTF-8", "AUDIODEV=null",
             std::string("TMPDIR=") + (temporary ? temporary : "/tmp"), "bash", "-l", "-c", line},
            where);
        EXPECT_EQ(run.status, 0) << run.output;
        return run;
    };

    const std::vector<std::string> build = readmeCommands("Build and run", readme);
    ASSERT_EQ(build.size(), 1u);
    typed(build[0], clone);
    EXPECT_EQ(fs::file_size(clone / "tone-loop.voc"),
              fs::file_size(clone / "samples/tone.voc") + 10);

    const std::vector<std::string> install = readmeCommands("Install", readme);
    ASSERT_EQ(install, (std::vector<std::string>{"cmake --install build/release --prefix ~/.local",
                                                 "command -v tarnwick"}));
    typed(install[0], clone);
    EXPECT_EQ(typed(install[1], home.path()).output,
              (home / ".local/bin/tarnwick").string() + "\n");

    const fs::path work = home / "sounds-for-a-level";
    fs::create_directory(work);
    ASSERT_EQ(runProgram({"sox", "-n", "-r", "22050", "-b", "16", "mysound.wav", "synth", "0.3",
                          "sine", "440"},
                         work)
                  .status,
              0);
    for (const std::string &line : readmeCommands("Making a looping sound for the game", readme))
        typed(line, work);
    EXPECT_EQ(fs::file_size(work / "myloop.voc"), fs::file_size(work / "mysound.voc") + 10);

    const std::vector<std::string> names = {"door", "lift hum"};
    makeFolders(work, names);
    const std::vector<std::vector<std::string>> recipes =
        readmeBlocks("Converting a folder of sounds", readme);
    ASSERT_EQ(recipes.size(), 2u);
    typed(script(recipes[0]), work);
    expectLoopsOf(work, "sounds", names);
    fs::remove_all(work / "loops");
    typed(script(recipes[1]), work);
    expectLoopsOf(work, "voc", names);

    // The run command's output is ignored, the build folder too: nothing is left to commit.
    EXPECT_EQ(
        runProgram({"git", "status", "--porcelain", "--ignore-submodules=none"}, clone).output, "");
}

} // namespace
} // namespace tarnwick

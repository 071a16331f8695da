// What a signal's handler undoes of an unfinished output: its state follows the output from
// the file beside's making to its place, and what the handler runs calls only what POSIX
// names safe in a signal handler.
#include "platform/files.h"
#include "platform/posix/undo.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace testing;
namespace undo = platform::posix::undo;

TEST(Undo, ItsStateFollowsAPendingOutputFromTheFileBesideToItsPlace) {
    TemporaryDirectory directory;
    const std::string output = (directory / "loop.voc").string();
    {
        platform::OutputTarget target = platform::OutputTarget::find(output);
        ASSERT_EQ(target.kind(), platform::OutputTarget::Kind::Absent);
        Result<platform::PendingOutput> pending = platform::PendingOutput::beside(target);
        ASSERT_TRUE(pending);
        EXPECT_EQ(undo::state().kind, undo::Remove);
        const std::vector<std::string> made = entries(directory.path());
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0], undo::state().made.name);
        EXPECT_TRUE(made[0].starts_with("loop.voc.tarnwick-")) << made[0];
        // Given up: the file beside goes, and nothing is left to undo.
    }
    EXPECT_EQ(undo::state().kind, undo::Nothing);
    EXPECT_TRUE(entries(directory.path()).empty());

    platform::OutputTarget target = platform::OutputTarget::find(output);
    Result<platform::PendingOutput> pending = platform::PendingOutput::beside(target);
    ASSERT_TRUE(pending);
    EXPECT_EQ(undo::state().kind, undo::Remove);
    ASSERT_TRUE(pending->finish());
    EXPECT_EQ(undo::state().kind, undo::Nothing);
    EXPECT_EQ(entries(directory.path()), std::vector<std::string>{"loop.voc"});

    // An existing empty output, written in place: emptied again unless finished.
    platform::OutputTarget existing = platform::OutputTarget::find(output);
    ASSERT_EQ(existing.kind(), platform::OutputTarget::Kind::Regular);
    Result<platform::PendingOutput> inPlace = platform::PendingOutput::inPlace(existing.takeFile());
    ASSERT_TRUE(inPlace);
    EXPECT_EQ(undo::state().kind, undo::Empty);
    ASSERT_TRUE(inPlace->finish());
    EXPECT_EQ(undo::state().kind, undo::Nothing);
}

// The names POSIX gives as safe in a signal handler, as the Linux man-pages list them
// (signal-safety(7), Debian's manpages package): each row of its table starts with one.
std::set<std::string> signalSafeFunctions() {
    const RunResult page = runShell("zcat /usr/share/man/man7/signal-safety.7.gz");
    std::set<std::string> names;
    std::istringstream lines(page.output);
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".TS")) inTable = true;
        if (line.starts_with(".TE")) inTable = false;
        if (!inTable || !line.starts_with("\\fB")) continue;
        const std::size_t end = line.find("\\fP");
        if (end != std::string::npos) names.insert(line.substr(3, end - 3));
    }
    return names;
}

// A symbol's words, one a line.
std::vector<std::string> symbols(const std::string &command) {
    const RunResult listed = runShell(command);
    EXPECT_EQ(listed.status, 0) << command << "\n" << listed.output;
    std::vector<std::string> names;
    std::istringstream words(listed.output);
    for (std::string word; words >> word;) {
        if (word != "U") names.push_back(word);
    }
    return names;
}

// The C library's names for what its headers call by the POSIX name: the large-file forms
// (fstat64 for fstat) and the checked ones of fortified builds (__read_chk for read).
std::string posixName(std::string name) {
    if (name.starts_with("__") && name.ends_with("_chk")) name = name.substr(2, name.size() - 6);
    if (name.ends_with("64")) name.resize(name.size() - 2);
    return name;
}

TEST(Undo, WhatTheHandlersRunCallsOnlyWhatPosixNamesSafeInASignalHandler) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's build calls its runtime from every function";
#endif
    if (!fs::exists("/usr/share/man/man7/signal-safety.7.gz")) {
        GTEST_SKIP() << "needs signal-safety(7), Debian's manpages package";
    }
    if (!haveProgram("nm")) GTEST_SKIP() << "needs nm (binutils)";
    const std::set<std::string> safe = signalSafeFunctions();
    ASSERT_GT(safe.size(), 100u) << "signal-safety(7)'s table was not read";
    ASSERT_TRUE(safe.contains("unlinkat") && safe.contains("fdatasync"));
    // Not calls of the program's: errno's place (glibc, macOS), the stack protector's end
    // of a smashed stack, and the personality routine that C++'s unwinding tables name.
    const std::set<std::string> runtime = {"__errno_location", "__error", "__stack_chk_fail",
                                           "__gxx_personality_v0"};
    std::vector<std::string> objects;
    std::istringstream list(TARNWICK_SIGNAL_SAFE_OBJECTS);
    for (std::string object; std::getline(list, object, '|');)
        objects.push_back(object);
    ASSERT_FALSE(objects.empty());
    std::string all;
    for (const std::string &object : objects)
        all += " '" + object + "'";
    // What the objects call among themselves is theirs: only what they take from elsewhere
    // counts.
    const std::vector<std::string> defined = symbols("nm --defined-only -j" + all);
    const std::set<std::string> own(defined.begin(), defined.end());
    std::vector<std::string> unsafe;
    for (const std::string &object : objects) {
        for (const std::string &name : symbols("nm -u -j '" + object + "'")) {
            if (own.contains(name) || runtime.contains(name) || safe.contains(posixName(name)))
                continue;
            unsafe.push_back(fs::path(object).filename().string() + ": " + name);
        }
    }
    EXPECT_TRUE(unsafe.empty()) << ::testing::PrintToString(unsafe);
}

} // namespace
} // namespace tarnwick

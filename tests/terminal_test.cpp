// The real binary in a real terminal emulator (tmux, 80x25): what the screen shows.
#include "support/messages.h"
#include "support/process.h"
#include "support/terminal_model.h"
#include "support/tmux.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace tarnwick {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
    }
    TemporaryDirectory directory;

    std::string tarnwick(const std::string &arguments) const {
        std::string command = tarnwickBinary().string();
        command.insert(0, 1, '\'');
        return command.append("' ").append(arguments);
    }
};

// Plays tmux's capture with escapes into the model, to read each cell's colours.
TerminalModel colouredScreen(const TmuxPane &pane) {
    std::string captured = pane.capture(true);
    std::string bytes;
    for (char c : captured) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    TerminalModel model(80, 26);
    model.play(bytes);
    return model;
}

TEST_F(Terminal, UsageScreenIsLightGreyOnBlackAndTheCursorComesBack) {
    TmuxPane pane(tarnwick(""), directory.path());
    ASSERT_EQ(pane.waitForExit(Patience), 0);
    std::vector<std::string> screen = screenRows(pane.capture());
    const std::vector<std::string> expected = {
        "",
        "TARNWICK converts regular VOC files to repeating VOCs for Dark Forces(TM)",
        "Version " TARNWICK_VERSION
        ", by the TARNWICK developers (tarnwick@example.org). Freeware.",
        "",
        "Usage:",
        "",
        "TARNWICK inputfile outputfile",
        "",
        "Extensions (.VOC) may be omitted.",
        "If the output file already exists, it will be overwritten.",
        "",
    };
    ASSERT_GE(screen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 11), expected);
    EXPECT_TRUE(pane.cursorVisible());
    EXPECT_EQ(pane.cursorRow(), 12);
    EXPECT_EQ(pane.cursorColumn(), 1);

    TerminalModel model = colouredScreen(pane);
    for (int row : {1, 2, 4, 9}) {
        for (int column = 1;
             column <= static_cast<int>(expected[static_cast<std::size_t>(row)].size()); ++column) {
            ASSERT_EQ(model.colours(row, column), "37;40") << "row " << row << " column " << column;
        }
    }
}

TEST_F(Terminal, ComplaintEndsWithoutAnEmptyLine) {
    TmuxPane pane(tarnwick("-h"), directory.path());
    ASSERT_EQ(pane.waitForExit(Patience), 2);
    std::vector<std::string> screen = screenRows(pane.capture());
    EXPECT_EQ(screen[4], "You have to specify two filenames!");
    EXPECT_EQ(screen[5], "For example: TARNWICK regular.voc repeat.voc");
    // Then, once the terminal is given back, how to call the program, on standard error.
    EXPECT_EQ(screen[6], "tarnwick: for the usage text, run tarnwick -?") << pane.capture();
    EXPECT_EQ(pane.cursorRow(), 8);
    EXPECT_TRUE(pane.cursorVisible());
}

TEST_F(Terminal, FinishedConversionShowsDoneOnTheProgressRow) {
    ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "tone.voc", "5000"}, directory.path()).status, 0);
    writeFile(directory / "loop.voc", "old content");
    TmuxPane pane(tarnwick("tone.voc loop.voc"), directory.path());
    ASSERT_EQ(pane.waitForExit(Patience), 0);
    std::vector<std::string> screen = screenRows(pane.capture());
    ASSERT_GE(screen.size(), 12u);
    EXPECT_EQ(screen[4], "Input file:  TONE.VOC");
    EXPECT_EQ(screen[5], "Output file: LOOP.VOC");
    EXPECT_EQ(screen[7], "The output file already exists; it will be overwritten");
    EXPECT_EQ(screen[9], ProgressDone);
    EXPECT_EQ(screen[10], Success);
    EXPECT_EQ(pane.cursorRow(), 13);
    EXPECT_TRUE(pane.cursorVisible());
}

TEST_F(Terminal, FailedConversionReportsOnTheProgressRow) {
    writeFile(directory / "bad.voc", std::string(300, 'x'));
    TmuxPane pane(tarnwick("bad.voc out.voc"), directory.path());
    ASSERT_EQ(pane.waitForExit(Patience), 1);
    std::vector<std::string> screen = screenRows(pane.capture());
    EXPECT_EQ(screen[7], ProgressLabel + "Invalid file or file does not exist");
    // Why, on standard error, once the terminal is the shell's again: below the run's rows.
    ASSERT_GE(screen.size(), 10u);
    EXPECT_EQ(screen[9], "tarnwick: 'bad.voc' has no VOC header in its first 201 bytes")
        << pane.capture();
    EXPECT_EQ(pane.cursorRow(), 11);
    EXPECT_TRUE(pane.cursorVisible());
}

// The terminal itself as the output, through a link to it: no sound is written over the
// screen, and standard error says why.
TEST_F(Terminal, TheTerminalAsTheOutputIsRefused) {
    writeFile(directory / "in.voc", std::string(300, 'x'));
    fs::create_symlink("/dev/tty", directory / "screen.voc");
    TmuxPane pane(tarnwick("in.voc screen.voc"), directory.path());
    ASSERT_EQ(pane.waitForExit(Patience), 1);
    const std::vector<std::string> screen = screenRows(pane.capture());
    ASSERT_GE(screen.size(), 10u) << pane.capture();
    EXPECT_EQ(screen[7], "Invalid file or file does not exist") << pane.capture();
    EXPECT_EQ(screen[9], "tarnwick: 'screen.voc' is a terminal, not a file") << pane.capture();
}

// --- The last row is kept free ------------------------------------------------------

struct StartCase {
    const char *name;
    std::vector<std::string> typedBefore; // command lines typed at the prompt first
    std::string conversion;               // the command line that runs the program
    int firstOutputRow;                   // 0-based; -1: right below the command line
};

// Runs a conversion in an interactive shell in a pane of the given size, from where the
// cases put the cursor, and checks that the last row stays blank all along, that the
// output begins where the console's rules say, and that afterwards the whole pane scrolls
// again.
void expectTheLastRowKeptFree(const fs::path &directory, int width, int height) {
    writeSparseVoc(directory / "long.voc", std::uint64_t{1} << 30);
    if (!fs::is_symlink(directory / "tarnwick"))
        fs::create_symlink(tarnwickBinary(), directory / "tarnwick");
    // A sparse file's zeros are no sound the game plays: its warning goes elsewhere.
    const std::string conversion = "./tarnwick long.voc /dev/./null 2> /dev/null";
    const StartCase cases[] = {
        {"OnTheLastRow", {"seq 1 60"}, conversion, -1},
        {"MidScreen", {"clear; printf 'a\\nb\\nc\\n'"}, conversion, 4},
        {"OnTheFirstRow", {}, "clear; " + conversion, 0},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(width) + "x" +
                     std::to_string(height));
        TmuxPane pane(TmuxPane::InteractiveShell{}, directory, width, height);
        for (const std::string &line : c.typedBefore)
            pane.typeLine(line);
        pane.typeLine(c.conversion);
        // From the progress row's first showing to the end, the last row is blank. (Before
        // the program starts, the shell's command line may stand there.)
        std::string screen, firstProgress;
        for (auto deadline = std::chrono::steady_clock::now() + Patience;
             std::chrono::steady_clock::now() < deadline;) {
            screen = pane.capture();
            if (firstProgress.empty() && screen.find("Progress") != std::string::npos) {
                firstProgress = screen;
            }
            if (!firstProgress.empty()) {
                ASSERT_EQ(screenRows(screen).size(), static_cast<std::size_t>(height)) << screen;
                ASSERT_EQ(screenRows(screen).back(), "") << screen;
            }
            if (screen.find(Success) != std::string::npos) break;
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(pane.waitForText(Success + "\n\n$", Patience)) << pane.capture();
        EXPECT_EQ(screenRows(pane.capture()).back(), "");
        // The prompt right below the last row written.
        if (c.firstOutputRow < 0) {
            EXPECT_EQ(pane.cursorRow(), height - 1);
        }
        // Where the output begins: the banner's empty line, then the title. In 10 rows the
        // banner has scrolled away by the time the progress row shows, so only the last
        // row is checked there.
        const std::vector<std::string> shown = screenRows(firstProgress);
        std::size_t title = 0;
        while (title < shown.size() && !shown[title].starts_with("TARNWICK converts"))
            ++title;
        if (height >= 25) {
            ASSERT_LT(title, shown.size()) << firstProgress;
            ASSERT_GE(title, 1u);
            EXPECT_EQ(shown[title - 1], "");
            if (c.firstOutputRow >= 0) {
                EXPECT_EQ(title - 1, static_cast<std::size_t>(c.firstOutputRow)) << firstProgress;
            } else {
                ASSERT_GE(title, 2u);
                EXPECT_TRUE(shown[title - 2].ends_with("null")) << firstProgress;
            }
        }
        // The whole pane scrolls again.
        pane.typeLine("seq 1 40");
        ASSERT_TRUE(pane.waitForText("40\n$", Patience)) << pane.capture();
        EXPECT_EQ(screenRows(pane.capture())[static_cast<std::size_t>(height - 2)], "40");
        EXPECT_EQ(pane.cursorRow(), height);
    }
}

TEST_F(Terminal, TheLastRowStaysFree) {
    const struct {
        int width;
        int rows;
    } windows[] = {{80, 25}, {40, 10}};
    for (const auto &window : windows) {
        SCOPED_TRACE(std::to_string(window.width) + "x" + std::to_string(window.rows));
        expectTheLastRowKeptFree(directory.path(), window.width, window.rows);
    }
}

// --- The count on the screen is never stale ------------------------------------------

// A disk that stops taking data in the middle of a conversion: stall_writes holds the copy's
// write to the output once it would take the output past `stopAt` bytes, until release().
class SlowDisk {
  public:
    SlowDisk(const fs::path &directory, std::size_t stopAt)
        : release_(directory / ".release"), stopAt_(stopAt) {}
    // The command line that runs tarnwick, converting in.voc into out.voc on this disk.
    std::vector<std::string> command() const {
        return {STALL_WRITES_BINARY,
                std::to_string(stopAt_),
                "out.voc.tarnwick-",
                release_.string(),
                tarnwickBinary().string(),
                "in.voc",
                "out.voc"};
    }
    std::string commandLine() const {
        std::string line;
        for (const std::string &word : command())
            line += "'" + word + "' ";
        return line;
    }
    // Waits until the copy is held and what `shown` gives (the screen, the text received)
    // holds `text`: the program's other thread shows the count while the copy waits.
    bool waitUntilHeldShowing(const std::function<std::string()> &shown,
                              const std::string &text) const {
        return waitUntil([&] { return fs::exists(release_.string() + ".held"); }, Patience) &&
               waitUntil([&] { return shown().find(text) != std::string::npos; }, Patience);
    }
    void release() const { writeFile(release_, ""); }

  private:
    fs::path release_;
    std::size_t stopAt_;
};

// The program copies the body in blocks of 256 KiB, the first 32 bytes (header and repeat
// start) short of that. With the disk stopped in the middle of the eleventh block, the
// program waits inside that block, so the latest update is the last multiple of 27 in the
// first ten.
constexpr std::size_t Block = 256 << 10;
constexpr std::size_t StopAt = 10 * Block + Block / 2;
constexpr std::uint64_t BodyBeforeTheWait = 10 * Block - 32;
const std::string LatestCount = std::to_string(BodyBeforeTheWait / ProgressStep * ProgressStep);

TEST_F(Terminal, WhileTheCopyWaitsTheScreenShowsTheLatestCount) {
    writeFile(directory / "in.voc", vocWithBody(4 << 20));
    SlowDisk disk(directory.path(), StopAt);
    TmuxPane pane(disk.commandLine(), directory.path());
    EXPECT_TRUE(disk.waitUntilHeldShowing([&] { return pane.capture(); },
                                          ProgressLabel + "  " + LatestCount + " " + BytesWritten))
        << pane.capture();
    disk.release();
    EXPECT_EQ(pane.waitForExit(Patience), 0);
}

TEST_F(Terminal, ThroughAPipeTheProgressArrivesAsItIsMade) {
    writeFile(directory / "in.voc", vocWithBody(4 << 20));
    SlowDisk disk(directory.path(), StopAt);
    BackgroundProcess run(disk.command(), directory.path(), StandardOutputTo{.pipe = true});
    const int messages = run.output();
    std::string received;
    std::atomic<bool> ended{false};
    std::mutex guard;
    std::thread messageReader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(messages, buffer, sizeof buffer)) > 0;) {
            std::lock_guard lock(guard);
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ended = true;
    });
    EXPECT_TRUE(disk.waitUntilHeldShowing(
        [&] {
            std::lock_guard lock(guard);
            return received;
        },
        " " + LatestCount + " " + BytesWritten));
    {
        std::lock_guard lock(guard);
        EXPECT_TRUE(received.ends_with(BytesWritten))
            << received.substr(received.size() - std::min<std::size_t>(received.size(), 100));
        const std::size_t last = received.rfind(" " + LatestCount + " ");
        EXPECT_NE(last, std::string::npos);
        EXPECT_EQ(received.find(BytesWritten, last), received.size() - 13);
    }
    disk.release();
    messageReader.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(run.waitForExit(Patience), 0);
}

TEST_F(Terminal, TheLastCountIsShownAsSoonAsItIsMade) {
    // The count stops at 2^24 bytes: the rest of this gigabyte copies without updates.
    writeSparseVoc(directory / "long.voc", std::uint64_t{1} << 30);
    TmuxPane pane(tarnwick("long.voc /dev/./null"), directory.path());
    std::string screen;
    for (auto deadline = std::chrono::steady_clock::now() + Patience;
         std::chrono::steady_clock::now() < deadline;) {
        screen = pane.capture();
        if (screen.find("1.677721E+07 " + BytesWritten) != std::string::npos) break;
        ASSERT_EQ(screen.find("Done"), std::string::npos) << "the last count was never shown";
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_NE(screen.find(ProgressLabel + "  1.677721E+07 " + BytesWritten), std::string::npos)
        << screen;
    EXPECT_EQ(pane.waitForExit(Patience), 0);
}

} // namespace
} // namespace tarnwick

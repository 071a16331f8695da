// The real binary converting real files: output bytes, messages and exit status, compared
// with the conversion worked through byte by byte; and what happens to existing files.
#include "support/messages.h"
#include "support/process.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

struct LayoutCase {
    const char *name;
    std::function<std::string()> input;
    bool converts;
    // The last count shown, where the case is about it: a pin of its own, apart from the
    // byte-by-byte conversion.
    const char *lastCount = nullptr;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// Every case: the output file and standard output are exactly what the byte-by-byte
// conversion gives, and the exit status says whether it worked.
TEST_P(Layout, MatchesTheByteByByteConversion) {
    const LayoutCase &c = GetParam();
    TemporaryDirectory directory;
    const std::string input = c.input();
    writeFile(directory / "in.voc", input);

    RunResult run = runTarnwick({"in.voc", "out.voc"}, directory.path());
    ReferenceConversion reference = referenceConversion(input);

    ASSERT_EQ(reference.succeeded, c.converts) << "the case itself is wrong";
    EXPECT_EQ(run.status, c.converts ? 0 : 1);
    EXPECT_EQ(run.output, banner() + echo("IN.VOC", "OUT.VOC") + reference.messages);
    if (c.converts) {
        const std::string output = readFile(directory / "out.voc");
        EXPECT_EQ(output.size(), reference.output.size());
        EXPECT_TRUE(output == reference.output) << "output file differs";
        EXPECT_EQ(output.size(), input.size() + (input.back() == '\0' ? 10 : 11));
        EXPECT_EQ(output.substr(output.size() - 5), std::string("\x07\0\0\0\0", 5));
    }
    if (c.lastCount) {
        const std::size_t last = run.output.rfind(" " + BytesWritten);
        ASSERT_NE(last, std::string::npos);
        EXPECT_TRUE(run.output.substr(0, last).ends_with(c.lastCount))
            << run.output.substr(last - 40);
    }
    // A failed run leaves no output behind, and no file of its own either.
    const std::vector<std::string> left = c.converts ? std::vector<std::string>{"in.voc", "out.voc"}
                                                     : std::vector<std::string>{"in.voc"};
    EXPECT_EQ(entries(directory.path()), left);
    EXPECT_EQ(readFile(directory / "in.voc"), input) << "the input was changed";
}

// A VOC file whose version bytes are those of another format version.
std::string withVersion(std::string voc, std::string_view versionAndCheck) {
    return voc.replace(22, 4, versionAndCheck);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Layout,
    ::testing::Values(
        LayoutCase{"MarkerOnTheByteBeforeTheLast", [] { return vocWithBody(0); }, true},
        LayoutCase{"BodyOfOneByte", [] { return vocWithBody(1); }, true},
        LayoutCase{"BodyOf26ShowsNoCount", [] { return vocWithBody(26); }, true},
        LayoutCase{"BodyOf27ShowsOneCount", [] { return vocWithBody(27); }, true},
        LayoutCase{"BodyOf60ShowsTwoCounts", [] { return vocWithBody(60); }, true},
        LayoutCase{"BodyOf108BreaksTheStreamLine", [] { return vocWithBody(108); }, true},
        LayoutCase{"BodyOverSeveralBlocks", [] { return vocWithBody(3 * (1 << 20) + 12345); },
                   true},
        LayoutCase{"CountsInExponentForm", [] { return vocWithBody(10'000'200); }, true},
        // The count stops at 2^24 = 16,777,216, and the last multiple of 27 below it is
        // 16,777,206.
        LayoutCase{"CountStopsAt2To24", [] { return vocWithBody((1 << 24) + 1000); }, true,
                   " 1.677721E+07"},
        LayoutCase{"MarkerEndingAtByte4", [] { return bytesWithMarkerEndingAt(4, 100); }, true},
        LayoutCase{"MarkerEndingAtByte201", [] { return bytesWithMarkerEndingAt(201, 300); }, true},
        LayoutCase{"MarkerEndingAtByte202Fails", [] { return bytesWithMarkerEndingAt(202, 300); },
                   false},
        LayoutCase{
            "FirstMarkerCounts",
            [] { return bytesWithMarkerEndingAt(30, 100).replace(60, 4, "\x0A\x01\x29\x11"); },
            true},
        LayoutCase{"MarkerOnTheLastByteFails", [] { return vocHeader(); }, false},
        LayoutCase{"Version120Fails",
                   [] { return withVersion(vocWithBody(300), "\x14\x01\x1F\x11"); }, false},
        LayoutCase{"FiftyBytesWithoutMarker", [] { return std::string(50, 'x'); }, false},
        LayoutCase{"OneByteWithoutMarker", [] { return std::string("x"); }, false},
        // The last byte is a sample inside the last block: it stays.
        LayoutCase{"WithoutTerminatorKeepsItsLastByte",
                   [] {
                       std::string voc = vocWithBody(61);
                       voc.pop_back();
                       return voc;
                   },
                   true},
        LayoutCase{"OneSampleAfterTheHeaderAndNoTerminator",
                   [] { return vocHeader() + std::string("\x02\x01\x00\x00\x7f", 5); }, true}),
    [](const auto &info) { return info.param.name; });

// --- Existing files -----------------------------------------------------------------------

class Files : public ::testing::Test {
  protected:
    TemporaryDirectory directory;
    const std::string input = vocWithBody(100);
    void SetUp() override { writeFile(directory / "in.voc", input); }
    std::string converted() const { return referenceConversion(input).output; }
    std::string progress() const { return referenceConversion(input).messages; }
};

TEST_F(Files, ExistingOutputIsReplacedAfterTheNotice) {
    writeFile(directory / "out.voc", std::string(5000, 'o'));
    RunResult run = runTarnwick({"in.voc", "out.voc"}, directory.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, banner() + echo("IN.VOC", "OUT.VOC") + Notice + progress());
    EXPECT_EQ(readFile(directory / "out.voc"), converted());
}

TEST_F(Files, OutputThatIsTheInputUnderAnyNameLeavesItUnchanged) {
    fs::create_hard_link(directory / "in.voc", directory / "hard.voc");
    fs::create_symlink("in.voc", directory / "soft.voc");
    for (const char *output : {"in.voc", "./in.voc", "hard.voc", "soft.voc"}) {
        RunResult run = runTarnwick({"in.voc", output}, directory.path());
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_TRUE(run.output.ends_with(Notice + Failure)) << output;
        EXPECT_EQ(readFile(directory / "in.voc"), input) << output;
        EXPECT_TRUE(fs::exists(directory / output)) << output;
    }
}

TEST_F(Files, MissingInputCreatesNoFile) {
    fs::remove(directory / "in.voc");
    RunResult run = runTarnwick({"nothere", "out"}, directory.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, banner() + echo("NOTHERE.VOC", "OUT.VOC") + Failure);
    EXPECT_TRUE(fs::is_empty(directory.path()));
}

TEST_F(Files, EmptyInputFailsAndStays) {
    writeFile(directory / "empty.voc", "");
    RunResult run = runTarnwick({"empty.voc", "out.voc"}, directory.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, banner() + echo("EMPTY.VOC", "OUT.VOC") + Failure);
    EXPECT_TRUE(fs::exists(directory / "empty.voc"));
    EXPECT_EQ(fs::file_size(directory / "empty.voc"), 0u);
    EXPECT_FALSE(fs::exists(directory / "out.voc"));
}

// As cp writes through a link: the link stays, and its target (in another directory here)
// holds the conversion, written beside the target and put in its place.
TEST_F(Files, ASymbolicLinkAsTheOutputStaysALinkAndItsTargetIsConverted) {
    fs::create_directories(directory / "sounds");
    writeFile(directory / "sounds" / "loop.voc", "old loop");
    fs::permissions(directory / "sounds" / "loop.voc",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("sounds/loop.voc", directory / "out.voc");
    fs::create_symlink("out.voc", directory / "chain.voc");
    for (const char *output : {"out.voc", "chain.voc"}) {
        RunResult run = runTarnwick({"in.voc", output}, directory.path());
        EXPECT_EQ(run.status, 0) << output;
        EXPECT_EQ(fs::read_symlink(directory / "out.voc"), "sounds/loop.voc") << output;
        EXPECT_EQ(readFile(directory / "sounds" / "loop.voc"), converted()) << output;
        EXPECT_EQ(fs::status(directory / "sounds" / "loop.voc").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    EXPECT_EQ(entries(directory.path()),
              (std::vector<std::string>{"chain.voc", "in.voc", "out.voc", "sounds"}));
    EXPECT_EQ(entries(directory / "sounds"), std::vector<std::string>{"loop.voc"});
    // A link that leads nowhere is refused, as cp refuses to write through one: nothing
    // is made where it points, nor beside it.
    fs::create_symlink("sounds/new.voc", directory / "dangling.voc");
    RunResult dangling = runTarnwick({"in.voc", "dangling.voc"}, directory.path());
    EXPECT_EQ(dangling.status, 1);
    EXPECT_EQ(dangling.output, banner() + echo("IN.VOC", "DANGLING.VOC") + Failure);
    EXPECT_EQ(entries(directory / "sounds"), std::vector<std::string>{"loop.voc"});
    EXPECT_TRUE(fs::is_symlink(directory / "dangling.voc"));
}

// Names are opened as typed, the default extension in the case of the name's last part; a
// name may hold blanks; an existing empty output is converted into without the notice.
TEST_F(Files, ConvertsUnderTheNamesAsTyped) {
    struct Case {
        const char *name;
        const char *input;                  // where the input is put
        std::vector<std::string> arguments; // as typed
        const char *shownInput, *shownOutput;
        const char *output; // the file that gets the conversion
        bool emptyOutputThere = false;
    } cases[] = {
        {"TheExtensionInTheNamesCase",
         "sound.voc",
         {"sound", "loop"},
         "SOUND.VOC",
         "LOOP.VOC",
         "loop.voc"},
        {"TheExtensionInTheCaseOfTheLastPart",
         "snd/FIRE.VOC",
         {"snd/FIRE", "OUT"},
         "SND/FIRE.VOC",
         "OUT.VOC",
         "OUT.VOC"},
        {"QuotedNamesWithBlanks",
         "my song.voc",
         {"my song.voc", "my loop.voc"},
         "MY SONG.VOC",
         "MY LOOP.VOC",
         "my loop.voc"},
        {"ExistingEmptyOutputGetsNoNotice",
         "in.voc",
         {"in.voc", "out.voc"},
         "IN.VOC",
         "OUT.VOC",
         "out.voc",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        fs::create_directories((folder / c.input).parent_path());
        writeFile(folder / c.input, input);
        if (c.emptyOutputThere) writeFile(folder / c.output, "");
        RunResult run = runTarnwick(c.arguments, folder.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, banner() + echo(c.shownInput, c.shownOutput) + progress());
        EXPECT_EQ(readFile(folder / c.output), converted());
    }
}

TEST_F(Files, FullDeviceFailsAfterTheProgressLabel) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    RunResult run = runTarnwick({"in.voc", "/dev/./full"}, directory.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, banner() + echo("IN.VOC", "/DEV/./FULL") + ProgressLabel + Failure);
    EXPECT_EQ(readFile(directory / "in.voc"), input);
}

TEST_F(Files, NullDeviceIsAUsableOutput) {
    RunResult run = runTarnwick({"in.voc", "/dev/./null"}, directory.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, banner() + echo("IN.VOC", "/DEV/./NULL") + progress());
}

} // namespace
} // namespace tarnwick

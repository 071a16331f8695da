// The command tail: usage requests, the missing second name, and the two file names.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace tarnwick {

void PrintTo(const FileNames &n, std::ostream *out) {
    *out << "{" << n.shownInput << "|" << n.shownOutput << "|" << n.inputPath << "|" << n.outputPath
         << "|" << n.namesGiven << " given" << (n.outputNamedAFolder ? ", a folder}" : "}");
}

namespace {

struct TailCase {
    std::string_view tail;
    CommandOutcome outcome;
};

FileNames names(const char *input, const char *output, const char *inputPath,
                const char *outputPath, std::size_t given = 2) {
    return {input, output, inputPath, outputPath, given};
}

TEST(ParseCommandTail, FollowsTheCommandTailRules) {
    const TailCase cases[] = {
        {"", UsageRequest{}},
        {"    ", UsageRequest{}},
        {"?", UsageRequest{}},
        {"/?", UsageRequest{}},
        {"-?", UsageRequest{}},
        {"  -?", UsageRequest{}},
        {"-?\rx y", UsageRequest{}},
        {"-h", SecondNameMissing{true}},
        {"--help", SecondNameMissing{true}},
        {"/H", SecondNameMissing{true}},
        {"HELP", SecondNameMissing{}},
        {"sound.voc", SecondNameMissing{}},
        {"a.voc\tb.voc", SecondNameMissing{}},
        {"a.voc\r b.voc", SecondNameMissing{}},
        // A name with nothing before its extension names no file: it is opened by none.
        {"? ", names("?.VOC", ".VOC", "?.VOC", "")},
        {"in loops/", names("IN.VOC", "LOOPS/.VOC", "in.voc", "")},
        {"in /", names("IN.VOC", "/.VOC", "in.voc", "")},
        // One the user typed with a period is left alone.
        {"in .voc", names("IN.VOC", ".VOC", "in.voc", ".voc")},
        {"in loops/.x", names("IN.VOC", "LOOPS/.X", "in.voc", "loops/.x")},
        {"sound loop", names("SOUND.VOC", "LOOP.VOC", "sound.voc", "loop.voc")},
        {"SOUND Loop", names("SOUND.VOC", "LOOP.VOC", "SOUND.VOC", "Loop.voc")},
        {"in.raw out", names("IN.RAW", "OUT.VOC", "in.raw", "out.voc")},
        {"..\\snd\\fire x", names("..\\SND\\FIRE", "X.VOC", "..\\snd\\fire", "x.voc")},
        {"../snd/fire x", names("../SND/FIRE", "X.VOC", "../snd/fire", "x.voc")},
        // The case of the name's last part decides the extension's.
        {"snd/FIRE OUT", names("SND/FIRE.VOC", "OUT.VOC", "snd/FIRE.VOC", "OUT.VOC")},
        {"SND/fire x", names("SND/FIRE.VOC", "X.VOC", "SND/fire.voc", "x.voc")},
        {"a.voc  b.voc", names("A.VOC", " B.VOC", "a.voc", " b.voc")},
        // A tail of more names is split all the same, and known to hold more.
        {"a.voc b.voc c.voc", names("A.VOC", "B.VOC C.VOC", "a.voc", "b.voc c.voc", 3)},
        {"a  b c d ", names("A.VOC", " B C D .VOC", "a.voc", " b c d .voc", 4)},
        {"a.voc ", names("A.VOC", ".VOC", "a.voc", "")},
        {"  lead.voc out.voc  ", names("LEAD.VOC", "OUT.VOC  ", "lead.voc", "out.voc  ")},
        {"a.voc b.voc\rrest", names("A.VOC", "B.VOC", "a.voc", "b.voc")},
        {std::string_view("a.voc b\0.voc", 12), names("A.VOC", "B.VOC", "a.voc", "b.voc")},
        {"\xc3\xa4ni.voc x", names("\xc3\xa4NI.VOC", "X.VOC", "\xc3\xa4ni.voc", "x.voc")},
    };
    for (const TailCase &c : cases) {
        EXPECT_EQ(parseCommandTail(c.tail), c.outcome) << '"' << c.tail << '"';
    }
}

TEST(ParseCommandTail, CutsAtNul) {
    EXPECT_EQ(parseCommandTail(std::string_view("a.voc b\0.wav", 12)),
              CommandOutcome(names("A.VOC", "B.VOC", "a.voc", "b.voc")));
}

TEST(ParseArguments, TwoArgumentsAreTheTwoNamesAsGiven) {
    struct Case {
        std::vector<std::string> arguments;
        CommandOutcome outcome;
    } cases[] = {
        {{}, UsageRequest{}},
        {{"?"}, UsageRequest{}},
        {{"   "}, UsageRequest{}},
        // Two arguments are two names, whatever they hold.
        {{" ", " "}, names(" .VOC", " .VOC", " .VOC", " .VOC")},
        {{"", ""}, names(".VOC", ".VOC", "", "")},
        {{"in.voc", "loops/"}, names("IN.VOC", "LOOPS/.VOC", "in.voc", "")},
        // One is the command tail as a script hands it over, split at its first blank.
        {{"sound loop"}, names("SOUND.VOC", "LOOP.VOC", "sound.voc", "loop.voc")},
        {{"-h"}, SecondNameMissing{true}},
        {{"my song.voc", "loop.voc"}, names("MY SONG.VOC", "LOOP.VOC", "my song.voc", "loop.voc")},
        {{"sound", "loop"}, names("SOUND.VOC", "LOOP.VOC", "sound.voc", "loop.voc")},
        {{"? ", "x"}, names("? .VOC", "X.VOC", "? .VOC", "x.voc")},
        {{"a.voc  b.voc"}, names("A.VOC", " B.VOC", "a.voc", " b.voc")},
        // More than two are joined into one command tail, and known to be more.
        {{"a.voc", "b.voc", "c.voc"}, names("A.VOC", "B.VOC C.VOC", "a.voc", "b.voc c.voc", 3)},
        {{"a.voc", "", "c"}, names("A.VOC", " C.VOC", "a.voc", " c.voc", 3)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parseArguments(c.arguments), c.outcome) << ::testing::PrintToString(c.arguments);
    }
}

// An output name typed without a period that a folder has is marked so; one typed with a
// period, one that names no file, a device, and the input are not.
TEST(ParseArguments, AnOutputNameThatIsAFoldersIsMarked) {
    const FolderCheck isFolder = [](const std::string &name) {
        return name == "sub" || name == "in";
    };
    const DeviceCheck isDevice = [](const std::string &name) { return name == "sub"; };
    struct Case {
        std::vector<std::string> arguments;
        bool marked;
        bool device = false;
    } cases[] = {{{"in", "sub"}, true},      {{"sub", "out"}, false},  {{"in", "sub.voc"}, false},
                 {{"in", "sub/"}, false},    {{"in", "other"}, false}, {{"in", "sub"}, false, true},
                 {{"in", "sub", "x"}, false}};
    for (const Case &c : cases) {
        const CommandOutcome outcome =
            parseArguments(c.arguments, c.device ? isDevice : DeviceCheck{}, isFolder);
        ASSERT_TRUE(std::holds_alternative<FileNames>(outcome));
        EXPECT_EQ(std::get<FileNames>(outcome).outputNamedAFolder, c.marked)
            << ::testing::PrintToString(c.arguments);
    }
}

TEST(WithDefaultExtension, AddsVocOnlyWithoutAnyPeriod) {
    struct Case {
        const char *name;
        const char *completed;
    } cases[] = {{"SOUND", "SOUND.VOC"}, {"IN.RAW", "IN.RAW"}, {"..\\SND\\FIRE", "..\\SND\\FIRE"},
                 {"", ".VOC"},           {"A.", "A."},         {" B", " B.VOC"}};
    for (const Case &c : cases)
        EXPECT_EQ(withDefaultExtension(c.name), c.completed) << c.name;
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

TEST(ParseCommandLine, RawTailWithQuotesSplitsLikeArgumentsAndOneQuotedNameIsOne) {
    auto names = [](const char *input, const char *output, const char *inputPath,
                    const char *outputPath, std::size_t given = 2) {
        return CommandOutcome(FileNames{input, output, inputPath, outputPath, given});
    };
    struct Case {
        platform::CommandLine commandLine;
        CommandOutcome outcome;
    } cases[] = {
        // The tail as Windows hands it over, and the arguments its rules find in it.
        {{{"my song.voc", "loop.voc"}, " \"my song.voc\" loop.voc"},
         names("MY SONG.VOC", "LOOP.VOC", "my song.voc", "loop.voc")},
        {{{"a.voc", "b.voc"}, " a.voc  b.voc"}, names("A.VOC", " B.VOC", "a.voc", " b.voc")},
        {{{"a", "b", "c"}, " \"a\" b c"}, names("A.VOC", "B C.VOC", "a.voc", "b c.voc", 3)},
        {{{"a", "b", "c"}, " a b c"}, names("A.VOC", "B C.VOC", "a.voc", "b c.voc", 3)},
        {{{"   "}, " \"   \""}, UsageRequest{}},
        // A single quoted argument is a single name: Explorer's drop of one file.
        {{{"sound loop"}, " \"sound loop\""}, SecondNameMissing{}},
        {{{"D:\\t\\fire loop.voc"}, " \"D:\\t\\fire loop.voc\""}, SecondNameMissing{}},
        {{{""}, " \"\""}, UsageRequest{}},
        {{{"?"}, " \"?\""}, UsageRequest{}},
        {{{"/?"}, " \"/?\""}, UsageRequest{}},
        {{{"-?"}, " \"-?\""}, UsageRequest{}},
        {{{"", ""}, " \"\" \"\""}, names(".VOC", ".VOC", "", "")},
        {{{"a\"b", "c"}, " a\\\"b c"}, names("A\"B.VOC", "C.VOC", "a\"b.voc", "c.voc")},
        {{{"?"}, " ?"}, UsageRequest{}},
        {{{"-?", ""}, " -? \"\""}, names("-?.VOC", ".VOC", "-?.VOC", "")},
        {{{"one name.voc"}, " \"one name.voc\""}, SecondNameMissing{}},
        // Without a quote, the raw tail's rule: typed in cmd, two names.
        {{{"fire", "loop.voc"}, " fire loop.voc"},
         names("FIRE.VOC", "LOOP.VOC", "fire.voc", "loop.voc")},
        {{{"x.voc", "y.voc"}, " x.voc\ty.voc"}, SecondNameMissing{}},
        {{{}, ""}, UsageRequest{}},
        {{{"x.voc"}, " x.voc"}, SecondNameMissing{}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parseCommandLine(c.commandLine), c.outcome) << *c.commandLine.tail;
    }
}

} // namespace
} // namespace tarnwick

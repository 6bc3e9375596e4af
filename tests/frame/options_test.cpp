// Options, command words and names as parseOptions takes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/messages.h"
#include "frame/options.h"
#include "common/settings.h"
#include "serial/comm.h"

using namespace pixvane;

namespace {

// Checks how command-line words become settings, queued names and the printed error report,
// together with the option matcher, the hexadecimal reader and the message table beneath them. The
// fixture replaces program exit with an exception, so a failing command line returns to the test.
// Its parse helper feeds words to parseOptions, captures what is printed and returns the error
// code. Settings are global and last from one parse to the next, so tests reset them between
// cases.
struct ProgramExited {
    int code;
};
[[noreturn]] void throwExit(int code) { throw ProgramExited{code}; }

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        setExitHook(throwExit);
    }
    // The hook outlasts the fixture object: left in place, a later exit would throw ProgramExited
    // where no one catches it.
    void TearDown() override { setExitHook(nullptr); }

    // Parses the words; returns the error code it ended with (0: none).
    int parse(std::vector<std::string> words) {
        // The pointers lead into the strings of words, taken by value so that parseOptions gets
        // writable text. There is no program name in front: the first word is already an option or
        // command.
        std::vector<char*> pointers;
        for (std::string& word : words) pointers.push_back(word.data());
        testing::internal::CaptureStdout();
        int code = 0;
        try {
            // A normal return leaves code at 0. On an error the exit hook throws, and the catch
            // reads the reason from settings.errorCode, since the exit code is just 1.
            parseOptions(int(pointers.size()), pointers.data());
        } catch (const ProgramExited& exited) {
            EXPECT_EQ(exited.code, 1);
            code = settings.errorCode;
        }
        // Reached on both paths, because the exception is caught above. The capture must end here
        // before the next parse can start another.
        report = testing::internal::GetCapturedStdout();
        return code;
    }
    std::string report;
};

// The option must be a prefix of the word, ignoring case and taking a slash for a dash. So "rzx"
// matches "rz", but "r" is too short and "p2" lacks its dash.
TEST(MatchesOption, CaseSlashAndPrefix) {
    struct Case {
        const char* word;
        const char* option;
        int matches;
    } cases[] = {
        {"-p2", "-p", 1},   {"-P2", "-p", 1},       {"/p2", "-p", 1},  {"RZ", "rz", 1},
        {"rzx", "rz", 1},   {"-fD:\\DL", "-f", 1},  {"-f", "-fifo", 0}, {"/FIFO", "-fifo", 1},
        {"p2", "-p", 0},    {"/z", "rz", 0},        {"r", "rz", 0},    {"", "-p", 0},
        {"View", "view", 1}, {"vie", "view", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesOption(c.word, c.option), c.matches) << c.word << " / " << c.option;
}

// The result keeps the low 16 bits: "12345" gives 0x2345. In "xyz7q" three letters are skipped, 7
// is read and q ends the number; without any digit the result is 0.
TEST(ReadHex, SkipsLeadingNonDigitsAndStopsAtTheFirstOther) {
    struct Case {
        const char* text;
        uint16_t value;
    } cases[] = {{"3f8", 0x3F8}, {"3F8,4", 0x3F8}, {"  ,2e8", 0x2E8}, {"xyz7q", 7},
                 {"", 0},        {"gg", 0},        {"12345", 0x2345}, {"2", 2}};
    for (const Case& c : cases) EXPECT_EQ(readHex(c.text), c.value) << c.text;
}

// Each depth keeps its own mode number, so choosing a 16-colour mode leaves svga256 at its default
// 2. A refused word can still have changed the depth: "-v640,400,16" ends with error 12 and
// fullColour false.
TEST_F(OptionsTest, VideoModeTable) {
    struct Case {
        std::vector<std::string> words;
        int error;
        bool fullColour;
        uint16_t svga256, svga16;
    } cases[] = {
        {{"-v1024"}, 0, true, 4, 3},
        {{"-v800"}, 0, true, 3, 3},
        {{"-v640,480,256"}, 0, true, 2, 3},
        {{"-v640,400"}, 0, true, 1, 3},
        {{"-v1024,768,16"}, 0, false, 2, 5},
        {{"-v640,480,16", "-v800"}, 0, false, 2, 4},   // 800 in the depth in force
        {{"-v640,480,16", "-v640,400"}, 12, false, 2, 3},
        {{"-v640,400,16"}, 12, false, 2, 3},
        {{"-v800,480"}, 12, true, 2, 3},
        {{"-v800,600,64"}, 12, true, 2, 3},
        {{"-v"}, 12, true, 2, 3},
    };
    for (const Case& c : cases) {
        resetSettings();
        EXPECT_EQ(parse(c.words), c.error) << c.words.back();
        EXPECT_EQ(settings.fullColour, c.fullColour) << c.words.back();
        EXPECT_EQ(settings.svga256Mode, c.svga256) << c.words.back();
        EXPECT_EQ(settings.svga16Mode, c.svga16) << c.words.back();
    }
}

// A refused port leaves the default 1. The number is checked at full width: "-p102" is 0x102,
// whose low byte alone would pass as 2.
TEST_F(OptionsTest, PortForms) {
    struct Case {
        const char* word;
        int error;
        uint8_t port;
    } cases[] = {
        {"-p2", 0, 2}, {"/p8", 0, 8}, {"-P1", 0, 1}, {"-p0", 9, 1}, {"-p9", 9, 1},
        {"-p", 9, 1},  {"-p10", 9, 1},  // hexadecimal: 16
        {"-p102", 9, 1},              // not COM2 by its low byte
        {"-p3f8,16", 9, 1}, {"-p,4", 9, 1},
    };
    for (const Case& c : cases) {
        resetSettings();
        EXPECT_EQ(parse({c.word}), c.error) << c.word;
        EXPECT_EQ(settings.port, c.port) << c.word;
    }
    resetSettings();
    ASSERT_EQ(parse({"-p3e8,5"}), 0);
    // Ports count from 1 and portTable from 0, so port 5 is entry 4. The IRQ is 5 here as well,
    // but is a separate value.
    EXPECT_EQ(settings.port, 5);
    EXPECT_EQ(portTable[4].base, 0x3E8);
    EXPECT_EQ(portTable[4].irq, 5);
}

// Rates are kept in hundreds, which lets 115200 fit 16 bits as 1152. The division drops the rest,
// so 2401 is stored as 24, while 110 is refused and not rounded to 1.
TEST_F(OptionsTest, BaudRates) {
    struct Case {
        const char* word;
        int error;
        uint16_t hundreds;
    } cases[] = {{"-b2401", 0, 24}, {"-b300", 0, 3},   {"-b4800", 0, 48}, {"-b115200", 0, 1152},
                 {"-b57600", 0, 576}, {"-b110", 10, 0}, {"-b", 10, 0},     {"-b-1200", 10, 0},
                 {"-b99999999999", 10, 0}};
    for (const Case& c : cases) {
        resetSettings();
        EXPECT_EQ(parse({c.word}), c.error) << c.word;
        EXPECT_EQ(settings.baudHundreds, c.hundreds) << c.word;
    }
}

TEST_F(OptionsTest, FlagsAndValues) {
    // "-fifo" also begins with "-f", so it has to be recognised before the directory option. "-rG"
    // sets both resume and gifRecovery.
    ASSERT_EQ(parse({"-e14400", "-HS", "-fifo", "-cf", "-w5", "-k", "-d", "-lDSZ.LOG", "-m", "-rG"}), 0);
    EXPECT_EQ(settings.effectiveBaud, 14400u);
    EXPECT_TRUE(settings.slowHandshake);
    EXPECT_FALSE(settings.fifoEnabled);
    EXPECT_EQ(settings.connection, Connection::Fossil);
    EXPECT_EQ(settings.viewDelay, 5);
    EXPECT_FALSE(settings.keepPartial);
    EXPECT_TRUE(settings.deleteReceived);
    EXPECT_EQ(settings.dszLogPath, "DSZ.LOG");
    EXPECT_TRUE(settings.hasDszLog);
    EXPECT_TRUE(settings.greyScale);
    EXPECT_TRUE(settings.resume);
    EXPECT_TRUE(settings.gifRecovery);
    EXPECT_EQ(settings.direction, 0);

    struct Case {
        std::string word;
        int error;
    } errors[] = {{"-cX", 11}, {"-c", 11}, {"-l", 3}, {"-f", 13}, {"-x", 8}, {"bogus", 8},
                  // a directory too long for its field, alone or in a list
                  {"-f/" + std::string(78, 'd'), 14}, {"-f/tmp;/" + std::string(79, 'd'), 14}};
    for (const Case& c : errors) {
        resetSettings();
        // The "rz" after each bad word is a probe: had parsing gone on, direction would be 'R'.
        EXPECT_EQ(parse({c.word, "rz"}), c.error) << c.word;
        EXPECT_EQ(settings.direction, 0) << "parsing stops at the failing word " << c.word;
    }
}

TEST_F(OptionsTest, CommandWords) {
    struct Case {
        std::vector<std::string> words;
        char direction;
        char protocol;
        bool view, resume, gifRecovery;
    } cases[] = {
        {{"rz"}, 'R', 'Z', false, false, false},
        {{"RZ", "-rg"}, 'R', 'Z', false, true, true},
        {{"rz", "-r"}, 'R', 'Z', false, true, false},
        {{"rz", "-k"}, 'R', 'Z', false, false, false},  // -k is a name there, ignored
        {{"rb"}, 'R', 'B', false, false, false},
        {{"rb", "-g"}, 'R', 'G', false, false, false},
        {{"rg"}, 'R', 'G', false, false, false},
        {{"ry"}, 'R', 'Y', false, false, false},
        {{"rc", "X.GIF"}, 'R', 'X', false, false, false},
        {{"ro", "X.GIF"}, 'R', 'O', false, false, false},
        {{"qb"}, 'R', 'C', false, false, false},
        {{"sb"}, 'S', 'B', false, false, false},
        {{"sb", "-g"}, 'S', 'G', false, false, false},
        {{"ry", "-r"}, 'R', 'Y', false, false, false},  // -r only follows rz
        {{"View"}, 'S', 'Z', true, false, false},
    };
    for (const Case& c : cases) {
        resetSettings();
        // An ASSERT, since the settings checked below mean little once a parse has failed.
        ASSERT_EQ(parse(c.words), 0) << c.words[0];
        EXPECT_EQ(settings.direction, c.direction) << c.words[0];
        EXPECT_EQ(settings.protocol, c.protocol) << c.words[0];
        EXPECT_EQ(settings.viewCommand, c.view) << c.words[0];
        EXPECT_EQ(settings.resume, c.resume) << c.words[0];
        EXPECT_EQ(settings.gifRecovery, c.gifRecovery) << c.words[0];
    }
}

TEST_F(OptionsTest, NamesAfterTheCommand) {
    // Receive names are kept only for Xmodem; the first is the file's name.
    ASSERT_EQ(parse({"rz", "A.GIF", "B.GIF"}), 0);
    EXPECT_EQ(fileQueue.count, 0);
    resetSettings();
    // Neither file exists, yet both are queued: names to receive are not looked up on disk as
    // names to send are.
    ASSERT_EQ(parse({"rx", "C:\\IN\\X.GIF", "Y.GIF"}), 0);
    ASSERT_EQ(fileQueue.count, 2);
    EXPECT_EQ(fileQueue.names[0], "C:\\IN\\X.GIF");
    // Options after the command are names: sz -k tries to send a file -k.
    resetSettings();
    EXPECT_EQ(parse({"sz", "-k", "A.GIF"}), 5);
    EXPECT_TRUE(settings.keepPartial);
    // Error texts have the id 2000 plus the error code, here 2005. A.GIF is missing from the line
    // because the report stops at the failing "-k".
    EXPECT_EQ(report, std::string(msg(2044)) + "sz -k \n" + msg(2045) + msg(2005) + "\n");
    resetSettings();
    EXPECT_EQ(parse({"rx", "*.GIF"}), 6);
    resetSettings();
    EXPECT_EQ(parse({"ro", "@LIST"}), 7);
}

TEST_F(OptionsTest, ErrorSetBeforeTheWordsIsReportedWithNoWords) {
    settings.errorCode = 9;  // as an invalid DSZPORT leaves it
    EXPECT_EQ(parse({"-p2", "rz"}), 9);
    // Still the default, so "-p2" was never applied; the report likewise shows an empty command.
    EXPECT_EQ(settings.port, 1);
    EXPECT_EQ(report, std::string("Command: \nError: ") + msg(2009) + "\n");
}

TEST_F(OptionsTest, ReportShowsTheWordsUpToTheFailingOne) {
    EXPECT_EQ(parse({"-p2", "-b110", "-k", "rz"}), 10);
    EXPECT_EQ(report, "Command: -p2 -b110 \nError: Invalid baud rate "
                      "(try -b300/-b1200/-b2400/-b4800/-b9600/-b19200/-b38400/-b57600/-b115200)\n");
    // Every speed the hint names is taken.
    for (const char* rate : {"-b300", "-b1200", "-b2400", "-b4800", "-b9600", "-b19200", "-b38400", "-b57600",
                             "-b115200"}) {
        resetSettings();
        EXPECT_EQ(parse({rate, "rz"}), 0) << rate;
        const std::string hint = msg(Msg::ErrorBaudRate);
        // The character after the rate makes sure a whole entry is found; a bare search for
        // "-b1920" would also succeed inside "-b19200".
        EXPECT_TRUE(hint.find(std::string(rate) + "/") != std::string::npos ||
                    hint.find(std::string(rate) + ")") != std::string::npos)
            << rate;
    }
}

TEST(Messages, SharedTextsEmptyTextAndUnknownIds) {
    EXPECT_STREQ(msg(1025), "");
    for (uint16_t id : {1763, 1770, 1792, 1795, 1798, 1952}) EXPECT_STREQ(msg(id), "Aborted") << id;
    // An unknown id yields a text naming it in decimal, whereas 1025 above is a known id whose
    // text is empty.
    EXPECT_STREQ(msg(1), " Internal Load String Error: id = 1 ");
    EXPECT_STREQ(msg(65535), " Internal Load String Error: id = 65535 ");
    std::string keys;
    for (uint16_t id = 1222; id <= 1225; ++id) keys += msg(id)[0];
    EXPECT_EQ(keys, "KDRS");
    // rfind with position 0 tests only the start of the text, so whatever follows the version is
    // left open.
    EXPECT_EQ(std::string(msg(20)).rfind("Pixvane 1.20", 0), 0u);
}

}  // namespace

// The configuration file (-qx) and the normalisation of directory lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/dos_scratch.h"
#include "frame/options.h"
#include "common/settings.h"
#include "pc/pc.h"
#include "serial/comm.h"

using namespace pixvane;

namespace {

class ConfigTest : public ::testing::Test {
protected:
    DosScratch tree;
    std::string oldQxcfg;
    bool hadQxcfg = false;
    void SetUp() override {
        resetSettings();
        if (const char* q = getenv("QXCFG")) {
            hadQxcfg = true;
            oldQxcfg = q;
        }
        unsetenv("QXCFG");
    }
    void TearDown() override {
        if (hadQxcfg) setenv("QXCFG", oldQxcfg.c_str(), 1);
        else unsetenv("QXCFG");
        resetSettings();
    }
    // Reads a configuration made of `text` (lines end in CR LF as the
    // terminal program writes them).
    void readLines(const std::string& text) {
        std::string crlf;
        for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        tree.file("qx.cfg", crlf);
        readConfiguration("D:\\QX.CFG");
    }
};

TEST_F(ConfigTest, KeysSetTheirFields) {
    readLines(
        "; a comment line\n"
        "UsageLog=Off\n"
        "DirUpload=\"C:\\UP\\\"\n"
        "DirDownload=\"C:\\DL\\\"  trailing words\n"
        "DirLog=\"C:\\LOG\\\"\n"
        "Connection=Fossil\n"
        "RtsCts=Off\n"
        "Fifo16550=Off\n"
        "Port=3\n"
        "ZRecovery=On\n"
        "Com3=03E8   5\n");
    EXPECT_FALSE(settings.usageLogEnabled);
    EXPECT_STREQ(settings.sendDirectories, "C:\\UP\\");
    EXPECT_STREQ(settings.receiveDirectories, "C:\\DL\\");
    EXPECT_STREQ(settings.logDirectory, "C:\\LOG\\");
    EXPECT_EQ(settings.connection, Connection::Fossil);
    EXPECT_FALSE(settings.rtsCts);
    EXPECT_FALSE(settings.fifoEnabled);
    EXPECT_EQ(settings.port, 3);
    EXPECT_TRUE(settings.resume);
    EXPECT_TRUE(settings.gifRecovery);
    EXPECT_EQ(portTable[2].base, 0x3E8);
    EXPECT_EQ(portTable[2].irq, 5);
    EXPECT_TRUE(settings.usageLogMode);  // reading the file turns the usage log on
}

TEST_F(ConfigTest, ValuesAsTheLinesSpellThem) {
    struct Case {
        const char* line;
        bool (*check)();
        const char* what;
    } cases[] = {
        // "Off" is looked for as written: OFF is not off.
        {"RTSCTS=OFF\n", [] { return settings.rtsCts; }, "RTSCTS=OFF keeps RTS/CTS"},
        {"rtscts=Off\n", [] { return !settings.rtsCts; }, "the key in any case"},
        {"UsageLog=On\n", [] { return settings.usageLogEnabled; }, "usage log on"},
        {"ZRecovery=Off\n", [] { return !settings.resume && !settings.gifRecovery; }, "recovery off"},
        {"Connection=computer\n", [] { return settings.connection == Connection::Computer; }, "letter upper-cased"},
        // Without quotes the first character is lost and the line end kept.
        {"DirDownload=C:\\DL\\\n",
         [] { return std::strcmp(settings.receiveDirectories, ":\\DL\\\n") == 0; }, "no quotes"},
        {"DirUpload\n", [] { return settings.sendDirectories[0] == 0; }, "short line"},
        // Values the program cannot use leave the setting as it was.
        {"Port=9\n", [] { return settings.port == 1; }, "port out of range"},
        {"Connection=Xyz\n", [] { return settings.connection == Connection::Modem; }, "unknown connection"},
        {"Com9=03E8   5\n", [] { return portTable[8 - 1].base != 0x3E8 || portTable[8 - 1].irq != 5; },
         "COM9 does not exist"},
    };
    for (const Case& c : cases) {
        resetSettings();
        readLines(c.line);
        EXPECT_TRUE(c.check()) << c.what;
    }
}

TEST_F(ConfigTest, ShortComLineChangesNothing) {
    PortEntry before = portTable[0];
    readLines("Com1=2E8\n");
    EXPECT_EQ(portTable[0].base, before.base);
    EXPECT_EQ(portTable[0].irq, before.irq);
}

TEST_F(ConfigTest, TooLongDirectoryIsPassedOver) {
    readLines("DirDownload=\"C:\\DL\\\"\nDirDownload=\"C:\\" + std::string(90, 'X') + "\\\"\n");
    EXPECT_STREQ(settings.receiveDirectories, "C:\\DL\\");
}

// A line over 1023 characters is passed over whole, its tail included; one
// of exactly 1023 is still read.
TEST_F(ConfigTest, OverlongLineIsSkippedWhole) {
    std::string full = "Port=3";
    full.resize(1023, ' ');
    std::string comment = "; ";
    comment.resize(1023, '-');
    readLines(full + "\n" + comment + "DirLog=\"C:\\ELSEWHERE\\\"\n" + "RtsCts=Off\n");
    EXPECT_EQ(settings.port, 3);
    EXPECT_STREQ(settings.logDirectory, "");
    EXPECT_FALSE(settings.rtsCts);  // the lines after it still count
}

// Only an ordinary file is read: a device that never ends or one that is
// always empty changes nothing.
TEST_F(ConfigTest, DevicesAreNotRead) {
    for (const char* device : {"C:\\DEV\\ZERO", "C:/dev/null"}) {
        resetSettings();
        readConfiguration(device);
        EXPECT_FALSE(settings.usageLogMode) << device;
    }
}

TEST_F(ConfigTest, WhichFileIsRead) {
    tree.dir("cfg");
    tree.file("cfg/other.cfg", "Port=4\r\n");
    tree.file("QX.CFG", "Port=2\r\n");

    readConfiguration("");  // QX.CFG in the current directory
    EXPECT_EQ(settings.port, 2);

    setenv("QXCFG", "D:\\CFG\\OTHER.CFG", 1);
    readConfiguration("");
    EXPECT_EQ(settings.port, 4);

    resetSettings();
    readConfiguration("D:\\CFG\\MISSING.CFG");  // a missing file changes nothing
    EXPECT_EQ(settings.port, 1);
    EXPECT_FALSE(settings.usageLogMode);
}

TEST_F(ConfigTest, QxOptionReadsTheFileWhereItStands) {
    tree.file("my.cfg", "Port=6\r\n");
    tree.file("x.gif", "x");
    struct Case { std::vector<std::string> words; int port; bool usageLog; } cases[] = {
        {{"-p2", "-qxD:\\MY.CFG", "sz", "X.GIF"}, 6, true},   // the file overrides what came before
        {{"-qxD:\\MY.CFG", "-p7", "sz", "X.GIF"}, 7, true},   // and the words after override it
        {{"-qxD:\\MY.CFG", "-lD.LOG", "sz", "X.GIF"}, 6, false},
        {{"-lD.LOG", "-qxD:\\MY.CFG", "sz", "X.GIF"}, 6, true},
    };
    for (Case& c : cases) {
        resetSettings();
        std::vector<char*> words;
        for (std::string& w : c.words) words.push_back(w.data());
        parseOptions(int(words.size()), words.data());
        EXPECT_EQ(settings.port, c.port) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(settings.usageLogMode, c.usageLog) << c.words[0] << " " << c.words[1];
    }
}

TEST_F(ConfigTest, NormalisesDirectoryLists) {
    tree.dir("gif");
    tree.dir("dl");
    std::string longName(75, 'L');
    tree.dir(longName);
    struct Case { std::string in, out; int exists; } cases[] = {
        {"d:\\gif", "D:\\gif\\", 1},           // the user's spelling stays; a drive has no case
        {"d:\\gif   ", "D:\\gif\\", 1},
        {"D:/GIF/", "D:/GIF/", 1},                 // either separator ends it
        {"d:\\nothere", "", 0},
        {"c:\\gif;d:\\nothere;d:\\gif", "D:\\gif\\", 1},
        {"a:", "A:", 1},                     // diskettes: never asked, no separator after ':'
        {"b:\\x", "B:\\x\\", 1},
        {"d:\\dl(*.gif);d:\\gif", "D:\\dl(*.GIF);D:\\gif\\", 1},
        {tree.root + "/gif", tree.root + "/gif\\", 1},
        // An element that would take the list past 79 characters is dropped.
        {"d:\\gif;d:\\" + longName + ";d:\\dl", "D:\\gif\\;D:\\dl\\", 1},
    };
    for (const Case& c : cases) {
        char buf[256] = {};  // a list from the command line may be longer than a field
        std::strcpy(buf, c.in.c_str());
        int r = normaliseDirectories(buf);
        EXPECT_EQ(std::string(buf), c.out) << c.in;
        EXPECT_EQ(r != 0, c.exists != 0) << c.in;
    }
}

// With /x/dl and a sibling /x/DL both there, -f/x/dl means /x/dl.
TEST_F(ConfigTest, DirectoryNamedExactlyWinsOverItsCaseTwin) {
    tree.dir("dl");
    tree.dir("DL");
    for (const char* given : {"D:\\dl", "D:\\DL"}) {
        setDirectories(given, 'R');
        EXPECT_EQ(pc::hostPath(settings.receiveDirectories), tree.at(given + 3) + "/") << given;
    }
}

TEST_F(ConfigTest, DirectoryExistence) {
    tree.dir("gif");
    EXPECT_EQ(directoryExists("D:\\GIF\\"), 1);
    EXPECT_EQ(directoryExists("d:/gif/"), 1);
    EXPECT_EQ(directoryExists(""), 1);  // the current directory
    EXPECT_EQ(directoryExists("D:\\NOTHERE\\"), 0);
    EXPECT_EQ(directoryExists("E:\\"), 0);
    // Without its separator it is still that directory, and no probe file
    // is left beside it.
    EXPECT_EQ(directoryExists("D:\\GIF"), 1);
    EXPECT_EQ(directoryExists("D:\\GI"), 0);
    EXPECT_FALSE(tree.exists("GInul$$$$$.$$$"));
    EXPECT_FALSE(tree.exists("GIFnul$$$$$.$$$"));
}

}  // namespace

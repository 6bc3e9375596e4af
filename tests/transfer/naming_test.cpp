// Receive directories, 8.3 names, free names, names from the line, disposal.
#include "transfer/naming.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/dos_scratch.h"
#include "common/settings.h"
#include "pc/pc.h"
#include "transfer/hub.h"

using namespace pixvane;

namespace {

// Follows a received file's name from the sender's text to a file on disk: the directory is picked
// by patterns, path parts are stripped, the name is cut to 8.3, a free variant is searched for,
// and the file is finally kept or deleted. Most tests run a table of cases through one function.
// Those that touch the disk work in a DosScratch tree, which the code under test sees as drive D:
// and the checks read under host names. settings and hub are globals shared between tests, so a
// test that changes them puts them back before it ends.
TEST(ReceiveDirectory, ChosenByPatterns) {
    resetSettings();
    struct Case { const char* list; const char* name; const char* ext; const char* dir; } cases[] = {
        {"C:\\DL\\;C:\\PIC\\(*.GIF,*.JPG)", "X", ".GIF", "C:\\PIC\\"},
        {"C:\\DL\\;C:\\PIC\\(*.GIF,*.JPG)", "x", ".jpg", "C:\\PIC\\"},  // the probe is upper-cased
        {"C:\\DL\\;C:\\PIC\\(*.GIF,*.JPG)", "X", ".TXT", "C:\\DL\\"},
        {"C:\\PIC\\(*.GIF);C:\\DL\\", "X", ".TXT", "C:\\PIC\\"},  // no match: the first element
        {"C:\\A\\(*.TXT);C:\\B\\(,PIC*.GIF", "PIC1", ".GIF", "C:\\B\\"},  // empty pattern, no ")"
        {"C:\\A\\(*.TXT);C:\\B\\(*.GIF)", "my pic", ".GIF x", "C:\\B\\"},  // cut at blanks
        {"C:\\DL\\;C:\\PIC\\(*.GIF)", "", "", "C:\\DL\\"},
        {"C:\\DL\\;C:\\PIC\\(*.GIF)", "*.*", "", "C:\\DL\\"},
        {"", "X", ".GIF", ""},
    };
    for (const Case& c : cases) {
        // The copy is not bounded, so a list added to the table must fit the array in settings.
        std::strcpy(settings.receiveDirectories, c.list);
        EXPECT_STREQ(receiveDirectoryFor(c.name, c.ext), c.dir) << c.list << " " << c.name << c.ext;
    }
    resetSettings();
}

TEST(Pattern, EightThreeMatch) {
    struct Case { const char* pattern; const char* name; int match; } cases[] = {
        {"*.GIF", "PIC.GIF", 1},
        {"*.GIF", "README", 0},
        {"*.gif", "PIC.GIF", 1},
        {"PIC", "PIC", 1},        // empty extension
        {"PIC", "PIC.GIF", 0},
        {"A*", "ABC", 1},
        {"A*", "BC", 0},
        {"P?C.*", "PIC.TXT", 1},
        {"P?C.*", "PC.TXT", 0},
        {"*.*", "ANY.EXT", 1},
        {"*.G*", "X.GIF", 1},
        {"??.GIF", "A.GIF", 1},   // '?' also stands for an empty place
        {"ABCDEFGH.GIF", "ABCDEFGH.GIF", 1},
    };
    for (const Case& c : cases) {
        // patternMatches gets only the name, so it relies on the pattern left by the last
        // compilePattern call; the two must stay paired in this order.
        compilePattern(c.pattern);
        EXPECT_EQ(patternMatches(c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

TEST(ShortName, DosEightThree) {
    // The last dot parts the extension; earlier dots and blanks become '$'. "my.long name" turns
    // into "my$long$name", is cut to eight places as "my$long$", and gets ".gif" back. Letters
    // keep their case.
    struct Case { const char* in; const char* out; } cases[] = {
        {"my.long name.gif", "my$long$.gif"},
        {".profile", "$profile."},
        {"a b.c", "a$b.c"},
        {"abcdefghij.text", "abcdefgh.tex"},
        {"PIC.GIF", "PIC.GIF"},
        {"README", "README."},
        {"a.b.c.d", "a$b$c.d"},
        {"UNKNOWN.$$$", "UNKNOWN.$$$"},
    };
    for (const Case& c : cases) {
        char buf[80];
        std::strcpy(buf, c.in);
        // The name is rewritten in place and can grow by one character, as README does when it
        // gets its dot, so the buffer needs room beyond the input.
        dosShortName(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(PeerName, NeverLeavesTheReceiveDirectory) {
    // Everything up to the last slash, backslash or colon is dropped, which is why "D:C:Y.GIF"
    // loses both drive letters. If nothing, "." or ".." remains, the fixed name takes its place.
    struct Case { const char* in; const char* out; } cases[] = {
        {"../../etc/passwd", "passwd"},
        {"C:\\X\\Y.GIF", "Y.GIF"},
        {"C:Y.GIF", "Y.GIF"},
        {"D:C:Y.GIF", "Y.GIF"},
        {"/abs", "abs"},
        {"dir/", "UNKNOWN.$$$"},
        {"..", "UNKNOWN.$$$"},
        {".", "UNKNOWN.$$$"},
        {"x\\..", "UNKNOWN.$$$"},
        {"", "UNKNOWN.$$$"},
        {"nul", "UNKNOWN.$$$"},               // the null device would swallow it
        {"NUL.", "UNKNOWN.$$$"},
        {"nul.gif", "nul.gif"},
        {"pic.gif", "pic.gif"},
        {"two\nlines.gif", "two$lines.gif"},  // would split the log record
    };
    for (const Case& c : cases) EXPECT_EQ(safePeerName(c.in), c.out) << c.in;
    EXPECT_EQ(safePeerName(nullptr), "UNKNOWN.$$$");
}

// PIXVANE_LONGNAMES=1: the sender's spelling, made safe.
TEST(LongPeerName, KeepsTheSpellingButNeverLeavesTheDirectoryNorNamesADevice) {
    const std::string longBase(300, 'a');
    // 126 two-byte characters and one more: a cut at byte 253 would split it.
    std::string accented;
    for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";
    struct Case { std::string in, out; } cases[] = {
        {"Holiday Photo.GIF", "Holiday Photo.GIF"},
        {"report.final.txt", "report.final.txt"},
        {"../../etc/passwd", "passwd"},
        {"C:\\X\\Y.gif", "Y.gif"},
        {"C:y.gif", "y.gif"},
        {"/abs", "abs"},
        {"dir/", "UNKNOWN.$$$"},
        {"..", "UNKNOWN.$$$"},
        {".", "UNKNOWN.$$$"},
        {"", "UNKNOWN.$$$"},
        {".bashrc", "_bashrc"},
        {"..hidden", "_.hidden"},
        {"two\nlines\x7F.gif", "two_lines_.gif"},
        {"nul", "UNKNOWN.$$$"},
        {"NUL.gif", "UNKNOWN.$$$"},
        {"Con.txt", "UNKNOWN.$$$"},
        {"aux", "UNKNOWN.$$$"},
        {"com1.log", "UNKNOWN.$$$"},
        {"LPT9", "UNKNOWN.$$$"},
        {"com0.log", "com0.log"},
        {"console.txt", "console.txt"},
        {"nullify.c", "nullify.c"},
        {longBase + ".gif", std::string(251, 'a') + ".gif"},
        {accented, accented.substr(0, 254)},
        // No UTF-8 at all (continuation bytes only): cut at the limit, never to nothing.
        {"/" + std::string(300, '\x81') + ".", std::string(254, '\x81') + "."},
    };
    for (const Case& c : cases) EXPECT_EQ(longPeerName(c.in.c_str()), c.out) << c.in;
    EXPECT_EQ(longPeerName(nullptr), "UNKNOWN.$$$");
}

TEST(LongNameVariant, NumberBeforeTheExtensionWithinTheLimit) {
    struct Case { std::string in; int variant; std::string out; } cases[] = {
        {"photo.gif", 0, "photo.gif"},
        {"photo.gif", 1, "photo.1.gif"},
        {"photo.gif", 100, "photo.100.gif"},
        {"README", 2, "README.2"},
        {"a.tar.gz", 1, "a.tar.1.gz"},
        {std::string(251, 'b') + ".gif", 7, std::string(249, 'b') + ".7.gif"},
    };
    for (const Case& c : cases) EXPECT_EQ(longNameVariant(c.in, c.variant), c.out) << c.in << " " << c.variant;
}

// With long names a taken name gets photo.1.gif, photo.2.gif, ...; a case
// twin counts as taken; creation is still exclusive, a link never followed.
TEST(CreateReceivedFile, LongNamesGetANumberedFreeVariant) {
    DosScratch tree;
    resetSettings();
    settings.longNames = true;
    ASSERT_EQ(symlink(tree.at("outside").c_str(), tree.at("photo.gif").c_str()), 0);
    tree.file("Photo.1.gif", "keep");
    std::string path = "D:\\photo.gif";
    std::FILE* f = createReceivedFile(path);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(path, "D:\\photo.2.gif");
    EXPECT_FALSE(tree.exists("outside"));
    EXPECT_EQ(tree.read("Photo.1.gif"), "keep");
    path = "D:\\PHOTO.GIF";
    f = createReceivedFile(path);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(path, "D:\\PHOTO.3.GIF");
    resetSettings();
}

TEST(UniqueName, TriesOnePlaceAtATime) {
    DosScratch tree;
    EXPECT_EQ(uniqueName("D:\\PIC.GIF"), "D:\\PIC.GIF");  // free: unchanged

    // Take each answer in turn, as a receiver would.
    tree.file("PIC.GIF");
    std::vector<std::string> answers;
    // Each place runs through ten digits: three in the extension, then seven in the name padded
    // with '$', which makes 100 variants. The first letter stays. Round 101 must therefore come
    // back empty.
    for (int i = 0; i < 101; ++i) {
        std::string name = uniqueName("D:\\PIC.GIF");
        answers.push_back(name);
        std::string host = pc::hostPath(name.c_str());
        // Creating the answer makes the next call go past it. When the last round yields no host
        // path, a spare file is written instead.
        std::ofstream(host.empty() ? tree.at("none") : host) << "";
    }
    EXPECT_EQ(answers[0], "D:\\PIC.GI0");
    EXPECT_EQ(answers[9], "D:\\PIC.GI9");
    EXPECT_EQ(answers[10], "D:\\PIC.G09");
    EXPECT_EQ(answers[20], "D:\\PIC.099");
    EXPECT_EQ(answers[30], "D:\\PIC$$$$0.999");
    EXPECT_EQ(answers[99], "D:\\P9999999.999");
    EXPECT_EQ(answers[100], "");  // none left: no fixed name to fall back on

    tree.file("README");
    // An empty extension is padded with '$' before its last place gets the digit, and the caller's
    // spelling is kept.
    EXPECT_EQ(uniqueName("d:\\readme"), "d:\\readme.$$0");  // case does not hide a file
    tree.dir("SUB.GIF");
    EXPECT_EQ(uniqueName("D:\\SUB.GIF"), "D:\\SUB.GI0");    // nor does a directory
}

// Creation takes the first variant that can be made new; a name held by a
// link counts as taken, and with every variant taken nothing is opened.
TEST(CreateReceivedFile, NeverOpensWhatIsThere) {
    DosScratch tree;
    // The link's target does not exist, so a check that follows links would call the name free,
    // and opening it would create the file outside.
    ASSERT_EQ(symlink(tree.at("outside").c_str(), tree.at("PIC.GIF").c_str()), 0);
    tree.file("PIC.GI0", "keep");
    std::string path = "D:\\PIC.GIF";
    std::FILE* f = createReceivedFile(path);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The path is passed by reference and comes back as the name really created.
    EXPECT_EQ(path, "D:\\PIC.GI1");
    EXPECT_FALSE(tree.exists("outside"));
    EXPECT_EQ(tree.read("PIC.GI0"), "keep");

    // The first round takes FULL.BIN itself and the other 100 its variants, ending with
    // F9999999.999.
    for (int i = 0; i < 101; ++i) {
        std::string name = uniqueName("D:\\FULL.BIN");
        ASSERT_FALSE(name.empty()) << i;
        tree.file(pc::hostPath(name.c_str()).substr(tree.root.size() + 1), "old");
    }
    path = "D:\\FULL.BIN";
    // Cleared so that EEXIST can only come from the call below.
    errno = 0;
    EXPECT_EQ(createReceivedFile(path), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(tree.read("FULL.BIN"), "old");
    EXPECT_EQ(tree.read("F9999999.999"), "old");
}

TEST(Disposal, KeepsOrDeletesTheReceivedFile) {
    DosScratch tree;
    struct Case {
        bool deleteReceived, keepPartial, view;
        char direction;
        int result;
        bool deleted;
    } cases[] = {
        {false, true, false, 'R', kResultFileArrived, false},
        {true, true, false, 'R', kResultFileArrived, true},   // look only
        {true, true, false, 'R', kResultEnd, true},
        {false, true, false, 'R', kResultFailed, false},      // partial kept
        {false, false, false, 'R', kResultFailed, true},
        {false, false, false, 'R', kResultSkipped, true},
        {false, false, false, 'R', kResultEnd, false},
        {true, true, false, 'S', kResultEnd, false},          // a file sent (B+) stays
        {true, true, true, 'R', kResultEnd, false},            // never while viewing
    };
    for (const Case& c : cases) {
        resetSettings();
        // Written anew for each case, since the one before may have deleted it.
        tree.file("got.gif", "data");
        settings.deleteReceived = c.deleteReceived;
        settings.keepPartial = c.keepPartial;
        settings.viewCommand = c.view;
        // The hub is told an upper-case name while the disk has got.gif, so the deletion also has
        // to find a file whose case differs.
        hubFileStarted(c.direction, "D:\\GOT.GIF", 0);
        disposeReceivedFile(c.result);
        EXPECT_EQ(!tree.exists("got.gif"), c.deleted)
            << c.deleteReceived << c.keepPartial << c.view << c.direction << c.result;
    }
    // No file begun in the step: nothing to delete.
    hub = HubState();
    // got.gif is left over from the last case. Direction and setting both call for deletion here,
    // so only the missing path keeps it.
    hub.currentDirection = 'R';
    settings.deleteReceived = true;
    disposeReceivedFile(kResultEnd);
    EXPECT_TRUE(tree.exists("got.gif"));
    resetSettings();
    hub = HubState();
}

// The disposal rule deletes the file received and nothing else: not the
// file a cut-off long path would name, nor a case twin of the received one.
TEST(Disposal, DeletesExactlyTheFileReceived) {
    DosScratch tree;
    const std::string deep = std::string(200, 'a') + "/" + std::string(200, 'b');
    tree.dir(std::string(200, 'a'));
    tree.dir(deep);
    const std::string full = tree.at(deep + "/victim" + std::string(150, 'z'));
    // The longest prefix the hub's fixed array can hold with its terminator. A real file is put
    // there, so deleting by the cut path would show.
    const std::string cut = full.substr(0, sizeof hub.currentPath - 1);
    ASSERT_LT(cut.size(), full.size());
    // The two names differ only in case, which needs a host file system that tells them apart.
    tree.dir("sub");
    tree.dir("SUB");
    struct Case { std::string received, other; } cases[] = {
        {full, cut},
        {tree.at("sub/pic.gif"), tree.at("SUB/PIC.GIF")},
    };
    for (const Case& c : cases) {
        std::ofstream(c.received) << "got";
        std::ofstream(c.other) << "other";
        resetSettings();
        settings.deleteReceived = true;
        hub = HubState();
        hubFileStarted('R', c.received.c_str(), 0);
        disposeReceivedFile(kResultEnd);
        EXPECT_NE(access(c.received.c_str(), F_OK), 0) << c.received;
        EXPECT_EQ(access(c.other.c_str(), F_OK), 0) << c.other;
    }
    resetSettings();
    hub = HubState();
}

}  // namespace

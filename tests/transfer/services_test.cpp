// The shared transfer services: the received file, the sent file and the
// file-information text.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "support/dos_scratch.h"
#include "pc/pc.h"
#include "transfer/file_info.h"
#include "transfer/hub.h"
#include "transfer/log.h"
#include "transfer/received_file.h"
#include "transfer/sent_file.h"

using namespace pixvane;

namespace {

// Checks how a received file, a sent file and the file-information text behave through their
// public calls, on a real directory tree reached by DOS paths. The file tests share this fixture,
// which gives each one a fresh scratch tree, reset settings and cleared hub and log records. The
// services report through those globals as well as through return values, so a test drives a file
// object, then looks at the disk, hub and logFacts. The text tests at the end need none of that
// state and work on plain buffers.
class Services : public ::testing::Test {
protected:
    DosScratch tree;
    void SetUp() override {
        resetSettings();
        // The entry without a pattern takes whatever the pattern list does not match: names ending
        // in GIF or PNG go to PICS, the rest to IN.
        std::snprintf(settings.receiveDirectories, sizeof settings.receiveDirectories, "%s",
                      "D:\\IN\\;D:\\PICS\\(*.GIF,*.PNG)");
        tree.dir("IN");
        tree.dir("PICS");
        // These are globals that outlive a test; without the reset, byte counts and names from an
        // earlier test would spoil the exact comparisons.
        hub = HubState{};
        logFacts = LogFacts{};
    }
    // The pointer borrows the string's storage, so with a temporary it is good just until the end
    // of the call it is passed to.
    const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
};

TEST_F(Services, PeerNamesLandInTheirReceiveDirectory) {
    // The peer's directory part is dropped whichever slash it uses. In the long name, blanks
    // become $, the base is cut to eight characters and the extension comes from the last dot:
    // A$LONG$N and GZ. A name with nothing usable in it gets the fixed UNKNOWN.$$$.
    const struct { const char* offered; const char* path; } cases[] = {
        {"pic.gif", "D:\\PICS\\PIC.GIF"},
        {"/etc/cron.d/evil.png", "D:\\PICS\\EVIL.PNG"},
        {"..\\..\\readme.txt", "D:\\IN\\README.TXT"},
        {"a long name.tar.gz", "D:\\IN\\A$LONG$N.GZ"},
        {"..", "D:\\IN\\UNKNOWN.$$$"},
        {"", "D:\\IN\\UNKNOWN.$$$"},
    };
    for (const auto& c : cases) EXPECT_EQ(receivePathForPeerName(c.offered), c.path) << c.offered;
}

TEST_F(Services, CreatedFileTakesAFreeNameCountsAndIsStamped) {
    tree.file("IN/A.BIN", "old");
    // Packed DOS date and time: 1980 + 44 is 2024, March 5; 14:22 and 5 two-second units, so
    // 14:22:10.
    const pc::DosStamp stamp{uint16_t((44 << 9) | (3 << 5) | 5), uint16_t((14 << 11) | (22 << 5) | 5)};
    {
        ReceivedFile file;
        // A.BIN exists, so the last character of the extension gives way to a digit. Both path()
        // and the hub must show the name really used.
        ASSERT_TRUE(file.create("D:\\IN\\A.BIN"));
        EXPECT_EQ(file.path(), "D:\\IN\\A.BI0");
        EXPECT_EQ(hub.currentFile, "D:\\IN\\A.BI0");
        EXPECT_EQ(hub.currentDirection, 'R');
        EXPECT_TRUE(file.write(bytes("hello "), 6));
        EXPECT_TRUE(file.write(bytes("world"), 5));
        EXPECT_EQ(logFacts.bytes, 11u);
        // Set while the file is still open; the check below proves that the final write and close
        // do not replace it with the current time.
        file.setStamp(stamp);
        EXPECT_TRUE(file.close());
        file.recordLogName();
    }
    EXPECT_EQ(tree.read("IN/A.BI0"), "hello world");
    EXPECT_EQ(tree.read("IN/A.BIN"), "old");
    EXPECT_STREQ(logFacts.name, "D:\\IN\\A.BI0");
    pc::DosStamp got;
    ASSERT_TRUE(pc::dosGetStamp("D:\\IN\\A.BI0", got));
    EXPECT_EQ(got.date, stamp.date);
    EXPECT_EQ(got.time, stamp.time);
}

TEST_F(Services, DestructionClosesAndDiscardKeepsWhatWasThere) {
    {
        ReceivedFile file;
        ASSERT_TRUE(file.create("D:\\IN\\KEEP.BIN"));
        // No close() here: leaving the scope must bring the four bytes to disk.
        file.write(bytes("kept"), 4);
    }
    EXPECT_EQ(tree.read("IN/KEEP.BIN"), "kept");

    ReceivedFile appended;
    ASSERT_TRUE(appended.openForAppend("D:\\IN\\KEEP.BIN"));
    // An append starts at the existing length, 4.
    EXPECT_EQ(appended.offset(), 4u);
    EXPECT_EQ(hub.currentFile, "D:\\IN\\KEEP.BIN");
    appended.discard();   // not made by this step: stays
    EXPECT_EQ(tree.read("IN/KEEP.BIN"), "kept");

    ReceivedFile fresh;
    ASSERT_TRUE(fresh.create("D:\\IN\\NEW.BIN"));
    // This object created the file, so discard() removes it, unlike the appended one above.
    fresh.discard();
    EXPECT_FALSE(tree.exists("IN/NEW.BIN"));
}

TEST_F(Services, AppendOnlyToAnOrdinaryFile) {
    tree.file("IN/PART.GIF", "GIF8");
    ASSERT_EQ(symlink(tree.at("IN/PART.GIF").c_str(), tree.at("IN/LINK.GIF").c_str()), 0);
    ReceivedFile file;
    // Refused although the link's target is an ordinary file in the same directory. The failed
    // opens leave the object usable for the good one below.
    EXPECT_FALSE(file.openForAppend("D:\\IN\\LINK.GIF"));
    EXPECT_FALSE(file.openForAppend("D:\\IN\\NONE.GIF"));
    EXPECT_FALSE(file.openForAppend("D:\\IN"));
    ASSERT_TRUE(file.openForAppend("D:\\IN\\PART.GIF"));
    EXPECT_TRUE(file.write(bytes("9a"), 2));
    EXPECT_TRUE(file.close());
    EXPECT_EQ(tree.read("IN/PART.GIF"), "GIF89a");
    // Counts the two bytes added here, not the four already in the file.
    EXPECT_EQ(logFacts.bytes, 2u);
}

TEST_F(Services, CreateFailureKeepsTheWantedName) {
    ReceivedFile file;
    EXPECT_FALSE(file.create("D:\\NODIR\\X.BIN"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.path(), "D:\\NODIR\\X.BIN");
    // Closing a file that never opened counts as success, so callers need not test isOpen() first.
    EXPECT_TRUE(file.close());
}

// A file-size limit makes the writes fail: a large write at once, a small
// one when the buffer is flushed at the close. Either way the log then
// counts what is on disk.
TEST_F(Services, FailedWritesAreReportedAndTheLogCountsTheDisk) {
    // The default action of SIGXFSZ ends the process; ignored, the write returns an error that can
    // be tested.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // Lowering just the soft limit lets the old value be restored without privileges.
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::vector<uint8_t> data(20000, 0x55);

    ReceivedFile big;
    ASSERT_TRUE(big.create("D:\\IN\\BIG.BIN"));
    EXPECT_FALSE(big.write(data.data(), 20000));
    EXPECT_TRUE(big.writeFailed());
    EXPECT_FALSE(big.close());
    EXPECT_EQ(logFacts.bytes, 1000u);

    logFacts.bytes = 0;
    ReceivedFile small;
    ASSERT_TRUE(small.create("D:\\IN\\SMALL.BIN"));
    EXPECT_TRUE(small.write(data.data(), 1500));   // still in the buffer
    EXPECT_EQ(logFacts.bytes, 1500u);
    // All 1500 bytes were accepted, but the flush gets 1000 to disk, so close() fails and corrects
    // the count downwards.
    EXPECT_FALSE(small.close());
    EXPECT_EQ(logFacts.bytes, 1000u);

    // Limit and signal action belong to the whole process and would otherwise reach later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
}

TEST_F(Services, ConvertedDataIsCountedAsStored) {
    ReceivedFile file;
    ASSERT_TRUE(file.create("D:\\IN\\T.TXT"));
    // The source bytes come first, then the converted ones; file and log both go by the latter, 4
    // bytes rather than 3.
    EXPECT_TRUE(file.writeConverted(bytes("a\nb"), 3, bytes("a\r\nb"), 4));
    EXPECT_TRUE(file.close());
    EXPECT_EQ(tree.read("IN/T.TXT"), "a\r\nb");
    EXPECT_EQ(logFacts.bytes, 4u);
}

// Offered in lower case, or with PIXVANE_LONGNAMES=1 as the name is spelled
// on disk, whatever case it was typed in.
TEST_F(Services, SentFileOffersTheDiskSpellingWithLongNames) {
    tree.file("IN/Holiday Photo.Gif", "x");
    SentFile file;
    ASSERT_TRUE(file.open("D:\\in\\HOLIDAY PHOTO.GIF"));
    EXPECT_EQ(file.offeredName(), "holiday photo.gif");
    settings.longNames = true;
    // The setting is consulted at each call, so the same open file changes its offered name.
    EXPECT_EQ(file.offeredName(), "Holiday Photo.Gif");
    settings.longNames = false;
}

TEST_F(Services, SentFileReadsInOrderAndGoesBack) {
    tree.file("IN/Pic.Gif", "0123456789");
    SentFile file;
    EXPECT_FALSE(file.open("D:\\IN\\MISSING.GIF"));
    ASSERT_TRUE(file.open("D:\\IN\\Pic.Gif"));
    EXPECT_EQ(file.length(), 10);
    EXPECT_NE(file.stamp().date, 0);
    EXPECT_EQ(file.displayName(), "PIC.GIF");
    EXPECT_EQ(file.offeredName(), "pic.gif");
    uint8_t into[4];
    EXPECT_EQ(file.read(into, 4), 4);
    EXPECT_EQ(file.read(into, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(into), 4), "4567");
    EXPECT_EQ(file.readAt(2, into, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(into), 4), "2345");
    EXPECT_EQ(file.readAt(8, into, 4), 2);
    // readAt() moves the sequential position: the two bytes read from 8 leave it at the end, 10,
    // so nothing follows.
    EXPECT_EQ(file.read(into, 4), 0);
    file.recordLogName();
    EXPECT_STREQ(logFacts.name, "D:\\IN\\Pic.Gif");

    // A name too long for the log record gives its last component.
    const std::string deep = "D:\\IN\\" + std::string(90, 'x') + "\\..\\Pic.Gif";
    // The directory has to exist for the ".." in the path to step back out of it.
    tree.dir("IN/" + std::string(90, 'x'));
    ASSERT_TRUE(file.open(deep.c_str()));
    file.recordLogName();
    EXPECT_STREQ(logFacts.name, "PIC.GIF");
}

TEST(FileInformationText, BuildThenParse) {
    FileInformation info;
    info.name = "pic.gif";
    info.size = 123456;
    info.modificationTime = 1709648530;
    info.mode = 0100644;
    info.remainingGiven = true;
    info.filesLeft = 3;
    info.bytesLeft = 5000000000ull;
    uint8_t out[128];
    // The filler makes a stray write past the returned length visible.
    std::memset(out, 0x55, sizeof out);
    const size_t length = buildFileInformation(info, out, sizeof out);
    const std::string text(reinterpret_cast<char*>(out), length);
    // The literal is split after \0 because "\0123456" would be read as the octal escape \012.
    // Size and counts are decimal, time and mode octal, and the explicit length keeps the embedded
    // NUL.
    EXPECT_EQ(text, std::string("pic.gif\0" "123456 14571625222 100644 0 3 5000000000\0", length));
    EXPECT_EQ(out[length], 0x55) << "nothing written past the text";

    const FileInformation back = parseFileInformation(out, length);
    EXPECT_EQ(back.name, "pic.gif");
    EXPECT_TRUE(back.present);
    EXPECT_EQ(back.size, 123456);
    EXPECT_EQ(back.modificationTime, 1709648530u);
    EXPECT_EQ(back.mode, 0100644u);
    EXPECT_EQ(back.filesLeft, 3u);
    EXPECT_EQ(back.bytesLeft, 5000000000ull);

    // Four fields without the counts; a long name is cut to fit the room.
    info.remainingGiven = false;
    info.name = std::string(300, 'n');
    // The fields take 27 characters and a NUL, the name its own NUL, so 99 of the 300 letters fit
    // in 128 bytes.
    const size_t cut = buildFileInformation(info, out, sizeof out);
    EXPECT_EQ(cut, sizeof out);
    EXPECT_EQ(out[127], 0);
    const FileInformation again = parseFileInformation(out, cut);
    EXPECT_EQ(again.size, 123456);
    EXPECT_EQ(again.serial, 0u);
    EXPECT_EQ(again.filesLeft, 0u);
    EXPECT_EQ(buildFileInformation(info, out, 10), 0u) << "no room for the fields";
}

TEST(FileInformationText, LooseSenders) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs that a plain C string would end at. Time and mode are
    // octal, so 17 means 15. Junk before a number is skipped, junk after its digits is dropped up
    // to the blank, and missing fields are 0. Oversized values stop at a ceiling, 2^53 for the
    // size and 0xFFFFFFFF for the mode, instead of wrapping.
    const struct {
        const char* what;
        std::string text;
        int64_t size;
        uint64_t time;
        uint32_t mode, filesLeft;
    } cases[] = {
        {"name only", "a\0"s, 0, 0, 0, 0},
        {"signed, blank-padded size", "a\0 \t-12 17"s, -12, 017, 0, 0},
        {"junk before the time", "a\0" "9 x17 644"s, 9, 017, 0644, 0},
        {"junk inside a field", "a\0" "9z 17q 644 0 2"s, 9, 017, 0644, 2},
        {"NUL ends the text", "a\0" "77\0 17"s, 77, 0, 0, 0},
        {"saturated", "a\0" "99999999999999999999999 7 77777777777777"s, int64_t(1) << 53, 7, 0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) {
        const FileInformation info = parseFileInformation(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        EXPECT_EQ(info.name, "a") << c.what;
        EXPECT_EQ(info.size, c.size) << c.what;
        EXPECT_EQ(info.modificationTime, c.time) << c.what;
        EXPECT_EQ(info.mode, c.mode) << c.what;
        EXPECT_EQ(info.filesLeft, c.filesLeft) << c.what;
    }
    // No NUL anywhere: the name is the whole buffer and nothing beyond it is read.
    const std::vector<uint8_t> full(64, 'x');
    const FileInformation info = parseFileInformation(full.data(), full.size());
    EXPECT_EQ(info.name.size(), 64u);
    EXPECT_FALSE(info.present);
    // The length decides, not the contents: with 0 the x bytes in the buffer are not taken as a
    // name.
    EXPECT_TRUE(parseFileInformation(full.data(), 0).name.empty());
}

}  // namespace

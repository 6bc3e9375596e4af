// DOS file services: path resolution, text mode, NUL, find-first, stamps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with expected bytes fails
// instead of crashing.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next line runs. An existing file is emptied first.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string upper(std::string s) {
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // plain char may hold.
    for (char& c : s) c = char(toupper((unsigned char)c));
    return s;
}

// A scratch tree mapped as drive D:, and the current directory inside it.
class DosFiles : public ::testing::Test {
protected:
    std::string root, oldCwd, oldDrives;
    // Tells a variable that was unset from one that was set but empty, so that TearDown can
    // restore either.
    bool hadDrives = false;

    void SetUp() override {
        char tmpl[] = "/tmp/pixvane-dosXXXXXX";
        // mkdtemp replaces the X's in tmpl with a unique name and creates the directory.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char real[PATH_MAX];
        // Symbolic links in the path are resolved, because getcwd reports the resolved path and
        // the tests compare root with results as text.
        ASSERT_NE(realpath(tmpl, real), nullptr);
        root = real;
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        if (const char* d = getenv("PIXVANE_DRIVES")) {
            hadDrives = true;
            oldDrives = d;
        }
        // C: covers the whole host tree and D: only the scratch tree, so a scratch file can be
        // named through either drive.
        setenv("PIXVANE_DRIVES", ("C=/,D=" + root).c_str(), 1);
        ASSERT_EQ(chdir(root.c_str()), 0);
        mkdir((root + "/Pics").c_str(), 0755);
        // Two names that differ only in case, which needs a case-sensitive host file system; they
        // test which one a DOS name picks.
        mkdir((root + "/CASE").c_str(), 0755);
        mkdir((root + "/Case").c_str(), 0755);
        spit(root + "/Pics/Photo.GIF", "GIF89a");
        spit(root + "/readme", "r");
    }
    void TearDown() override {
        // The test leaves the tree before removing it. ADD_FAILURE does not return, so the
        // environment is restored and the tree removed even when this step fails.
        if (chdir(oldCwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd;
        if (hadDrives) setenv("PIXVANE_DRIVES", oldDrives.c_str(), 1);
        else unsetenv("PIXVANE_DRIVES");
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
    }
};

TEST_F(DosFiles, ResolvesPathsToHostPaths) {
    // Each result is compared as text, so the host's own spelling must come back for parts that
    // exist. For "D:\\case" neither directory matches exactly, and CASE comes first because 'A'
    // (0x41) sorts below 'a' (0x61). An empty result means that the name maps to no host path.
    struct Case { std::string dos, host; } cases[] = {
        {"D:\\PICS\\PHOTO.GIF", root + "/Pics/Photo.GIF"},        // case ignored
        {"d:/pics/photo.gif", root + "/Pics/Photo.GIF"},          // either separator
        {"pics\\Photo.gif", root + "/Pics/Photo.GIF"},            // relative to the current directory
        {upper(root) + "\\PICS\\PHOTO.GIF", root + "/Pics/Photo.GIF"},  // leading separator: from /
        {"C:" + upper(root) + "/pics/photo.gif", root + "/Pics/Photo.GIF"},
        {"D:\\Case", root + "/Case"},                             // the exact spelling wins
        {"D:\\case", root + "/CASE"},                             // else the first in byte order
        {"D:\\PICS\\New.gif", root + "/Pics/New.gif"},            // missing part kept as written
        {"D:\\NewDir\\X\\Y.TXT", root + "/NewDir/X/Y.TXT"},
        {"D:\\README.", root + "/readme"},                        // a trailing dot is no extension
        {"D:\\PICS\\", root + "/Pics/"},
        {"D:\\..\\..\\PICS\\PHOTO.GIF", root + "/Pics/Photo.GIF"}, // ".." stops at the drive's root
        {"D:\\PICS\\..\\README", root + "/readme"},
        {"D:\\PICS\\NUL", "/dev/null"},
        {"nul", "/dev/null"},
        {"D:\\MISSING\\NUL", root + "/MISSING/NUL"},              // no directory, no NUL
        {"E:\\X", ""},                                            // unknown drive
    };
    for (const Case& c : cases) EXPECT_EQ(pc::hostPath(c.dos.c_str()), c.host) << c.dos;
}

TEST_F(DosFiles, DefaultDrivesMapOnlyC) {
    // The drive map follows the environment as it is now, not as it was at the first call, so a
    // test can change it midway.
    unsetenv("PIXVANE_DRIVES");
    EXPECT_EQ(pc::hostPath(("c:" + root + "/pics").c_str()), root + "/Pics");
    EXPECT_EQ(pc::hostPath("D:\\X"), "");
}

TEST_F(DosFiles, CreatesNewFilesAndRefusesDirectories) {
    std::FILE* f = pc::dosOpen("D:\\PICS\\NEW.BIN", "wb");
    ASSERT_NE(f, nullptr);
    fputs("abc", f);
    // The three characters may still sit in the stream's buffer, so the size of the file on disk
    // alone would not be enough.
    EXPECT_EQ(pc::dosFileLength(f), 3);  // buffered bytes count
    EXPECT_EQ(pc::dosClose(f), 0);
    EXPECT_EQ(slurp(root + "/Pics/NEW.BIN"), "abc");

    EXPECT_EQ(pc::dosOpen("D:\\PICS", "rb"), nullptr);
    // Opening for writing creates the file but never the directory above it.
    EXPECT_EQ(pc::dosOpen("D:\\NODIR\\X.BIN", "wb"), nullptr);
    EXPECT_EQ(pc::dosOpen("E:\\X.BIN", "wb"), nullptr);
}

// Whatever already holds a name, creating anew refuses it and leaves it as
// it was; a link, even one pointing nowhere yet, is never followed.
TEST_F(DosFiles, CreateNewNeverOpensWhatIsThere) {
    const std::string outside = root + "/outside.txt";
    spit(root + "/Pics/OLD.BIN", "old");
    // The target does not exist: an ordinary creating open would follow the link and make
    // outside.txt, which the check after the loop would find.
    ASSERT_EQ(symlink(outside.c_str(), (root + "/Pics/dangling").c_str()), 0);
    ASSERT_EQ(symlink((root + "/Pics/OLD.BIN").c_str(), (root + "/Pics/tofile").c_str()), 0);
    // The names cover a file in its own spelling and in another case, a link to nothing, a link to
    // a file, a directory and the NUL device.
    for (const char* taken : {"D:\\PICS\\OLD.BIN", "D:\\pics\\old.bin", "D:\\PICS\\DANGLING",
                              "D:\\PICS\\TOFILE", "D:\\PICS", "D:\\PICS\\NUL"}) {
        // Cleared so that a value left by the previous name cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(pc::dosCreateNew(taken), nullptr) << taken;
        EXPECT_EQ(errno, EEXIST) << taken;
    }
    EXPECT_EQ(slurp(root + "/Pics/OLD.BIN"), "old");
    EXPECT_NE(access(outside.c_str(), F_OK), 0);  // the link led nowhere and still does

    std::FILE* f = pc::dosCreateNew("D:\\PICS\\FRESH.BIN");
    ASSERT_NE(f, nullptr);
    fputs("new", f);
    EXPECT_EQ(pc::dosClose(f), 0);
    EXPECT_EQ(slurp(root + "/Pics/FRESH.BIN"), "new");
}

// Appending (a resumed transfer) adds only to an ordinary file that is
// there: no link followed, no device, FIFO or directory, nothing created.
TEST_F(DosFiles, AppendExistingOnlyToAnOrdinaryFile) {
    // The link leads to a perfectly ordinary file, so its refusal comes from the link itself.
    ASSERT_EQ(symlink((root + "/Pics/Photo.GIF").c_str(), (root + "/Pics/link.gif").c_str()), 0);
    // Opening a FIFO for writing normally waits for a reader; there is none here, so the call must
    // refuse it without blocking.
    ASSERT_EQ(mkfifo((root + "/Pics/fifo").c_str(), 0600), 0);
    // EACCES means that something is there but is no ordinary file; ENOENT means that there is
    // nothing to append to, and NUL counts as that.
    const struct { const char* path; int error; } refused[] = {
        {"D:\\PICS\\LINK.GIF", EACCES}, {"D:\\PICS\\FIFO", EACCES}, {"D:\\PICS", EACCES},
        {"D:\\PICS\\NUL", ENOENT}, {"D:\\PICS\\NONE.GIF", ENOENT},
    };
    for (const auto& r : refused) {
        errno = 0;
        EXPECT_EQ(pc::dosAppendExisting(r.path), nullptr) << r.path;
        EXPECT_EQ(errno, r.error) << r.path;
    }
    EXPECT_NE(access((root + "/Pics/NONE.GIF").c_str(), F_OK), 0);
    std::FILE* appended = pc::dosAppendExisting("D:\\pics\\photo.gif");
    // The && chain stops at a null stream, so a failed open is reported without handing null to
    // fputs or dosClose.
    EXPECT_TRUE(appended && fputs("++", appended) >= 0 && pc::dosClose(appended) == 0);
    EXPECT_EQ(slurp(root + "/Pics/Photo.GIF"), "GIF89a++");
}

TEST_F(DosFiles, SizeByNameAndTruncateThroughTheOpenFile) {
    EXPECT_EQ(pc::dosFileSize("D:\\PICS\\PHOTO.GIF"), 6);
    EXPECT_EQ(pc::dosFileSize("D:\\PICS"), -1);
    EXPECT_EQ(pc::dosFileSize("D:\\PICS\\NUL"), -1);
    EXPECT_EQ(pc::dosFileSize("D:\\PICS\\NONE"), -1);
    std::FILE* f = pc::dosOpen("D:\\PICS\\PHOTO.GIF", "r+b");
    ASSERT_NE(f, nullptr);
    // The name is taken by a link to another file while the file is open:
    // the cut still goes to the open file only.
    spit(root + "/other", "untouched");
    ASSERT_EQ(rename((root + "/Pics/Photo.GIF").c_str(), (root + "/moved").c_str()), 0);
    ASSERT_EQ(symlink((root + "/other").c_str(), (root + "/Pics/Photo.GIF").c_str()), 0);
    EXPECT_EQ(pc::dosTruncate(f, 3), 0);
    EXPECT_EQ(pc::dosClose(f), 0);
    EXPECT_EQ(slurp(root + "/moved"), "GIF");
    EXPECT_EQ(slurp(root + "/other"), "untouched");
    EXPECT_NE(pc::dosTruncate(nullptr, 0), 0);
}

// Every file read by name is a name the user or the peer gave. Only an
// ordinary file (or NUL) is opened: a FIFO without a writer, a device, a
// directory is refused at once; the open never waits for a writer.
TEST_F(DosFiles, ReadingTakesOnlyOrdinaryFilesAndNeverBlocks) {
    ASSERT_EQ(mkfifo((root + "/Pics/pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink((root + "/Pics/pipe").c_str(), (root + "/Pics/topipe").c_str()), 0);
    ASSERT_EQ(symlink((root + "/Pics/Photo.GIF").c_str(), (root + "/Pics/tophoto").c_str()), 0);
    for (const char* refused : {"D:\\PICS\\PIPE", "D:\\PICS\\TOPIPE", "C:\\DEV\\ZERO", "/dev/urandom", "D:\\PICS"}) {
        for (const char* mode : {"rb", "rt"}) {
            errno = 0;
            EXPECT_EQ(pc::dosOpen(refused, mode), nullptr) << refused << " " << mode;
            EXPECT_EQ(errno, EACCES) << refused;
        }
    }
    // A link to an ordinary file is that file; NUL reads as empty.
    for (const char* taken : {"D:\\PICS\\TOPHOTO", "D:\\PICS\\NUL"}) {
        std::FILE* f = pc::dosOpen(taken, "rb");
        ASSERT_NE(f, nullptr) << taken;
        char bytes[8] = {};
        const size_t got = std::fread(bytes, 1, sizeof bytes, f);
        EXPECT_EQ(std::string(bytes, got), std::string(taken).ends_with("NUL") ? "" : "GIF89a");
        EXPECT_EQ(pc::dosClose(f), 0);
    }
}

// Whether a file opened for writing still has its name where it was opened:
// asked of the open file, so deletion, a replacement and a link swapped in
// are all seen, and so is the removal of its whole directory.
TEST_F(DosFiles, AnOpenFileKnowsWhetherItStillHasItsName) {
    mkdir((root + "/In").c_str(), 0755);
    const std::string name = root + "/In/FILE.BIN";
    const struct {
        const char* what;
        std::function<void()> change;
        bool named;
    } cases[] = {
        {"left alone", [] {}, true},
        {"deleted", [&] { unlink(name.c_str()); }, false},
        {"replaced by another file", [&] { unlink(name.c_str()); spit(name, "x"); }, false},
        {"replaced by a link to it", [&] {
             rename(name.c_str(), (root + "/In/elsewhere").c_str());
             symlink((root + "/In/elsewhere").c_str(), name.c_str());
         }, false},
        {"its directory removed", [&] {
             unlink(name.c_str());
             rmdir((root + "/In").c_str());
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mkdir((root + "/In").c_str(), 0755);
        unlink(name.c_str());
        unlink((root + "/In/elsewhere").c_str());
        std::FILE* f = pc::dosCreateNew("D:\\IN\\FILE.BIN");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(pc::dosStillNamed(f));
        c.change();
        EXPECT_EQ(pc::dosStillNamed(f), c.named);
        EXPECT_EQ(pc::dosClose(f), 0);
    }
    std::FILE* sink = pc::dosOpen("D:\\PICS\\NUL", "wb");
    EXPECT_TRUE(pc::dosStillNamed(sink));
    pc::dosClose(sink);
    EXPECT_FALSE(pc::dosStillNamed(nullptr));
}

TEST_F(DosFiles, ReadsSeeksAndWritesKeepTheirPlace) {
    spit(root + "/data.bin", "0123456789");
    std::FILE* f = pc::dosOpen("DATA.BIN", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), '0');
    EXPECT_EQ(fgetc(f), '1');
    EXPECT_EQ(ftell(f), 2);
    EXPECT_EQ(fseek(f, 7, SEEK_SET), 0);
    char buf[8] = {};
    // Eight bytes are asked for but only 7, 8 and 9 are left. The buffer began as zeros, so the
    // short read still ends in a NUL for the string comparison.
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 3u);
    EXPECT_STREQ(buf, "789");
    EXPECT_EQ(pc::dosFileLength(f), 10);
    pc::dosClose(f);

    f = pc::dosOpen("data.bin", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), '0');
    EXPECT_EQ(fgetc(f), '1');
    // C requires a positioning call between reading and writing on an update stream. This one
    // moves nowhere, so "ab" lands on bytes 2 and 3.
    EXPECT_EQ(fseek(f, 0, SEEK_CUR), 0);
    fputs("ab", f);
    // The end is byte 10, so "!" makes the file 11 bytes long.
    EXPECT_EQ(fseek(f, 0, SEEK_END), 0);
    fputs("!", f);
    pc::dosClose(f);
    EXPECT_EQ(slurp(root + "/data.bin"), "01ab456789!");
}

// Asking where a reader is, piece after piece across many read-aheads, and
// then writing there, reads and writes the bytes in their places.
TEST_F(DosFiles, TellBetweenPiecesOfALongFile) {
    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
    spit(root + "/long.bin", data);
    for (const char* mode : {"rb", "r+b"}) {
        SCOPED_TRACE(mode);
        std::FILE* f = pc::dosOpen("LONG.BIN", mode);
        ASSERT_NE(f, nullptr);
        std::string got;
        char piece[256];
        size_t n;
        while ((n = fread(piece, 1, sizeof piece, f)) > 0) {
            got.append(piece, n);
            ASSERT_EQ(ftell(f), long(got.size()));
            if (got.size() == 40192 && mode[1] == '+') {
                ASSERT_EQ(fseek(f, 0, SEEK_CUR), 0);
                fputs("XY", f);
                data.replace(got.size(), 2, "XY");
                ASSERT_EQ(fseek(f, 0, SEEK_CUR), 0);
                got += "XY";
                ASSERT_EQ(ftell(f), long(got.size()));
            }
        }
        EXPECT_TRUE(got == data);
        EXPECT_EQ(fseek(f, 33000, SEEK_SET), 0);
        ASSERT_EQ(fread(piece, 1, 10, f), 10u);
        EXPECT_EQ(std::string(piece, 10), data.substr(33000, 10));
        EXPECT_EQ(ftell(f), 33010);
        pc::dosClose(f);
    }
    EXPECT_TRUE(slurp(root + "/long.bin") == data);
}

// Every read of a file counts as work, so releasing the time slice between
// two reads does not sleep (simulated time only moves at an idle release).
TEST_F(DosFiles, FileReadsKeepThePcAwake) {
    // 600 bytes hold two full reads of 256, so neither comes up short at the end of the file.
    spit(root + "/data.bin", std::string(600, 'x'));
    pc::useSimulatedClock(0);
    std::FILE* f = pc::dosOpen("DATA.BIN", "rb");
    ASSERT_NE(f, nullptr);
    char buf[256];
    for (int i = 0; i < 2; ++i) {
        // Uses up the activity left by the open or the previous read; otherwise that, and not the
        // read below, could be what holds the clock.
        pc::releaseTimeSlice();
        uint64_t before = pc::nowNanos();
        ASSERT_EQ(fread(buf, 1, sizeof buf, f), sizeof buf);
        pc::releaseTimeSlice();
        EXPECT_EQ(pc::nowNanos(), before) << "read " << i;
    }
    pc::dosClose(f);
    // This release absorbs what the file work left behind, so the next one is idle.
    pc::releaseTimeSlice();
    uint64_t before = pc::nowNanos();
    pc::releaseTimeSlice();  // nothing done since: the clock moves on
    EXPECT_GT(pc::nowNanos(), before);
}

TEST_F(DosFiles, TextModeTranslatesLineEnds) {
    std::FILE* f = pc::dosOpen("T.TXT", "wt");
    ASSERT_NE(f, nullptr);
    fputs("one\ntwo\n", f);
    pc::dosClose(f);
    // Each newline is written as CR LF, so 8 characters become 10 bytes; the binary file below
    // keeps its single LF.
    EXPECT_EQ(slurp(root + "/T.TXT"), "one\r\ntwo\r\n");

    f = pc::dosOpen("B.BIN", "wb");
    fputs("one\n", f);
    pc::dosClose(f);
    EXPECT_EQ(slurp(root + "/B.BIN"), "one\n");

    // Reading as text: CR LF becomes LF, a lone CR stays, Ctrl-Z ends the text.
    spit(root + "/R.TXT", "a\r\nb\rc\r\n\r\x1Atail");
    // Reading one character at a time and reading a block must give the same text.
    for (bool byChar : {false, true}) {
        f = pc::dosOpen("r.txt", "rt");
        ASSERT_NE(f, nullptr);
        std::string got;
        if (byChar) {
            // c is an int so that EOF stays distinct from every byte value.
            for (int c; (c = fgetc(f)) != EOF;) got += char(c);
        } else {
            char buf[64];
            got.assign(buf, fread(buf, 1, sizeof buf, f));
        }
        pc::dosClose(f);
        EXPECT_EQ(got, "a\nb\rc\n\r") << (byChar ? "fgetc" : "fread");
    }
}

TEST_F(DosFiles, NulIsADeviceInEveryExistingDirectory) {
    std::FILE* f = pc::dosOpen("D:\\PICS\\NUL", "wb");
    ASSERT_NE(f, nullptr);
    // Writes to NUL succeed and vanish, and the flush makes sure that the device has really taken
    // them.
    EXPECT_GE(fputs("discarded", f), 0);
    EXPECT_EQ(fflush(f), 0);
    pc::dosClose(f);
    f = pc::dosOpen("nul", "rb");
    ASSERT_NE(f, nullptr);
    // Reading NUL meets the end at once.
    EXPECT_EQ(fgetc(f), EOF);
    pc::dosClose(f);

    EXPECT_TRUE(pc::dosExists("D:\\PICS\\NUL"));
    EXPECT_FALSE(pc::dosExists("D:\\MISSING\\NUL"));
    EXPECT_EQ(pc::dosOpen("D:\\MISSING\\NUL", "rb"), nullptr);
    // The name resolves to /dev/null, so the delete has to recognise the device and refuse; a run
    // with enough rights would otherwise remove it from the host.
    EXPECT_NE(pc::dosDelete("D:\\PICS\\NUL"), 0);  // never the host's null device
    struct stat st;
    EXPECT_EQ(stat("/dev/null", &st), 0);
}

TEST_F(DosFiles, ExistenceDeleteAndRename) {
    EXPECT_TRUE(pc::dosExists("D:\\pics\\photo.gif"));
    EXPECT_FALSE(pc::dosExists("D:\\PICS"));  // a directory is no file
    EXPECT_TRUE(pc::dosDirectoryExists("D:\\PICS"));
    // A trailing separator of either kind is accepted on a directory name.
    EXPECT_TRUE(pc::dosDirectoryExists("D:\\PICS\\"));
    EXPECT_TRUE(pc::dosDirectoryExists("d:/pics/"));
    EXPECT_FALSE(pc::dosDirectoryExists("D:\\PICS\\PHOTO.GIF"));
    EXPECT_FALSE(pc::dosDirectoryExists("E:\\"));

    EXPECT_NE(pc::dosDelete("D:\\PICS"), 0);
    EXPECT_EQ(access((root + "/Pics").c_str(), F_OK), 0);

    spit(root + "/other.gif", "x");
    // OTHER.GIF finds other.gif in spite of its case. The host's rename() would replace that file
    // silently, so the existing target has to be checked for.
    EXPECT_NE(pc::dosRename("D:\\README", "D:\\OTHER.GIF"), 0);  // never replaces
    EXPECT_EQ(slurp(root + "/other.gif"), "x");
    // A rename may move a file to another directory on the drive; the new name keeps the spelling
    // it was given.
    EXPECT_EQ(pc::dosRename("D:\\README", "D:\\PICS\\MOVED.TXT"), 0);
    EXPECT_EQ(slurp(root + "/Pics/MOVED.TXT"), "r");

    EXPECT_EQ(pc::dosDelete("d:\\pics\\moved.txt"), 0);
    EXPECT_NE(access((root + "/Pics/MOVED.TXT").c_str(), F_OK), 0);
    // The file is gone by now, and deleting a missing file is an error.
    EXPECT_NE(pc::dosDelete("d:\\pics\\moved.txt"), 0);
}

// Runs a whole search and returns the names in the order found. The one FindData carries the
// search from the first call through the later ones, so the same object must go to each, and to
// the close, which also runs when nothing matched.
std::vector<std::string> findAll(const char* pattern, uint8_t attributes,
                                 std::vector<pc::FindData>* entries = nullptr) {
    std::vector<std::string> names;
    pc::FindData d;
    for (int r = pc::dosFindFirst(pattern, d, attributes); r == 0; r = pc::dosFindNext(d)) {
        names.push_back(d.name);
        // The entry is copied because the next call fills d again.
        if (entries) entries->push_back(d);
    }
    pc::dosFindClose(d);
    return names;
}

TEST_F(DosFiles, FindFollowsDosWildcards) {
    mkdir((root + "/w").c_str(), 0755);
    mkdir((root + "/w/sub.gif").c_str(), 0755);
    for (const char* n : {"a.gif", "B.GIF", "c.txt", "readme", "holiday_photo.gif", ".hidden.gif"})
        spit(root + "/w/" + n, "12345");
    using V = std::vector<std::string>;
    // Names come back in byte order, so B.GIF (0x42) stands before a.gif (0x61). Attribute 0x10
    // adds directories to the files instead of selecting them alone. "*.*" also matches readme,
    // which has no extension, while .hidden.gif is not listed by any of these patterns.
    struct Case { const char* pattern; uint8_t attrib; V names; } cases[] = {
        {"W\\*.GIF", 0, {"B.GIF", "a.gif", "holiday_photo.gif"}},
        {"W\\*.GIF", 0x10, {"B.GIF", "a.gif", "holiday_photo.gif", "sub.gif"}},
        {"d:/w/*.*", 0, {"B.GIF", "a.gif", "c.txt", "holiday_photo.gif", "readme"}},
        {"W\\*", 0, {"readme"}},                 // no extension in the pattern: none in the name
        {"W\\?.GIF", 0, {"B.GIF", "a.gif"}},
        {"W\\A?.GIF", 0, {"a.gif"}},              // '?' past the end matches nothing
        {"W\\R*", 0, {"readme"}},
        {"W\\*.T?T", 0, {"c.txt"}},
        {"W\\H*X.GIF", 0, {"holiday_photo.gif"}}, // '*' fills the rest of the part
        {"W\\A.GIF", 0, {"a.gif"}},               // no wildcard: the name, any case
        {"W\\NOPE.*", 0, {}},
        {"MISSING\\*.*", 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(findAll(c.pattern, c.attrib), c.names) << c.pattern;

    std::vector<pc::FindData> entries;
    findAll("W\\*.GIF", 0x10, &entries);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].attrib & 0x10, 0);
    EXPECT_EQ(entries[0].size, 5u);
    // The directory sorts last, after the three files, and carries the directory bit.
    EXPECT_EQ(entries[3].attrib, 0x10);
}

TEST_F(DosFiles, StampsRoundTrip) {
    pc::DosStamp s;
    s.date = uint16_t(((2021 - 1980) << 9) | (7 << 5) | 14);
    s.time = uint16_t((13 << 11) | (45 << 5) | (58 / 2));
    pc::DosStamp back = pc::dosStampFromUnix(pc::unixFromDosStamp(s));
    EXPECT_EQ(back.date, s.date);
    EXPECT_EQ(back.time, s.time);

    // Set through the open file, after its last write; read by name and
    // through an open file.
    std::FILE* f = pc::dosOpen("D:\\PICS\\PHOTO.GIF", "ab");
    ASSERT_NE(f, nullptr);
    fputs("+", f);   // still in the buffer when the stamp is set
    ASSERT_TRUE(pc::dosSetStamp(f, s));
    EXPECT_EQ(pc::dosClose(f), 0);
    pc::DosStamp got;
    ASSERT_TRUE(pc::dosGetStamp("d:\\pics\\photo.gif", got));
    EXPECT_EQ(got.date, s.date);
    EXPECT_EQ(got.time, s.time);
    f = pc::dosOpen("D:\\PICS\\PHOTO.GIF", "rb");
    pc::DosStamp open;
    ASSERT_TRUE(pc::dosGetStamp(f, open));
    EXPECT_EQ(open.date, s.date);
    EXPECT_EQ(open.time, s.time);
    pc::dosClose(f);
    EXPECT_FALSE(pc::dosGetStamp("D:\\NONE.GIF", got));

    pc::DosStamp early = pc::dosStampFromUnix(0);  // 1970 is before any DOS date
    EXPECT_EQ(early.date, (1 << 5) | 1);
    EXPECT_EQ(early.time, 0);
}

TEST_F(DosFiles, CurrentDirectoryIsADosPath) {
    // The root of C: contains this directory too, yet the drive mapped directly to it is the one
    // named.
    EXPECT_EQ(pc::dosCurrentDirectory(), "D:\\");
    ASSERT_EQ(chdir((root + "/Pics").c_str()), 0);
    EXPECT_EQ(pc::dosCurrentDirectory(), "D:\\PICS\\");
    // The result ends in a separator and can be passed back as a path, giving the host's spelling
    // again.
    EXPECT_EQ(pc::hostPath(pc::dosCurrentDirectory().c_str()), root + "/Pics/");
    // With D: gone the same directory is named through C:, with its full path in upper case.
    setenv("PIXVANE_DRIVES", "C=/", 1);
    std::string dosRoot = upper(root);
    for (char& c : dosRoot) if (c == '/') c = '\\';
    EXPECT_EQ(pc::dosCurrentDirectory(), "C:" + dosRoot + "\\PICS\\");
}

}  // namespace

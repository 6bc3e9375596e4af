// Names after the command word: list files, wildcards, send directories.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/dos_scratch.h"
#include "frame/options.h"
#include "common/settings.h"

using namespace pixvane;

namespace {

class FileQueueTest : public ::testing::Test {
protected:
    DosScratch tree;
    void SetUp() override {
        resetSettings();
        for (const char* d : {"a", "b", "x", "in", "pic", "dl"}) tree.dir(d);
        tree.file("b/PIC.GIF", "12345");
        tree.file("b/two.gif", "123");
        tree.dir("b/folder.gif");
        tree.file("x/A.GIF", "1");
        tree.file("x/B.GIF", "22");
        tree.file("a/note.txt", "n");
        std::strcpy(settings.sendDirectories, "D:\\A\\;D:\\B\\");
    }
    void TearDown() override { resetSettings(); }

    std::vector<std::string> queued() const {
        return {fileQueue.names.begin(), fileQueue.names.begin() + fileQueue.count};
    }
    void add(const std::vector<std::string>& words, char direction = 'S') {
        for (const std::string& w : words) {
            fileQueue.add(w.c_str(), direction);
            if (settings.errorCode) break;
        }
    }
};

using Names = std::vector<std::string>;

TEST_F(FileQueueTest, NamesAreFoundInTheSendDirectories) {
    add({"PIC.GIF"});
    EXPECT_EQ(queued(), Names{"D:\\B\\PIC.GIF"});
    EXPECT_EQ(fileQueue.batchTotal, 5u);

    resetSettings();
    std::strcpy(settings.sendDirectories, "D:\\A\\;D:\\B\\");
    add({"*.GIF"});  // only B holds GIF files; its directory is not queued
    EXPECT_EQ(queued(), (Names{"D:\\B\\PIC.GIF", "D:\\B\\two.gif"}));
    EXPECT_EQ(fileQueue.batchTotal, 8u);

    // When no send directory has a match, the current directory is searched.
    resetSettings();
    std::strcpy(settings.sendDirectories, "D:\\A\\");
    tree.file("here.gif", "hh");
    add({"*.gif"});
    EXPECT_EQ(queued(), Names{"here.gif"});
    EXPECT_EQ(settings.errorCode, 0);
}

TEST_F(FileQueueTest, DirectoryOfOneNameCarriesToTheNext) {
    // B.GIF is taken from the current directory when it is there...
    tree.file("B.GIF", "333");
    add({"D:\\X\\A.GIF", "B.GIF"});
    EXPECT_EQ(queued(), (Names{"D:\\X\\A.GIF", "B.GIF"}));
    EXPECT_EQ(fileQueue.batchTotal, 4u);

    // ...else from the directory of the name before, not the send directories.
    resetSettings();
    std::strcpy(settings.sendDirectories, "D:\\A\\;D:\\B\\");
    unlink(tree.at("B.GIF").c_str());
    add({"D:\\X\\A.GIF", "B.GIF", "*.GIF"});
    EXPECT_EQ(queued(), (Names{"D:\\X\\A.GIF", "D:\\X\\B.GIF", "D:\\X\\A.GIF", "D:\\X\\B.GIF"}));

    // A wildcard with its own directory.
    resetSettings();
    add({"d:\\x\\?.gif"});
    EXPECT_EQ(queued(), (Names{"d:\\x\\A.GIF", "d:\\x\\B.GIF"}));
}

TEST_F(FileQueueTest, ListFilesNest) {
    // Blank-separated words, line ends of either kind; a nested list's
    // names come where it stands.
    tree.file("main.lst", "PIC.GIF\r\n  @D:\\MORE.LST\tD:\\X\\A.GIF\n");
    tree.file("more.lst", "two.gif\r\n");
    add({"@MAIN.LST"});
    EXPECT_EQ(settings.errorCode, 0);
    EXPECT_EQ(queued(), (Names{"D:\\B\\PIC.GIF", "D:\\B\\two.gif", "D:\\X\\A.GIF"}));
    EXPECT_EQ(fileQueue.batchTotal, 9u);
}

TEST_F(FileQueueTest, Errors) {
    tree.file("self.lst", "@SELF.LST");
    struct Case { Names words; char direction; int error; } cases[] = {
        {{"MISSING.GIF"}, 'S', 5},
        {{"D:\\B\\MISSING.GIF"}, 'S', 5},     // with a path: only there
        {{"D:\\X\\A.GIF", "PIC.GIF"}, 'S', 5}, // carried directory, not the send directories
        {{"@NOLIST.LST"}, 'S', 5},
        {{"*.ZIP"}, 'S', 5},
        {{"D:\\X\\*.TXT"}, 'S', 5},
        {{"@SELF.LST"}, 'S', 5},               // a list naming itself ends, with an error
        {{"*.GIF"}, 'R', 6},
        {{"@MORE.LST"}, 'R', 7},
    };
    for (const Case& c : cases) {
        resetSettings();
        std::strcpy(settings.sendDirectories, "D:\\A\\;D:\\B\\");
        add(c.words, c.direction);
        EXPECT_EQ(settings.errorCode, c.error) << c.words.back();
    }
}

TEST_F(FileQueueTest, XmodemReceiveName) {
    std::strcpy(settings.receiveDirectories, "D:\\DL\\;D:\\PIC\\(*.GIF)");
    add({"C:\\IN\\X.GIF"}, 'R');
    add({"X.GIF"}, 'R');
    EXPECT_EQ(queued(), (Names{"C:\\IN\\X.GIF", "C:\\IN\\X.GIF"}));  // the carried directory first

    resetSettings();
    std::strcpy(settings.receiveDirectories, "D:\\DL\\;D:\\PIC\\(*.GIF)");
    add({"X.GIF", "Y.TXT"}, 'R');
    EXPECT_EQ(queued(), (Names{"D:\\PIC\\X.GIF", "D:\\DL\\Y.TXT"}));
    EXPECT_EQ(settings.errorCode, 0);
}

TEST_F(FileQueueTest, FindSendDirectory) {
    struct Case { const char* name; const char* ext; const char* dir; } cases[] = {
        {"", "", "D:\\A\\"},        // no name: the first send directory
        {"*.*", "", "D:\\A\\"},
        {"*", ".*", "D:\\A\\"},
        {"NOTE", ".TXT", "D:\\A\\"},
        {"pic", ".gif", "D:\\B\\"},
        {"PIC junk", ".GIF junk", "D:\\B\\"},  // each part cut at its first blank
        {"*", ".GIF", "D:\\B\\"},
        {"NONE", ".GIF", ""},       // the current directory
    };
    for (const Case& c : cases) EXPECT_STREQ(findSendDirectory(c.name, c.ext), c.dir) << c.name << c.ext;
}

TEST_F(FileQueueTest, QueueHoldsMoreThanItsDosSize) {
    for (int i = 0; i < kFileQueueSize + 6; ++i) fileQueue.add("PIC.GIF", 'S');
    EXPECT_EQ(fileQueue.count, kFileQueueSize + 6);
    EXPECT_EQ(fileQueue.names[kFileQueueSize + 5], "D:\\B\\PIC.GIF");
    EXPECT_EQ(fileQueue.batchTotal, 5u * (kFileQueueSize + 6));

    fileQueue.clear();
    EXPECT_EQ(fileQueue.count, 0);
    EXPECT_EQ(fileQueue.batchTotal, 0u);
    EXPECT_EQ(fileQueue.names[0], "");
}

}  // namespace

// `qb` as the whole program runs it, on the simulated clock with our host
// on COM1: exit codes, the log, the upload directories, and the picture a
// downloaded GIF leaves on the screen.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/bp_host.h"
#include "frame/driver.h"
#include "pc/machine.h"
#include "support/png_snapshot.h"
#include "support/scripted_peer.h"

using namespace pixvane;

namespace {

using Bytes = BpHost::Bytes;

class Program : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::unique_ptr<BpHost> host;

    void SetUp() override {
        char pattern[] = "/tmp/pixvane-qb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        for (const char* name : {"DSZLOG", "DSZPORT", "DIRRX", "PIXVANE", "QXCFG", "PIXVANE_SNAPSHOT",
                                 "PIXVANE_KEYS", "PIXVANE_VIDEO"})
            unsetenv(name);
        setenv("PIXVANE_SCREEN", "none", 1);
        setenv("DSZLOG", (dir / "dsz.log").c_str(), 1);
        host = std::make_unique<BpHost>();
    }
    void TearDown() override {
        for (const char* name : {"DSZLOG", "PIXVANE_SNAPSHOT", "PIXVANE_KEYS"}) unsetenv(name);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Runs the program with `host` at the far end of COM1.
    int run(std::vector<std::string> words) {
        pc::useSimulatedClock();
        auto peer = std::make_unique<ScriptedPeer>();
        BpHost* h = host.get();
        ScriptedPeer* p = peer.get();
        h->emit = [p](const Bytes& bytes) { p->answer(bytes); };
        peer->react = [h](ScriptedPeer&, uint8_t byte) { h->feed(byte); };
        pc::attachLink(1, std::move(peer));
        words.insert(words.begin(), "pixvane");
        std::vector<char*> args;
        for (std::string& word : words) args.push_back(word.data());
        testing::internal::CaptureStdout();
        const int code = pixvaneMain(int(args.size()), args.data());
        testing::internal::GetCapturedStdout();
        return code;
    }
    std::string text(const std::filesystem::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
};

TEST_F(Program, ExitCodeAndLogFollowTheTransfer) {
    const std::string content(3000, 'q');
    struct Case {
        const char* what;
        int failAfter;
        const char* keys;
        int exitCode;
        char status;
    } cases[] = {
        {"complete", -1, "", 0, 'C'},
        {"host gives up", 2, "", 1, 'E'},
        {"Esc", -1, "1:esc", 1, 'E'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "dsz.log");
        std::filesystem::remove(dir / "GOT.TXT");
        host = std::make_unique<BpHost>();
        host->failAfterData = c.failAfter;
        host->download("GOT.TXT", bytesOf(content));
        if (*c.keys) {
            // Esc once the data flows; the host falls silent until then.
            setenv("PIXVANE_KEYS", c.keys, 1);
            host->stallAfterData = 1;
        } else {
            unsetenv("PIXVANE_KEYS");
        }
        EXPECT_EQ(run({"-w0", "-b19200", "-f" + dir.string(), "qb"}), c.exitCode);
        const std::string log = text(dir / "dsz.log");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], c.status) << log;
        if (c.exitCode == 0) {
            EXPECT_EQ(text(dir / "GOT.TXT"), content);
        }
        if (*c.keys) {
            ASSERT_EQ(host->failures.size(), 1u);
            EXPECT_EQ(host->failures[0], (Bytes{'F', 'A'}));
        }
    }
}

// An upload name without a directory is found in the send directories, and
// the file sent is not deleted by -d.
TEST_F(Program, UploadComesFromTheSendDirectories) {
    std::ofstream(dir / "UP.TXT", std::ios::binary) << "upload me";
    host->plus();
    host->upload("UP.TXT");
    EXPECT_EQ(run({"-w0", "-b19200", "-d", "-f" + dir.string(), "qb"}), 0);
    EXPECT_EQ(host->uploaded, bytesOf("upload me"));
    EXPECT_TRUE(std::filesystem::exists(dir / "UP.TXT"));
    EXPECT_EQ(text(dir / "dsz.log").substr(0, 1), "C");
}

// A GIF that comes down with qb is drawn as it arrives: the screen at the
// end holds the picture that viewing the file from disk draws.
TEST_F(Program, DownloadedGifEndsOnThePictureViewDraws) {
    const std::string sample = std::string(PIXVANE_SOURCE_DIR) + "/samples/SUNSET.GIF";
    const std::string gif = text(sample);
    ASSERT_GT(gif.size(), 10000u);
    std::filesystem::create_directory(dir / "in");
    host->plus();
    host->download("SUNSET.GIF", bytesOf(gif));
    setenv("PIXVANE_SNAPSHOT", (dir / "received.png").c_str(), 1);
    EXPECT_EQ(run({"-w0", "-v1024", "-f" + (dir / "in").string(), "qb"}), 0);
    EXPECT_EQ(text(dir / "in" / "SUNSET.GIF"), gif);

    setenv("PIXVANE_SNAPSHOT", (dir / "viewed.png").c_str(), 1);
    EXPECT_EQ(run({"-w0", "-v1024", "view", sample}), 0);
    const Png got = readPng((dir / "received.png").string()), want = readPng((dir / "viewed.png").string());
    ASSERT_EQ(got.width, 1024);
    ASSERT_EQ(want.width, 1024);
    // The 640x480 picture sits 1:1 at (252, 184) on this screen.
    EXPECT_TRUE(samePixels(got, want, 252, 184, 640, 480));
    EXPECT_GT(coloursIn(got, 252, 184, 640, 480), 32u) << "the picture, not an empty frame";
}

}  // namespace

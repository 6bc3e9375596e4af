// Two Pixvanes joined by a socketpair, both paced at 115200 bit/s, as the
// demo runs them: one sends with Zmodem, the other receives and leaves
// snapshots of its screen part way through the file (PIXVANE_SNAPSHOT_AT).
#include <gtest/gtest.h>

#include "e2e/lrzsz_pair.h"
#include "support/png_snapshot.h"

namespace e2e {
namespace {

TEST(PixvanePair, PacedZmodemBatchWithSnapshotsAsThePictureGrows) {
    signal(SIGPIPE, SIG_IGN);
    char name[] = "/tmp/pixvane-pair-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path root = name;
    fs::create_directories(root / "recv");
    const fs::path sunset = fs::path(PIXVANE_SOURCE_DIR) / "samples" / "SUNSET.GIF";
    const fs::path tiles = fs::path(PIXVANE_SOURCE_DIR) / "samples" / "TILES.GIF";
    const std::map<std::string, std::string> common{
        {"PIXVANE_COM1", "fd:3,bps=115200"}, {"PIXVANE_SCREEN", "none"}, {"PIXVANE_TERMINAL", "0"}};
    Side receiver{{PIXVANE_BINARY, "-w0", "-f" + (root / "recv").string(), "-l" + (root / "rx.log").string(), "rz"},
                  root, common};
    receiver.env["PIXVANE_SNAPSHOT"] = (root / "shot%d.png").string();
    receiver.env["PIXVANE_SNAPSHOT_AT"] = "25,50,75";
    Side sender{{PIXVANE_BINARY, "-w0", "-l" + (root / "tx.log").string(), "sz", sunset.string(), tiles.string()},
                root, common};

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const pid_t rx = spawn(receiver, pair[0], true, root / "rx.out");
    const pid_t tx = spawn(sender, pair[1], true, root / "tx.out");
    close(pair[0]);
    close(pair[1]);
    int rxStatus = 0, txStatus = 0;
    waitpid(tx, &txStatus, 0);
    waitpid(rx, &rxStatus, 0);
    EXPECT_EQ(exitOf(txStatus), 0) << tail(root / "tx.out");
    ASSERT_EQ(exitOf(rxStatus), 0) << tail(root / "rx.out");
    // Each console's first line names the port's link, so a wrong one shows,
    // and the pace the line runs at (not the port's speed).
    for (const char* out : {"rx.out", "tx.out"}) {
        const Bytes console = readFile(root / out);
        EXPECT_EQ(std::string(console.begin(), console.end()).rfind("COM1 = fd:3, paced at 115200 bit/s\n", 0), 0u) << out;
    }
    EXPECT_EQ(readFile(root / "recv" / "SUNSET.GIF"), readFile(sunset));
    EXPECT_EQ(readFile(root / "recv" / "TILES.GIF"), readFile(tiles));

    // The sunset's lower rows (the water) are still empty at a quarter and
    // drawn at the end; each mark of each file leaves its own picture.
    for (const char* shot : {"shot1-25.png", "shot1-50.png", "shot1-75.png", "shot1.png", "shot2-75.png", "shot2.png"})
        EXPECT_TRUE(fs::exists(root / shot)) << shot;
    const Png quarter = readPng((root / "shot1-25.png").string());
    const Png end = readPng((root / "shot1.png").string());
    ASSERT_EQ(quarter.width, 640);
    ASSERT_EQ(end.width, 640);
    EXPECT_LE(coloursIn(quarter, 150, 400, 460, 50), 2u);
    EXPECT_GT(coloursIn(end, 150, 400, 460, 50), 8u);
    if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

}  // namespace
}  // namespace e2e

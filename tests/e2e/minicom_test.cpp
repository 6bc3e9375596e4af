// Pixvane as minicom's Zmodem protocol, with the README's entries: minicom
// runs in a pseudo-terminal on a UNIX socket whose far end is another
// Pixvane. A download starts by itself (minicom's Zmodem auto-start runs
// the entry named zmodem), an upload from Ctrl-A S; either way the report
// is still on minicom's screen when Pixvane has ended. Skipped when minicom
// is not installed (scripts/install-deps.sh installs it for the tests).
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/un.h>

#include "e2e/lrzsz_pair.h"

namespace e2e {
namespace {

// Holds both ends of one minicom: `terminal` is the pseudo-terminal master, where tests type keys
// and read the screen, and `line` is the accepted socket that peer() hands to a second Pixvane. A
// test notes screen.size() before it acts and searches from there, so text drawn earlier can't
// satisfy a later check.
class Minicom : public ::testing::Test {
protected:
    fs::path root;
    // -1 means not started or not opened; TearDown relies on it after a skip or an early failure
    // in SetUp.
    pid_t minicom = -1;
    int terminal = -1, line = -1;
    // Only ever grows, so an offset taken from size() stays valid.
    std::string screen;  // everything minicom has drawn

    void SetUp() override {
        if (access("/usr/bin/minicom", X_OK) != 0) GTEST_SKIP() << "minicom is not installed";
        signal(SIGPIPE, SIG_IGN);
        char name[] = "/tmp/pixvane-minicom-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        fs::create_directories(root / "dl");
        const std::string program = std::string("env PIXVANE_COM1=stdio PIXVANE_SCREEN=none ") + PIXVANE_BINARY;
        // HOME is set to `root` below, which is how minicom finds this file. Entry 1 sends and
        // entry 4 receives. With fselw off minicom asks for a file name, so the upload test can
        // type a path. The stream is a temporary, closed at the semicolon, so the file is complete
        // before minicom starts.
        std::ofstream(root / ".minirc.dfl") << "pu pname1           YUNYYzmodem\n"
                                            << "pu pprog1           " << program << " -w0 sz\n"
                                            << "pu pname4           NDNYYzmodem\n"
                                            << "pu pprog4           " << program << " -w0 rz\n"
                                            << "pu downdir          " << (root / "dl").string() << "\n"
                                            << "pu fselw            No\n";
        const fs::path socketPath = root / "line.sock";
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Must come before the fork: minicom may connect at once, and the backlog holds that
        // connection until accept4.
        ASSERT_EQ(listen(server, 1), 0);
        winsize size{24, 80, 0, 0};
        minicom = forkpty(&terminal, nullptr, nullptr, &size);
        ASSERT_GE(minicom, 0);
        // The child leaves by _exit if a step fails, so it never goes on to run the tests as a
        // second copy.
        if (minicom == 0) {
            if (chdir(root.c_str()) != 0) _exit(126);
            setenv("HOME", root.c_str(), 1);
            setenv("TERM", "vt100", 1);
            const std::string device = "unix#" + socketPath.string();
            execlp("minicom", "minicom", "-o", "-D", device.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Without this bounded wait, accept4 would block forever if minicom failed to start.
        pollfd p{server, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1) << "minicom did not connect";
        line = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        close(server);
        ASSERT_GE(line, 0);
        ASSERT_TRUE(expect("Press CTRL-A Z")) << screen;
    }
    void TearDown() override {
        if (minicom > 0) {
            kill(minicom, SIGTERM);
            waitpid(minicom, nullptr, 0);
        }
        if (terminal >= 0) close(terminal);
        if (line >= 0) close(line);
        // After a failure the directory stays, with peer.out in it; `root` is empty when the test
        // was skipped.
        if (!root.empty() && !HasFailure()) fs::remove_all(root);
    }

    // Reads minicom's screen until `text` has been drawn after `from` (or
    // 60 seconds have passed); the screen is read all the while, so
    // minicom never blocks on it.
    bool expect(const std::string& text, size_t from = 0) {
        // A fixed deadline, so a steady trickle of output can't extend the wait.
        const auto until = Clock::now() + std::chrono::seconds(60);
        // Searches the collected text, not the latest read, so a phrase split across two reads is
        // still found.
        while (screen.find(text, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{terminal, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            // Minicom has gone or the terminal failed, so give up now and not at the deadline.
            if (n <= 0) return false;
            // minicom pads its cursor moves with NULs.
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i]) screen += buffer[i];
        }
        return true;
    }
    void type(const std::string& keys) { ASSERT_EQ(write(terminal, keys.data(), keys.size()), ssize_t(keys.size())); }

    pid_t peer(std::vector<std::string> args) {
        args.insert(args.begin(), {PIXVANE_BINARY, "-w0"});
        return spawn({args, root, {{"PIXVANE_COM1", "fd:3"}, {"PIXVANE_SCREEN", "none"}, {"PIXVANE_TERMINAL", "0"}}},
                     line, true, root / "peer.out");
    }
    // Blocks and reaps the process, so call it once per pid. Nothing reads minicom's screen
    // meanwhile.
    static int finished(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return exitOf(status);
    }
};

TEST_F(Minicom, DownloadStartsByItselfAndLeavesTheReportOnTheScreen) {
    const fs::path tiles = fs::path(PIXVANE_SOURCE_DIR) / "samples" / "TILES.GIF";
    const fs::path fractal = fs::path(PIXVANE_SOURCE_DIR) / "samples" / "FRACTAL.GIF";
    const size_t from = screen.size();
    const pid_t sender = peer({"sz", tiles.string(), fractal.string()});
    // Wait for the screen before the sender: expect() keeps draining the terminal, while
    // finished() would let it fill and could stall minicom in mid-transfer.
    ASSERT_TRUE(expect("READY: press any key", from)) << screen.substr(from);
    EXPECT_EQ(finished(sender), 0) << tail(root / "peer.out");
    // Holds just what expect() had read when it found the READY line.
    const std::string shown = screen.substr(from);
    EXPECT_NE(shown.find("[zmodem download"), std::string::npos) << shown;
    EXPECT_NE(shown.find("COM1 = stdio"), std::string::npos) << shown;
    EXPECT_NE(shown.find("TILES.GIF: Completed, 674 bytes"), std::string::npos) << shown;
    EXPECT_NE(shown.find("FRACTAL.GIF: Completed, 10031 bytes"), std::string::npos) << shown;
    EXPECT_EQ(readFile(root / "dl" / "TILES.GIF"), readFile(tiles));
    EXPECT_EQ(readFile(root / "dl" / "FRACTAL.GIF"), readFile(fractal));
}

TEST_F(Minicom, UploadFromTheMenuLeavesTheReportOnTheScreen) {
    const fs::path tiles = fs::path(PIXVANE_SOURCE_DIR) / "samples" / "TILES.GIF";
    // Made before the receiver starts, since its -f option names this directory.
    fs::create_directories(root / "up");
    const pid_t receiver = peer({"-f" + (root / "up").string(), "rz"});
    size_t from = screen.size();
    // The hex escape ends before the s, which is no hex digit, so two bytes go out: 0x01 and 's'.
    type("\x01s");  // Ctrl-A S: the upload menu, zmodem first
    ASSERT_TRUE(expect("[Upload]", from)) << screen.substr(from);
    // Return is held back until the menu's entries are drawn, not just its title.
    ASSERT_TRUE(expect("ascii", from)) << screen.substr(from);
    type("\r");
    // Moved past the menu, so the checks below see only what follows the choice.
    from = screen.size();
    type(tiles.string() + "\r");
    ASSERT_TRUE(expect("READY: press any key", from)) << screen.substr(from);
    EXPECT_EQ(finished(receiver), 0) << tail(root / "peer.out");
    const std::string shown = screen.substr(from);
    EXPECT_NE(shown.find("[zmodem upload"), std::string::npos) << shown;
    EXPECT_NE(shown.find("TILES.GIF: Completed, 674 bytes"), std::string::npos) << shown;
    EXPECT_EQ(readFile(root / "up" / "TILES.GIF"), readFile(tiles));
}

}  // namespace
}  // namespace e2e

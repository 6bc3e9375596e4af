// What a whole run tells whoever started it, against scripted peers on the
// simulated clock: the exit code follows the files of the run, every end of
// a run says why on the console and a refused offer has its log record, the
// console's words about a file, and the progress a viewed picture leaves.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/driver.h"
#include "frame/program_state.h"
#include "pc/machine.h"
#include "support/png_snapshot.h"
#include "support/scripted_peer.h"
#include "support/zm_sender_script.h"
#include "support/zsend_peer.h"

using namespace pixvane;

namespace {

namespace fs = std::filesystem;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A batch Ymodem receiver that takes each block whole by its length and
// acknowledges it, asking for the next header after a header and after an
// EOT. With `hangUpAfterLastEot` it hangs up once it has acknowledged the
// EOT of `files` files, before the batch's closing header.
std::function<void(FakeLink&, uint8_t)> ymodemReceiver(int files, bool hangUpAfterLastEot) {
    struct State {
        size_t need = 0;
        std::vector<uint8_t> block;
        int eots = 0;
    };
    auto s = std::make_shared<State>();
    return [=](FakeLink& p, uint8_t byte) {
        if (s->need > 0) {
            s->block.push_back(byte);
            if (--s->need > 0) return;
            p.answer(kAck);
            // Block 0 with a name is a header: the data is asked for.
            if (s->block[0] == 0 && s->block[2] != 0) p.answer('C');
            return;
        }
        if (byte == kSoh || byte == kStx) {
            s->need = (byte == kSoh ? 128 : 1024) + 4;
            s->block.clear();
        } else if (byte == kEot) {
            p.answer(kAck);
            if (hangUpAfterLastEot && ++s->eots == files) p.gone = true;
            else p.answer('C');
        }
    };
}

class RunResultTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pixvane-result-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // A run may be made as another user: the scratch room is everyone's.
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        fs::create_directory(dir + "/in");
        for (const char* name : {"DSZLOG", "DSZPORT", "DIRRX", "PIXVANE", "QXCFG", "PIXVANE_SCREEN",
                                 "PIXVANE_SNAPSHOT", "PIXVANE_KEYS", "PIXVANE_REPORT"}) {
            const char* value = getenv(name);
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            unsetenv(name);
        }
        setenv("PIXVANE_SCREEN", "none", 1);
    }
    void TearDown() override {
        for (int fd : sockets) close(fd);
        for (auto& [name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        fs::permissions(dir + "/in", fs::perms::all);
        fs::remove_all(dir);
    }

    struct Run {
        int code = -1;
        std::string console, log;
    };
    // One run of the program with the link that `makeLink` gives on COM1,
    // both made in a child process (as the user nobody when asked), so that
    // its console is all it printed and nothing of the link outlives it.
    using LinkMaker = std::function<std::unique_ptr<FakeLink>()>;
    Run run(std::vector<std::string> words, const LinkMaker& makeLink, bool asNobody = false) {
        const std::string consolePath = dir + "/console.txt", logPath = dir + "/LOG.TXT";
        fs::remove(consolePath);
        fs::remove(logPath);
        words.insert(words.begin(), {"pixvane", "-w0", "-b19200", "-l" + logPath});
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            // Root may write anywhere: the run is made as nobody then.
            if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
            std::FILE* console = std::freopen(consolePath.c_str(), "w", stdout);
            if (!console || chdir(dir.c_str()) != 0) _exit(127);
            std::vector<char*> args;
            for (std::string& word : words) args.push_back(word.data());
            resetProgramState();   // nothing of the tests before reaches the run
            pc::useSimulatedClock();
            pc::attachLink(1, makeLink());
            const int code = pixvaneMain(int(args.size()), args.data());
            std::fflush(stdout);
            _exit(code);
        }
        int status = 0;
        waitpid(child, &status, 0);
        Run r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.console = fileText(consolePath);
        r.log = fileText(logPath);
        return r;
    }

    // A file that is there when the command line is read but cannot be
    // opened for sending, even by root: a socket.
    std::string unopenable(const std::string& name) {
        const std::string path = dir + "/" + name;
        sockets.push_back(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(sockets.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return path;
    }
    std::string sparse(const std::string& name, uintmax_t size) {
        const std::string path = dir + "/" + name;
        std::ofstream{path};
        fs::resize_file(path, size);
        return path;
    }
    std::string small(const std::string& name, size_t size) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'p');
        return path;
    }

    std::string dir;
    std::map<std::string, std::optional<std::string>> saved;
    std::vector<int> sockets;
};

// A Ymodem batch receiver link that starts the batch with its first 'C'.
std::unique_ptr<FakeLink> ymodemReceiverLink(int files, bool hangUp) {
    auto link = std::make_unique<FakeLink>();
    link->react = ymodemReceiver(files, hangUp);
    link->answerAfter(9, {'C'});
    return link;
}

// A Zmodem receiver link; with `hangUpAfterLastFile` it hangs up right
// after the ZRINIT that acknowledges the file's end.
std::unique_ptr<FakeLink> zmodemReceiverLink(zsendpeer::Receiver& receiver, bool hangUpAfterLastFile) {
    auto link = std::make_unique<FakeLink>();
    receiver.attach(*link);
    if (hangUpAfterLastFile) {
        receiver.hook = [](zsendpeer::Receiver& r, const zsendpeer::Event& e, ScriptedPeer& p) {
            if (e.kind != zsendpeer::Event::Header || e.type != zsendpeer::tZEOF || e.position() != r.expected)
                return false;
            r.say(zsendpeer::zrinit(r.flags, r.bufferLength));
            p.gone = true;
            return true;
        };
    }
    return link;
}

// The exit code is 1 when any file of the run failed or was refused, and 0
// when every file went through, even if the peer then hung up during the
// batch's closing exchange.
TEST_F(RunResultTest, ExitCodeFollowsTheFilesOfTheRun) {
    const std::string good = small("GOOD.BIN", 300), gone = unopenable("GONE.BIN");
    const std::string tooLargeForY = sparse("HUGE.BIN", 0x80000000ull);
    const std::string tooLargeForZ = sparse("HUGER.BIN", 0x100000000ull);
    zsendpeer::Receiver receiver;
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::function<std::unique_ptr<FakeLink>()> link;
        int code;
        std::string records;  // the first letter of each log record
    } cases[] = {
        {"sb of a file too large", {"sb", tooLargeForY}, [] { return ymodemReceiverLink(0, false); }, 1, "E"},
        {"sb of a file gone", {"sb", gone}, [] { return ymodemReceiverLink(0, false); }, 1, "E"},
        {"sb, hang-up before the closing header", {"sb", good}, [] { return ymodemReceiverLink(1, true); }, 0, "S"},
        {"sb of a good file and one gone", {"sb", good, gone}, [] { return ymodemReceiverLink(1, false); }, 1, "SE"},
        {"sz of a file too large", {"sz", tooLargeForZ}, [&] { return zmodemReceiverLink(receiver, false); }, 1, "E"},
        {"sz of a file gone", {"sz", gone}, [&] { return zmodemReceiverLink(receiver, false); }, 1, "E"},
        {"sz, hang-up after the last file", {"sz", good}, [&] { return zmodemReceiverLink(receiver, true); }, 0, "Z"},
        {"sz of a good file", {"sz", good}, [&] { return zmodemReceiverLink(receiver, false); }, 0, "Z"},
        {"sz of a file gone and a good one", {"sz", gone, good}, [&] { return zmodemReceiverLink(receiver, false); }, 1, "EZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        receiver = zsendpeer::Receiver{};
        const Run r = run(c.words, c.link);
        EXPECT_EQ(r.code, c.code) << r.console;
        std::string records;
        std::istringstream lines(r.log);
        for (std::string line; std::getline(lines, line);) records += line.substr(0, 1);
        EXPECT_EQ(records, c.records) << r.log;
    }
}

// Every end of a run says why on the console, in the program's own words;
// an offer that was refused has its record under the offered name; and a
// receiver says at once what it waits for.
TEST_F(RunResultTest, EveryEndSaysWhy) {
    std::ofstream(dir + "/in/PIC.BIN") << "kept";
    SenderScript script;
    auto zmodemSender = [&](const std::string& name, uint8_t management) {
        script = SenderScript{};
        script.name = name;
        script.zf1 = management;
        script.data = SenderScript::Bytes(500, 'd');
        auto link = std::make_unique<FakeLink>();
        link->react = script.reaction();
        link->answerAfter(9, zmwire::hexHeader(0 /*ZRQINIT*/, zmwire::pos(0), true));
        return link;
    };
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::function<std::unique_ptr<FakeLink>()> link;
        bool asNobody;
        std::string said;    // on the console
        std::string logged;  // in the log's one record, or nothing
        const char* keys = nullptr;
    } cases[] = {
        {"rz, a protected offer of a file that exists", {"-f" + dir + "/in", "rz"},
         [&] { return zmodemSender("pic.bin", 7 /*ZMPROT*/); }, false,
         "PIC.BIN: Failed (Protected: file exists), 0 bytes", "PIC.BIN"},
        {"rz, a name of 10 kB", {"-f" + dir + "/in", "rz"},
         [&] { return zmodemSender(std::string(10000, 'n'), 0); }, false,
         std::string(64, 'n') + ": Failed (Name too long)", std::string(64, 'n')},
        {"rz into a directory it may not write", {"-f" + dir + "/in", "rz"},
         [&] { return zmodemSender("new.bin", 0); }, true, "NEW.BIN: Failed (Create error)", "NEW.BIN"},
        {"rz, a sender that never sends", {"rz"}, [] { return std::make_unique<FakeLink>(); }, false,
         "Zmodem: Failed (No answer from the sender)\n", ""},
        {"rz, Esc while it waits", {"rz"}, [] { return std::make_unique<FakeLink>(); }, false,
         "Zmodem: Failed (Aborted)\n", "", "20:esc"},
        {"rb, a sender that never sends", {"rb"}, [] { return std::make_unique<FakeLink>(); }, false,
         "Batch Ymodem: Failed (", ""},
        {"sz, a receiver that never answers", {"sz", small("A.BIN", 10)},
         [] { return std::make_unique<FakeLink>(); }, false, "Zmodem: Failed (No answer from the receiver)\n", ""},
        {"qb, a host that never starts a transfer", {"qb"}, [] { return std::make_unique<FakeLink>(); }, false,
         "Waiting for the CIS Quick B host on COM1 (fake link)...\nCIS Quick B: Failed (No transfer from the host)\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asNobody) fs::permissions(dir + "/in", fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec);
        if (c.keys) setenv("PIXVANE_KEYS", c.keys, 1);
        const Run r = run(c.words, c.link, c.asNobody);
        unsetenv("PIXVANE_KEYS");
        fs::permissions(dir + "/in", fs::perms::all);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.console.find(c.said), std::string::npos) << r.console;
        if (c.words.back() == "rz") {
            EXPECT_EQ(r.console.rfind("COM1 = fake link, 19200 bit/s\nWaiting for a Zmodem sender on COM1 (fake link)...\n", 0), 0u) << r.console;
        }
        if (c.logged.empty()) {
            EXPECT_EQ(r.log, "");
        } else {
            EXPECT_EQ(r.log.substr(0, 2), "E ") << r.log;
            EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
            EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '\n'), 1) << r.log;
        }
    }
    EXPECT_EQ(fileText(dir + "/in/PIC.BIN"), "kept");
    EXPECT_FALSE(fs::exists(dir + "/in/NEW.BIN"));
}

// The console's end line of a file: a file the receiver skipped is said to
// be so (its record stays a success), a resumed file says where it went on,
// and a transfer of less than a second shows no rate.
TEST_F(RunResultTest, WhatTheConsoleSaysAboutAFile) {
    const std::string file = small("A.BIN", 300);
    zsendpeer::Receiver receiver;
    {
        SCOPED_TRACE("sz, the receiver skips the file");
        auto skipping = [&] {
            auto link = zmodemReceiverLink(receiver, false);
            receiver.hook = [](zsendpeer::Receiver& r, const zsendpeer::Event& e, ScriptedPeer&) {
                if (r.lastHeader != zsendpeer::tZFILE || e.kind != zsendpeer::Event::Data) return false;
                r.say(zsendpeer::hexHeader(zsendpeer::tZSKIP));
                return true;
            };
            return link;
        };
        const Run r = run({"sz", file}, skipping);
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.console.find("A.BIN: Skipped by the receiver, 0 bytes in 00:00:00, 0 errors\n"), std::string::npos)
            << r.console;
        EXPECT_EQ(r.log.substr(0, 2), "Z ") << r.log;
    }
    {
        SCOPED_TRACE("rz -r of a file half there");
        std::ofstream(dir + "/in/PART.BIN") << std::string(200, 'd');
        SenderScript script;
        script.name = "part.bin";
        script.info = "500 1 0";   // modified in 1970: older than the part here
        script.zf0 = 3;            // ZCRESUM
        script.data = SenderScript::Bytes(500, 'd');
        auto sender = [&] {
            auto link = std::make_unique<FakeLink>();
            link->react = script.reaction();
            return link;
        };
        const Run r = run({"-f" + dir + "/in", "-r", "rz"}, sender);
        EXPECT_EQ(r.code, 0) << r.console;
        // In this order, progress lines (the console is a pipe) between them.
        size_t at = 0;
        for (const char* line : {"Receiving PART.BIN (500 bytes) with Zmodem\nResuming at 200 bytes\n",
                                 "PART.BIN: Completed, 500 bytes in 00:00:00, 0 errors\n"}) {
            at = r.console.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << " in\n" << r.console;
        }
        EXPECT_EQ(r.console.find(" cps"), std::string::npos) << r.console;
        EXPECT_EQ(fs::file_size(dir + "/in/PART.BIN"), 500u);
    }
}

// Viewing pictures one after the other: each snapshot shows its picture's
// own progress, the bar full once the picture is drawn.
TEST_F(RunResultTest, ViewedPictureEndsAtFullProgress) {
    const std::string samples = std::string(PIXVANE_SOURCE_DIR) + "/samples/";
    setenv("PIXVANE_SNAPSHOT", (dir + "/shot%d.png").c_str(), 1);
    const Run r = run({"-v1024", "view", samples + "SUNSET.GIF", samples + "FRACTAL.GIF", samples + "TILES.GIF"},
                      [] { return std::make_unique<FakeLink>(); });
    ASSERT_EQ(r.code, 0) << r.console;
    // The progress bar of the 1024x768 layout: 248 pixels from x = 448, at y = 59.
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const Png shot = readPng(dir + "/shot" + std::to_string(n) + ".png");
        ASSERT_EQ(shot.width, 1024);
        const uint8_t* first = shot.at(448, 62);
        const uint8_t* last = shot.at(448 + 247, 62);
        EXPECT_TRUE(std::equal(first, first + 3, last)) << "the bar is not full";
    }
}

}  // namespace

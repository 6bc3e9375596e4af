// Names to send, view or read a list from that are no ordinary file: a FIFO
// nobody writes to, an endless device, a directory. The program as a user
// runs it: each is refused at once ("Unknown file", logged as failed), a
// batch goes on as its protocol says, and no run waits for ever.
#include <sys/stat.h>

#include <algorithm>

#include "e2e/lrzsz_pair.h"

using namespace e2e;

namespace {

class SpecialFiles : public Lrzsz {};

}  // namespace

TEST_F(SpecialFiles, AreRefusedAndNothingWaitsForThem) {
    enum class Kind { Fifo, Device, Directory };
    struct Case {
        const char* what;
        Kind kind;
        std::vector<std::string> words;   // "@" stands for the special name
        std::vector<std::string> peer;    // the far end ("@" as above)
        int exitCode;
        std::vector<char> logged;         // the status letter of each record
    };
    const Case cases[] = {
        // A batch passes over a file it cannot open; the next one still goes,
        // and the run's exit code says that one failed.
        {"sz, a FIFO", Kind::Fifo, {"sz", "@", "good.bin"}, {"rz", "-q"}, 1, {'E', 'Z'}},
        {"sz, /dev/zero", Kind::Device, {"sz", "@", "good.bin"}, {"rz", "-q"}, 1, {'E', 'Z'}},
        {"sb, a FIFO", Kind::Fifo, {"sb", "@", "good.bin"}, {"rb", "-q"}, 1, {'E', 'S'}},
        // A single file ends the run on it.
        {"sx, /dev/zero", Kind::Device, {"sx", "@"}, {}, 1, {'E'}},
        {"sy, a FIFO", Kind::Fifo, {"sy", "@"}, {}, 1, {'E'}},
        // Passed over without a word, as any file view cannot open.
        {"view, a FIFO", Kind::Fifo, {"view", "@"}, {}, 0, {}},
        {"view, /dev/zero", Kind::Device, {"view", "@"}, {}, 0, {}},
        // The file a B+ host asks for.
        {"qb upload, a FIFO", Kind::Fifo, {"qb"}, {PIXVANE_BUILD_DIR "/bplus_host", "upload", "@", "uploaded"}, 1, {'E'}},
        {"qb upload, /dev/zero", Kind::Device, {"qb"}, {PIXVANE_BUILD_DIR "/bplus_host", "upload", "@", "uploaded"}, 1,
         {'E'}},
        // A list file that is none: "File not found.", before any transfer.
        {"sz @LIST, a FIFO", Kind::Fifo, {"sz", "@@"}, {}, 1, {}},
        {"sz, a directory", Kind::Directory, {"sz", "@"}, {}, 1, {}},
    };
    const auto [dirs, outcomes] = runCases(
        cases, "special",
        [&](const Case& c, const fs::path& d, Pair& p) {
            writeFile(d / "send" / "good.bin", pattern(3000, 4));
            std::string special;
            switch (c.kind) {
            case Kind::Fifo:
                special = (d / "send" / "pipe").string();
                EXPECT_EQ(mkfifo(special.c_str(), 0600), 0);
                break;
            case Kind::Device: special = "/dev/zero"; break;
            case Kind::Directory:
                special = (d / "send" / "folder").string();
                fs::create_directories(special);
                break;
            }
            auto filled = [&](const std::vector<std::string>& given) {
                std::vector<std::string> words;
                for (const std::string& w : given)
                    words.push_back(w == "@" ? special : w == "@@" ? "@" + special : w == "good.bin" ? (d / "send" / w).string() : w);
                return words;
            };
            p.pixvane = pixvane(d, filled(c.words));
            // Without a peer of its own the far end only takes what comes.
            p.peer = peer(d, c.peer.empty() ? std::vector<std::string>{"sh", "-c", "cat >/dev/null"} : filled(c.peer));
        },
        30);
    for (size_t i = 0; i < dirs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path& d = dirs[i];
        // Ended by itself, not by the test's deadline.
        EXPECT_GE(outcomes[i].pixvane, 0) << tail(d / "pixvane.out");
        EXPECT_EQ(outcomes[i].pixvane, c.exitCode) << tail(d / "pixvane.out");
        const auto log = readLog(d / "dsz.log");
        std::vector<char> letters;
        for (const auto& r : log) letters.push_back(r.status);
        EXPECT_EQ(letters, c.logged);
        // The batch went on past the refused name.
        if (std::find(c.words.begin(), c.words.end(), "good.bin") != c.words.end()) {
            EXPECT_EQ(readFile(d / "recv" / "good.bin"), pattern(3000, 4));
        }
    }
}

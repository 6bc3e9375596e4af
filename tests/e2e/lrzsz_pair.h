// Runs Pixvane beside an independent peer (the lrzsz programs), real
// processes joined by a socketpair or by a paced relay that may flip bits:
// the pair runner, the files of a run, the log records and the checks of a
// received copy, shared by the peer tests of every protocol.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <strings.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/telnet_peer.h"
#include "support/test_files.h"

namespace e2e {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kSub = 0x1A;

inline bool havePeer() { return access("/usr/bin/sx", X_OK) == 0 && access("/usr/bin/rb", X_OK) == 0; }


struct LogRecord {
    char status;
    long bytes;
    std::string path;
};

inline std::vector<LogRecord> readLog(const fs::path& path) {
    std::vector<LogRecord> records;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 8) continue;
        // Blank-separated, as hosts read it: the size is the second token.
        LogRecord r{line[0], std::atol(line.c_str() + 1), ""};
        // The path is the last but one field.
        const size_t end = line.rfind(' ');
        const size_t start = line.rfind(' ', end - 1);
        if (end != std::string::npos && start != std::string::npos) r.path = line.substr(start + 1, end - start - 1);
        records.push_back(r);
    }
    return records;
}

// One side of a pair: argv, working directory, and how it meets the line.
struct Side {
    std::vector<std::string> argv;
    fs::path cwd;
    std::map<std::string, std::string> env;
};

inline pid_t spawn(const Side& side, int lineFd, bool pixvane, const fs::path& output) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(side.cwd.c_str()) != 0) _exit(126);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDONLY);
    if (pixvane) {
        dup2(lineFd, 3);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
    } else {
        dup2(lineFd, 0);
        dup2(lineFd, 1);
        dup2(out, 2);
    }
    for (int fd = 4; fd < 64; ++fd)
        if (!(pixvane && fd == 3)) close(fd);
    for (const auto& [k, v] : side.env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : side.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

struct Outcome {
    int pixvane = -1;   // exit code, or -signal
    int peer = -1;
    bool peerKilled = false;
    double pixvaneSeconds = 0;
    size_t fromPeer = 0;    // bytes the relay passed from the peer to pixvane
};

inline int exitOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

// What waits in each direction of the paced relay at most, like a UART's
// driver and a modem: a sender that writes faster meets back-pressure.
constexpr size_t kRelayHolds = 4096;

// Forwards bytes between two descriptors at about `rate` bytes a second (0:
// as fast as they go) until both directions have ended or `stop` says so,
// flipping one bit of a byte at `bitErrors` per bit (a seeded, repeatable
// noise), in both directions or, with `towardsAOnly`, only in what goes
// to `a`. Each direction holds at most kRelayHolds bytes. With a telnet
// peer, `a` (the program's side) speaks telnet. It counts in `fromPeer` the
// bytes that reach `a` from `b` and, with `hangUpAfter`, stops (the caller
// closes both: a hang-up) once that many have.
inline void relay(int a, int b, double rate, const std::function<bool()>& stop, double bitErrors = 0,
                  unsigned seed = 1, TelnetPeer* telnet = nullptr, bool towardsAOnly = false,
                  size_t hangUpAfter = 0, size_t* fromPeer = nullptr) {
    size_t delivered = 0;
    std::mt19937 noise(seed);
    std::uniform_real_distribution<double> chance(0, 1);
    const double byteErrors = 1 - std::pow(1 - bitErrors, 8);
    auto spoil = [&](uint8_t* data, ssize_t n) {
        if (bitErrors <= 0) return;
        for (ssize_t i = 0; i < n; ++i)
            if (chance(noise) < byteErrors) data[i] ^= uint8_t(1u << (noise() % 8));
    };
    Bytes ab, ba;
    bool aOpen = true, bOpen = true;
    double budget = 0;
    auto last = Clock::now();
    while ((aOpen || !ab.empty()) && (bOpen || !ba.empty()) && !stop()) {
        const auto now = Clock::now();
        budget = rate <= 0 ? 1e9
                           : std::min(budget + rate * std::chrono::duration<double>(now - last).count(), rate / 50 + 64);
        last = now;
        const bool takeA = aOpen && ab.size() < kRelayHolds, takeB = bOpen && ba.size() < kRelayHolds;
        pollfd fds[2] = {{a, short(takeA ? POLLIN : 0), 0}, {b, short(takeB ? POLLIN : 0), 0}};
        poll(fds, 2, 2);
        uint8_t buffer[kRelayHolds];
        if (takeA && (fds[0].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = read(a, buffer, kRelayHolds - ab.size());
            if (n <= 0) aOpen = false;
            else {
                if (!towardsAOnly) spoil(buffer, n);
                if (telnet) telnet->fromProgram(buffer, size_t(n), ab);
                else ab.insert(ab.end(), buffer, buffer + n);
            }
        }
        if (takeB && (fds[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = read(b, buffer, kRelayHolds - ba.size());
            if (n <= 0) bOpen = false;
            else {
                spoil(buffer, n);
                if (telnet) telnet->fromPeer(buffer, size_t(n));
                else ba.insert(ba.end(), buffer, buffer + n);
            }
        }
        if (telnet) {
            const Bytes more = telnet->takeForProgram();
            ba.insert(ba.end(), more.begin(), more.end());
        }
        for (auto [queue, fd] : {std::pair{&ab, b}, std::pair{&ba, a}}) {
            size_t n = std::min(queue->size(), size_t(budget));
            if (fd == a && hangUpAfter) n = std::min(n, hangUpAfter - delivered);
            if (n == 0) continue;
            const ssize_t w = write(fd, queue->data(), n);
            if (w > 0) {
                queue->erase(queue->begin(), queue->begin() + w);
                budget -= double(w);
                if (fd == a) delivered += size_t(w);
            } else if (w < 0 && errno == EPIPE) {
                queue->clear();  // nobody left to read it
            }
        }
        if (fromPeer) *fromPeer = delivered;
        if (hangUpAfter && delivered >= hangUpAfter) return;
    }
}

struct Pair {
    Side pixvane, peer;
    fs::path logDir;
    double pacedRate = 0;   // bytes a second; 0: straight socketpair
    double bitErrors = 0;   // on the paced relay, per bit
    bool noiseTowardsPixvaneOnly = false;   // the peer's answers stay clean
    std::shared_ptr<TelnetPeer> telnet;  // the program's side speaks telnet through this
    bool relayed = false;   // through the relay even when unpaced: to count, to hang up
    size_t hangUpAfter = 0; // bytes from the peer, then the line drops (relayed)
};

// Runs pixvane and the peer; the peer gets a few seconds after pixvane ends
// (a Ymodem receiver waits for more files), then it is stopped.
inline std::vector<Outcome> runPairs(const std::vector<Pair>& pairs, int timeoutSeconds = 60) {
    struct Running {
        pid_t pix, peer;
        int pixStatus = 0, peerStatus = 0;
        bool pixDone = false, peerDone = false, killed = false;
        Clock::time_point started, pixEnded;
        int relayA = -1, relayB = -1;
        size_t fromPeer = 0;
    };
    std::vector<Running> running(pairs.size());
    std::vector<std::thread> relays;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        int pixEnd = sv[0], peerEnd = sv[1];
        if (p.pacedRate > 0 || p.telnet || p.relayed || p.hangUpAfter) {
            int sw[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, sw);
            running[i].relayA = sv[1];
            running[i].relayB = sw[0];
            peerEnd = sw[1];
            // The relay's bound, not the kernel's: small socket buffers.
            for (int fd : {sv[0], sv[1], sw[0], sw[1]}) {
                const int size = int(kRelayHolds);
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            }
        }
        running[i].started = Clock::now();
        running[i].pix = spawn(p.pixvane, pixEnd, true, p.logDir / "pixvane.out");
        running[i].peer = spawn(p.peer, peerEnd, false, p.logDir / "peer.err");
        close(pixEnd);
        close(peerEnd);
    }
    std::atomic<bool> allDone{false};
    for (size_t i = 0; i < pairs.size(); ++i)
        if (running[i].relayA >= 0)
            relays.emplace_back([&, i] {
                relay(running[i].relayA, running[i].relayB, pairs[i].pacedRate, [&] { return allDone.load(); },
                      pairs[i].bitErrors, unsigned(i + 1), pairs[i].telnet.get(),
                      pairs[i].noiseTowardsPixvaneOnly, pairs[i].hangUpAfter, &running[i].fromPeer);
                close(running[i].relayA);
                close(running[i].relayB);
            });
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        bool all = true;
        for (auto& r : running) {
            if (!r.pixDone && waitpid(r.pix, &r.pixStatus, WNOHANG) == r.pix) {
                r.pixDone = true;
                r.pixEnded = Clock::now();
            }
            if (!r.peerDone && waitpid(r.peer, &r.peerStatus, WNOHANG) == r.peer) r.peerDone = true;
            const bool late = Clock::now() > deadline ||
                              (r.pixDone && Clock::now() - r.pixEnded > std::chrono::seconds(3));
            if (late) {
                if (!r.pixDone) kill(r.pix, SIGKILL);
                if (!r.peerDone) {
                    kill(r.peer, SIGKILL);
                    r.killed = true;
                }
            }
            all = all && r.pixDone && r.peerDone;
        }
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    allDone = true;
    for (auto& t : relays) t.join();
    std::vector<Outcome> outcomes;
    for (auto& r : running)
        outcomes.push_back({exitOf(r.pixStatus), exitOf(r.peerStatus), r.killed,
                            std::chrono::duration<double>(r.pixEnded - r.started).count(), r.fromPeer});
    return outcomes;
}

inline std::string tail(const fs::path& path) {
    Bytes b = readFile(path);
    std::string s(b.begin(), b.end());
    return s.size() > 600 ? s.substr(s.size() - 600) : s;
}

class Lrzsz : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override {
        if (!havePeer()) GTEST_SKIP() << "lrzsz is not installed";
        // The relay writes to sockets whose far end may just have ended (an
        // aborted transfer): that is an error to handle, not a signal.
        signal(SIGPIPE, SIG_IGN);
        char name[] = "/tmp/pixvane-lrzsz-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
    }
    void TearDown() override {
        if (!root.empty() && !HasFailure()) fs::remove_all(root);
    }

    // A directory with its own send/ and recv/ and log.
    fs::path work(const std::string& name) {
        const fs::path d = root / name;
        fs::create_directories(d / "send");
        fs::create_directories(d / "recv");
        return d;
    }

    // One pair for each case, each in its own directory `prefix`N (the pair's
    // log directory, handed to `fill` with the pair), all run at once: the
    // directories in case order and each pair's outcome.
    struct CaseRuns {
        std::vector<fs::path> dirs;
        std::vector<Outcome> outcomes;
    };
    template <class Cases, class Fill>
    CaseRuns runCases(const Cases& cases, const std::string& prefix, Fill fill, int timeoutSeconds = 60) {
        CaseRuns runs;
        std::vector<Pair> pairs;
        for (const auto& c : cases) {
            const fs::path d = work(prefix + std::to_string(runs.dirs.size()));
            runs.dirs.push_back(d);
            Pair p;
            p.logDir = d;
            fill(c, d, p);
            pairs.push_back(p);
        }
        runs.outcomes = runPairs(pairs, timeoutSeconds);
        return runs;
    }

    static Side pixvane(const fs::path& d, std::vector<std::string> args,
                        std::map<std::string, std::string> env = {}) {
        // -w0: no pause after each received file.
        std::vector<std::string> argv{PIXVANE_BINARY, "-w0", "-f" + (d / "recv").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        env.try_emplace("PIXVANE_COM1", "fd:3");  // a test may give the link a suffix
        env["PIXVANE_SCREEN"] = "none";
        env["PIXVANE_TERMINAL"] = "0";
        env["DSZLOG"] = (d / "dsz.log").string();
        return {argv, d, env};
    }
    static Side peer(const fs::path& d, std::vector<std::string> argv) { return {argv, d / "recv", {}}; }

    static std::string fileName(size_t size) { return "f" + std::to_string(size) + ".bin"; }
    // Where the receiver of d stored `name`: ours store DOS names in upper
    // case, lrzsz the name as sent, so the entry is matched without regard
    // to case.
    static fs::path stored(const fs::path& d, const std::string& name) {
        for (const auto& entry : fs::directory_iterator(d / "recv"))
            if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) return entry.path();
        return d / "recv" / name;
    }

    // Sizes as files in send/; returns their paths.
    std::vector<std::string> makeFiles(const fs::path& d, const std::vector<size_t>& sizes) {
        std::vector<std::string> paths;
        for (size_t size : sizes) {
            const fs::path p = d / "send" / fileName(size);
            writeFile(p, pattern(size, unsigned(size)));
            paths.push_back(p.string());
        }
        return paths;
    }
};

enum class Expect { Exact, Padded };

// The received copy of a file of `size` bytes.
inline void checkCopy(const fs::path& path, size_t size, Expect expect, const std::string& what) {
    const Bytes original = pattern(size, unsigned(size));
    if (size == 0 && !fs::exists(path)) return;  // nothing to store
    ASSERT_TRUE(fs::exists(path)) << what;
    const Bytes copy = readFile(path);
    if (expect == Expect::Exact) {
        EXPECT_EQ(copy.size(), size) << what;
        EXPECT_TRUE(copy == original) << what;
        return;
    }
    ASSERT_GE(copy.size(), size) << what;
    EXPECT_TRUE(std::equal(original.begin(), original.end(), copy.begin())) << what;
    EXPECT_EQ(copy.size() % 128, 0u) << what;
    EXPECT_LT(copy.size() - size, 1024u) << what;
    for (size_t i = size; i < copy.size(); ++i)
        if (copy[i] != kSub) {
            ADD_FAILURE() << what << ": padding byte " << i << " is " << int(copy[i]);
            break;
        }
}

}  // namespace e2e

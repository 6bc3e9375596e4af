// Pixvane against the lrzsz programs (sx/rx/sb/rb), real processes joined by
// a socketpair: every variant in both directions, files of the awkward sizes,
// the log records, and Esc in the middle of a transfer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "telnet_peer.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint8_t kSub = 0x1A;
const std::vector<size_t> kSizes = {0, 1, 127, 128, 129, 895, 896, 897, 1023, 1024, 1025, 300 * 1024 + 7};

bool havePeer() { return access("/usr/bin/sx", X_OK) == 0 && access("/usr/bin/rb", X_OK) == 0; }

Bytes pattern(size_t count, unsigned seed) {
    Bytes bytes(count);
    uint32_t x = seed * 2654435761u + 7;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct LogRecord {
    char status;
    long bytes;
    std::string path;
};

std::vector<LogRecord> readLog(const fs::path& path) {
    std::vector<LogRecord> records;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 8) continue;
        LogRecord r{line[0], std::atol(line.substr(1, 7).c_str()), ""};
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

pid_t spawn(const Side& side, int lineFd, bool pixvane, const fs::path& output) {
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
};

int exitOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

// Forwards bytes between two descriptors at about `rate` bytes a second (0:
// as fast as they go) until both directions have ended or `stop` says so.
// With a telnet peer, `a` (the program's side) speaks telnet.
void relay(int a, int b, double rate, const std::function<bool()>& stop, TelnetPeer* telnet = nullptr) {
    Bytes ab, ba;
    bool aOpen = true, bOpen = true;
    double budget = 0;
    auto last = Clock::now();
    while ((aOpen || !ab.empty()) && (bOpen || !ba.empty()) && !stop()) {
        const auto now = Clock::now();
        budget = rate <= 0 ? 1e9 : std::min(budget + rate * std::chrono::duration<double>(now - last).count(), rate / 50 + 64);
        last = now;
        pollfd fds[2] = {{a, short(aOpen ? POLLIN : 0), 0}, {b, short(bOpen ? POLLIN : 0), 0}};
        poll(fds, 2, 2);
        uint8_t buffer[4096];
        if (aOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = read(a, buffer, sizeof buffer);
            if (n <= 0) aOpen = false;
            else if (telnet) telnet->fromProgram(buffer, size_t(n), ab);
            else ab.insert(ab.end(), buffer, buffer + n);
        }
        if (bOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = read(b, buffer, sizeof buffer);
            if (n <= 0) bOpen = false;
            else if (telnet) telnet->fromPeer(buffer, size_t(n));
            else ba.insert(ba.end(), buffer, buffer + n);
        }
        if (telnet) {
            const Bytes more = telnet->takeForProgram();
            ba.insert(ba.end(), more.begin(), more.end());
        }
        for (auto [queue, fd] : {std::pair{&ab, b}, std::pair{&ba, a}}) {
            size_t n = std::min(queue->size(), size_t(budget));
            if (n == 0) continue;
            const ssize_t w = write(fd, queue->data(), n);
            if (w > 0) {
                queue->erase(queue->begin(), queue->begin() + w);
                budget -= double(w);
            } else if (w < 0 && errno == EPIPE) {
                queue->clear();  // nobody left to read it
            }
        }
    }
}

struct Pair {
    Side pixvane, peer;
    fs::path logDir;
    double pacedRate = 0;   // bytes a second; 0: straight socketpair
    std::shared_ptr<TelnetPeer> telnet;  // the program's side speaks telnet through this
};

// Runs pixvane and the peer; the peer gets a few seconds after pixvane ends
// (a Ymodem receiver waits for more files), then it is stopped.
std::vector<Outcome> runPairs(const std::vector<Pair>& pairs, int timeoutSeconds = 60) {
    struct Running {
        pid_t pix, peer;
        int pixStatus = 0, peerStatus = 0;
        bool pixDone = false, peerDone = false, killed = false;
        Clock::time_point started, pixEnded;
        int relayA = -1, relayB = -1;
    };
    std::vector<Running> running(pairs.size());
    std::vector<std::thread> relays;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        int pixEnd = sv[0], peerEnd = sv[1];
        if (p.pacedRate > 0 || p.telnet) {
            int sw[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, sw);
            running[i].relayA = sv[1];
            running[i].relayB = sw[0];
            peerEnd = sw[1];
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
                      pairs[i].telnet.get());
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
                            std::chrono::duration<double>(r.pixEnded - r.started).count()});
    return outcomes;
}

std::string tail(const fs::path& path) {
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
void checkCopy(const fs::path& path, size_t size, Expect expect, const std::string& what) {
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

struct SingleCase {
    const char* name;
    std::vector<std::string> pixvaneArgs;   // the name is appended
    std::vector<std::string> peerArgs;      // the name is appended
    bool pixvaneSends;
    Expect expect;
    bool peerMustSucceed;
};

}  // namespace

// One file per run, every size at once in parallel runs.
TEST_F(Lrzsz, OneFileVariants) {
    const SingleCase cases[] = {
        {"sx to rx (checksum)", {"sx"}, {"rx", "-q"}, true, Expect::Padded, true},
        {"sx to rx -c (CRC)", {"sx"}, {"rx", "-c", "-q"}, true, Expect::Padded, true},
        {"so to rx -c", {"so"}, {"rx", "-c", "-q"}, true, Expect::Padded, true},
        {"sy to rb", {"sy"}, {"rb", "-q"}, true, Expect::Exact, false},
        {"sx to rx", {"rx"}, {"sx", "-q"}, false, Expect::Padded, true},
        {"sx -k to ro", {"ro"}, {"sx", "-k", "-q"}, false, Expect::Padded, true},
        {"sb to ry", {"ry"}, {"sb", "-q"}, false, Expect::Exact, false},
    };
    int n = 0;
    for (const SingleCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Pair> pairs;
        std::vector<fs::path> dirs;
        for (size_t size : kSizes) {
            const fs::path d = work("one" + std::to_string(n) + "-" + std::to_string(size));
            dirs.push_back(d);
            const std::string path = makeFiles(d, {size})[0];
            Pair p;
            p.logDir = d;
            std::vector<std::string> pixArgs = c.pixvaneArgs, peerArgs = c.peerArgs;
            if (c.pixvaneSends) {
                pixArgs.push_back(path);
                if (peerArgs[0] == "rx") peerArgs.push_back(fileName(size));
            } else {
                pixArgs.push_back(fileName(size));   // the Xmodem name (ignored by ry)
                peerArgs.push_back(path);
            }
            p.pixvane = pixvane(d, pixArgs);
            p.peer = peer(d, peerArgs);
            pairs.push_back(p);
        }
        ++n;
        const auto outcomes = runPairs(pairs);
        for (size_t i = 0; i < kSizes.size(); ++i) {
            const size_t size = kSizes[i];
            const std::string what = std::string(c.name) + ", " + std::to_string(size) + " bytes";
            const fs::path& d = dirs[i];
            EXPECT_EQ(outcomes[i].pixvane, 0) << what << "\n" << tail(d / "pixvane.out");
            if (c.peerMustSucceed) {
                EXPECT_EQ(outcomes[i].peer, 0) << what << "\n" << tail(d / "peer.err");
            }
            checkCopy(d / "recv" / fileName(size), size, c.expect, what);
            const auto log = readLog(d / "dsz.log");
            const bool emptyXmodemReceive = !c.pixvaneSends && size == 0;
            ASSERT_EQ(log.size(), emptyXmodemReceive && c.pixvaneArgs[0] != "ry" ? 0u : 1u) << what;
            if (log.empty()) continue;
            EXPECT_EQ(log[0].status, c.pixvaneSends ? 'S' : 'R') << what;
            if (c.pixvaneSends) {
                EXPECT_EQ(log[0].bytes, long(size)) << what;
                EXPECT_EQ(fs::path(log[0].path), d / "send" / fileName(size)) << what;
            } else {
                EXPECT_EQ(log[0].bytes, long(fs::file_size(d / "recv" / fileName(size)))) << what;
            }
        }
    }
}

TEST_F(Lrzsz, BatchBothWays) {
    struct Case {
        const char* name;
        std::vector<std::string> pixvaneArgs, peerArgs;
        bool pixvaneSends;
        Expect expect;
    };
    const Case cases[] = {
        {"sb to rb", {"sb"}, {"rb", "-q"}, true, Expect::Exact},
        {"sb to rb (Ymodem-G request)", {"rg"}, {"sb", "-q"}, false, Expect::Exact},
        {"sb to rb", {"rb"}, {"sb", "-q"}, false, Expect::Exact},
        {"sb -k to rb", {"rb"}, {"sb", "-k", "-q"}, false, Expect::Exact},
    };
    std::vector<Pair> pairs;
    std::vector<fs::path> dirs;
    int n = 0;
    for (const Case& c : cases) {
        const fs::path d = work("batch" + std::to_string(n++));
        dirs.push_back(d);
        const auto paths = makeFiles(d, kSizes);
        Pair p;
        p.logDir = d;
        std::vector<std::string> pixArgs = c.pixvaneArgs, peerArgs = c.peerArgs;
        auto& names = c.pixvaneSends ? pixArgs : peerArgs;
        names.insert(names.end(), paths.begin(), paths.end());
        p.pixvane = pixvane(d, pixArgs);
        p.peer = peer(d, peerArgs);
        pairs.push_back(p);
    }
    const auto outcomes = runPairs(pairs);
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Case& c = cases[i];
        const fs::path& d = dirs[i];
        SCOPED_TRACE(std::string(c.name) + (c.pixvaneSends ? " (pixvane sends)" : " (pixvane receives)"));
        EXPECT_EQ(outcomes[i].pixvane, 0) << tail(d / "pixvane.out");
        EXPECT_EQ(outcomes[i].peer, 0) << tail(d / "peer.err");
        for (size_t size : kSizes) checkCopy(d / "recv" / fileName(size), size, c.expect, fileName(size));
        const auto log = readLog(d / "dsz.log");
        ASSERT_EQ(log.size(), kSizes.size());
        for (size_t k = 0; k < log.size(); ++k) {
            EXPECT_EQ(log[k].status, c.pixvaneSends ? 'S' : 'R') << k;
            const long expected = c.pixvaneSends ? long(kSizes[k])
                                                 : long(fs::file_size(d / "recv" / fileName(kSizes[k])));
            EXPECT_EQ(log[k].bytes, expected) << k;
        }
    }
}

// An Xmodem sender started after our receiver has fallen back to the sum
// (it finds our old C requests waiting and sends CRC blocks) still gets
// through.
TEST_F(Lrzsz, LateXmodemSender) {
    const fs::path d = work("late");
    const std::string path = makeFiles(d, {1025})[0];
    Pair p;
    p.logDir = d;
    p.pixvane = pixvane(d, {"rx", fileName(1025)});
    p.peer = peer(d, {"sx", "--delay-startup", "11", "-q", path});
    const auto out = runPairs({p})[0];
    EXPECT_EQ(out.pixvane, 0) << tail(d / "pixvane.out");
    EXPECT_EQ(out.peer, 0) << tail(d / "peer.err");
    checkCopy(d / "recv" / fileName(1025), 1025, Expect::Padded, "late sender");
}

// Esc a second into a paced transfer: both sides stop promptly, the log
// says "fail", the received part stays (keep partial is on by default).
TEST_F(Lrzsz, EscAbortsARunningTransfer) {
    constexpr size_t kSize = 400 * 1024;
    struct Case {
        const char* name;
        std::vector<std::string> pixvaneArgs, peerArgs;
        bool pixvaneSends;
    };
    const Case cases[] = {
        {"pixvane sends", {"sb"}, {"rb", "-q"}, true},
        {"pixvane receives", {"rb"}, {"sb", "-q"}, false},
    };
    std::vector<Pair> pairs;
    std::vector<fs::path> dirs;
    int n = 0;
    for (const Case& c : cases) {
        const fs::path d = work("esc" + std::to_string(n++));
        dirs.push_back(d);
        const std::string path = makeFiles(d, {kSize})[0];
        std::vector<std::string> pixArgs = c.pixvaneArgs, peerArgs = c.peerArgs;
        (c.pixvaneSends ? pixArgs : peerArgs).push_back(path);
        Pair p;
        p.logDir = d;
        p.pacedRate = 40000;   // about 10 s for the file
        p.pixvane = pixvane(d, pixArgs, {{"PIXVANE_KEYS", "1.5:esc"}});
        p.peer = peer(d, peerArgs);
        pairs.push_back(p);
    }
    const auto outcomes = runPairs(pairs, 30);
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path& d = dirs[i];
        EXPECT_EQ(outcomes[i].pixvane, 1) << tail(d / "pixvane.out");
        // The peer was cancelled rather than left to its time-outs.
        EXPECT_FALSE(outcomes[i].peerKilled) << tail(d / "peer.err");
        EXPECT_NE(outcomes[i].peer, 0);
        const auto log = readLog(d / "dsz.log");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status, 'E');
        if (!cases[i].pixvaneSends) {
            const fs::path part = d / "recv" / fileName(kSize);
            ASSERT_TRUE(fs::exists(part));
            EXPECT_GT(fs::file_size(part), 0u);
            EXPECT_LT(fs::file_size(part), kSize);
        }
    }
}

// Through a telnet relay, files dense in IAC (0xFF) and CR bytes, both ways,
// with a peer that agrees to BINARY and one that speaks NVT text.
TEST_F(Lrzsz, ThroughATelnetRelay) {
    struct Case {
        const char* name;
        std::vector<std::string> pixvaneArgs, peerArgs;
        bool pixvaneSends;
        Expect expect;
    };
    const Case cases[] = {
        {"sb to rb", {"sb"}, {"rb", "-q"}, true, Expect::Exact},
        {"sb to rb", {"rb"}, {"sb", "-q"}, false, Expect::Exact},
        {"so to rx", {"so"}, {"rx", "-c", "-q"}, true, Expect::Padded},
        {"sx to rx", {"rx"}, {"sx", "-q"}, false, Expect::Padded},
    };
    const std::vector<size_t> sizes = {1025, 20000};
    std::vector<Pair> pairs;
    std::vector<fs::path> dirs;
    std::vector<std::string> names;
    int n = 0;
    for (bool binary : {true, false})
        for (const Case& c : cases) {
            const fs::path d = work("telnet" + std::to_string(n++));
            dirs.push_back(d);
            names.push_back(std::string(c.name) + (c.pixvaneSends ? " (pixvane sends, " : " (pixvane receives, ") +
                            (binary ? "binary)" : "NVT)"));
            const bool batch = c.pixvaneArgs[0] == "sb" || c.pixvaneArgs[0] == "rb";
            std::vector<std::string> paths;
            for (size_t size : batch ? sizes : std::vector<size_t>{sizes.back()}) {
                // Every other byte an IAC or a CR, and runs of both.
                Bytes bytes = pattern(size, unsigned(size));
                for (size_t k = 0; k < size; k += 2) bytes[k] = (k / 2) % 3 == 0 ? 0x0D : 0xFF;
                if (size > 8) bytes[size - 8] = bytes[size - 7] = 0x0D, bytes[size - 6] = 0;
                const fs::path p = d / "send" / fileName(size);
                writeFile(p, bytes);
                paths.push_back(p.string());
            }
            std::vector<std::string> pixArgs = c.pixvaneArgs, peerArgs = c.peerArgs;
            if (batch) {
                auto& list = c.pixvaneSends ? pixArgs : peerArgs;
                list.insert(list.end(), paths.begin(), paths.end());
            } else if (c.pixvaneSends) {
                pixArgs.push_back(paths[0]);
                peerArgs.push_back(fileName(sizes.back()));
            } else {
                pixArgs.push_back(fileName(sizes.back()));
                peerArgs.push_back(paths[0]);
            }
            Pair p;
            p.logDir = d;
            p.telnet = std::make_shared<TelnetPeer>(binary);
            p.pixvane = pixvane(d, pixArgs, {{"PIXVANE_COM1", "fd:3,telnet"}});
            p.peer = peer(d, peerArgs);
            pairs.push_back(p);
        }
    const auto outcomes = runPairs(pairs);
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Case& c = cases[i % std::size(cases)];
        const fs::path& d = dirs[i];
        EXPECT_EQ(outcomes[i].pixvane, 0) << tail(d / "pixvane.out");
        EXPECT_EQ(outcomes[i].peer, 0) << tail(d / "peer.err");
        EXPECT_TRUE(pairs[i].telnet->echoRefused());
        const bool batch = c.pixvaneArgs[0] == "sb" || c.pixvaneArgs[0] == "rb";
        for (size_t size : batch ? sizes : std::vector<size_t>{sizes.back()}) {
            const Bytes original = readFile(d / "send" / fileName(size));
            const Bytes copy = readFile(d / "recv" / fileName(size));
            if (c.expect == Expect::Exact) {
                EXPECT_TRUE(copy == original) << fileName(size) << ": " << copy.size() << " bytes";
            } else {
                ASSERT_GE(copy.size(), size) << fileName(size);
                EXPECT_TRUE(std::equal(original.begin(), original.end(), copy.begin())) << fileName(size);
            }
        }
    }
}

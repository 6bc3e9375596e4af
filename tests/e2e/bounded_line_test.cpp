// A streaming sender on a line that pushes back: Pixvane's Ymodem-G sender
// and receiver as two processes, joined through a relay that holds only a
// few KiB each way (as a UART driver or a pty does) and lets them out at the
// line rate. The sender has to wait for the line most of the time; it must
// finish the file and sleep while it waits, on every connection type.
#include <sys/resource.h>

#include "e2e/lrzsz_pair.h"

using namespace e2e;

namespace {

constexpr size_t kHold = 4096;
constexpr double kBytesPerSecond = 46080;  // 460800 bit/s, 10 bits a byte

void smallBuffers(int fd) {
    const int size = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Carries a<->b until `stop`: reads only while its queue for that way has
// room, and writes no faster than the line rate.
void boundedRelay(int a, int b, const std::atomic<bool>& stop) {
    struct Way {
        int from, to;
        Bytes queue;
        bool open = true;
        double credit = 0;
    } ways[2] = {{a, b, {}}, {b, a, {}}};
    auto last = Clock::now();
    while (!stop) {
        pollfd fds[2];
        for (int i = 0; i < 2; ++i)
            fds[i] = {ways[i].from, short(ways[i].open && ways[i].queue.size() < kHold ? POLLIN : 0), 0};
        poll(fds, 2, 1);
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - last).count();
        last = now;
        for (int i = 0; i < 2; ++i) {
            Way& w = ways[i];
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                uint8_t buffer[kHold];
                const ssize_t n = read(w.from, buffer, kHold - w.queue.size());
                if (n <= 0) w.open = false;
                else w.queue.insert(w.queue.end(), buffer, buffer + n);
            }
            // An idle line earns no credit for later.
            w.credit = w.queue.empty() ? 0 : std::min(w.credit + elapsed * kBytesPerSecond, 64.0);
            const size_t n = std::min(w.queue.size(), size_t(w.credit));
            if (n == 0) continue;
            const ssize_t put = send(w.to, w.queue.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0) {
                w.queue.erase(w.queue.begin(), w.queue.begin() + put);
                w.credit -= double(put);
            }
            if (!w.open && w.queue.empty()) shutdown(w.to, SHUT_WR);
        }
    }
}

struct PairRun {
    pid_t sender = -1, receiver = -1;
    int senderStatus = 0, receiverStatus = 0;
    double senderCpu = 0, senderSeconds = 0;
};

}  // namespace

TEST(BoundedLine, YmodemGSenderSleepsWhileTheLineIsBusy) {
    char name[] = "/tmp/pixvane-bounded-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path root = name;
    // Larger than everything between the sender and the line, so most of
    // the file waits for it: about 3.5 s at this rate.
    const size_t size = 160 * 1024;
    const Bytes content = pattern(size, 9);
    writeFile(root / "send.bin", content);

    const char types[] = {'M', 'F', 'B'};
    std::vector<PairRun> runs(std::size(types));
    std::vector<std::thread> relays;
    std::atomic<bool> stop{false};
    const auto started = Clock::now();
    for (size_t i = 0; i < runs.size(); ++i) {
        const fs::path d = root / std::string(1, types[i]);
        fs::create_directories(d / "recv");
        int s[2], r[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, r), 0);
        for (int fd : {s[0], s[1], r[0], r[1]}) smallBuffers(fd);
        std::map<std::string, std::string> env{{"PIXVANE_COM1", "fd:3"},
                                               {"PIXVANE_SCREEN", "none"},
                                               {"PIXVANE_TERMINAL", "0"},
                                               {"DSZLOG", (d / "dsz.log").string()}};
        // F and B are installed only up to 38400; the relay sets the pace.
        const Side sender{{PIXVANE_BINARY, "-b38400", std::string("-c") + types[i], "sg",
                           (root / "send.bin").string()}, d, env};
        const Side receiver{{PIXVANE_BINARY, "-b38400", "-w0", "-f" + (d / "recv").string(), "rg"}, d, env};
        runs[i].sender = spawn(sender, s[0], true, d / "sender.out");
        runs[i].receiver = spawn(receiver, r[0], true, d / "receiver.out");
        close(s[0]);
        close(r[0]);
        relays.emplace_back([a = s[1], b = r[1], &stop] {
            boundedRelay(a, b, stop);
            close(a);
            close(b);
        });
    }
    const auto deadline = started + std::chrono::seconds(60);
    for (PairRun& run : runs) {
        for (;;) {
            rusage usage{};
            if (wait4(run.sender, &run.senderStatus, WNOHANG, &usage) == run.sender) {
                run.senderSeconds = std::chrono::duration<double>(Clock::now() - started).count();
                run.senderCpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
                break;
            }
            if (Clock::now() > deadline) kill(run.sender, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int waited = 0; waitpid(run.receiver, &run.receiverStatus, WNOHANG) == 0; ++waited) {
            if (waited > 2000) kill(run.receiver, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    stop = true;
    for (auto& t : relays) t.join();

    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string("connection ") + types[i]);
        const fs::path d = root / std::string(1, types[i]);
        EXPECT_EQ(exitOf(runs[i].senderStatus), 0) << tail(d / "sender.out");
        EXPECT_EQ(exitOf(runs[i].receiverStatus), 0) << tail(d / "receiver.out");
        EXPECT_EQ(readFile(d / "recv" / "SEND.BIN"), content);
        // A sender that polled while it waited would use most of its time
        // as CPU time.
        EXPECT_LT(runs[i].senderCpu, 0.2 * runs[i].senderSeconds)
            << runs[i].senderCpu << " CPU seconds in " << runs[i].senderSeconds;
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

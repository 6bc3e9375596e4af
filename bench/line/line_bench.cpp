// Raw line throughput through the whole serial path: front end rings, the
// connection type's driver, the emulated UART (or interrupt 14h) and a host
// link, against a far side in a child process that discards, sends or
// echoes. Also the CPU spent waiting for a byte that never comes.
//
//   line_bench [MiB] [idle-seconds] [only]   (only: e.g. "M socketpair send")
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/links.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "serial/comm.h"
#include "serial/uart_driver.h"

using namespace pixvane;

namespace {

// User plus system time of this process alone. RUSAGE_SELF leaves out the child, so the far side's
// work is not charged to the serial path.
double cpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Named from the far side's view, so the printed mode is the reverse: Discard is shown as "send"
// and Send as "receive".
enum class Far { Discard, Send, Echo };

// Body of the child process; amount matters only for Send, the other modes run until our end
// closes. It leaves through _exit so that output buffers and exit handlers inherited from the
// parent are not run a second time.
[[noreturn]] void farSide(int fd, Far mode, size_t amount) {
    std::vector<uint8_t> buf(256 * 1024);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 7);
    size_t done = 0;
    if (mode == Far::Send) {
        while (done < amount) {
            ssize_t w = write(fd, buf.data(), std::min(buf.size(), amount - done));
            if (w <= 0) _exit(1);
            done += size_t(w);
        }
        // Wait for our side to finish reading before hanging up.
        char c;
        while (read(fd, &c, 1) > 0) {}
        _exit(0);
    }
    for (;;) {
        ssize_t r = read(fd, buf.data(), buf.size());
        if (r <= 0) _exit(0);
        if (mode == Far::Echo) {
            // A write may take only part of the block, so the rest is offered again until all r
            // bytes have gone back.
            for (ssize_t off = 0; off < r;) {
                ssize_t w = write(fd, buf.data() + off, size_t(r - off));
                if (w <= 0) _exit(1);
                off += w;
            }
        }
    }
}

struct Pair {
    int ours = -1, theirs = -1;
    std::string name;
};

// Both ends are opened before the fork, so each process inherits them. For a pty we hold the
// master, and the slave is made raw: otherwise the terminal layer would echo bytes, translate line
// ends and wait for whole lines.
Pair makePair(bool pty) {
    Pair p;
    if (!pty) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        p.ours = sv[0];
        p.theirs = sv[1];
        p.name = "socketpair";
        return p;
    }
    p.ours = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(p.ours);
    unlockpt(p.ours);
    p.theirs = open(ptsname(p.ours), O_RDWR | O_NOCTTY);
    termios t;
    tcgetattr(p.theirs, &t);
    cfmakeraw(&t);
    tcsetattr(p.theirs, TCSANOW, &t);
    p.name = "pty";
    return p;
}

// Builds port 1 anew on fd for every measurement, so no line state carries over from the previous
// type. Type B runs at 38400 with a flow control setting of 0, the others at 115200 with 1.
void openOurs(char type, int fd) {
    setenv("PIXVANE_TERMINAL", "0", 1);
    setenv("PIXVANE_FOSSIL", type == 'F' ? "1" : "0", 1);
    pc::shutdown();
    pc::boot();
    pc::resetSerialHardware();
    pc::attachLink(1, pc::host::makeFdLink(fd, fd, false, "bench"));
    line = LineState{};
    comm = uartDriver;
    setPort(1);
    // The letter is cast straight to Connection, so the types listed in main have to be values of
    // that enum.
    selectConnection(Connection(type));
    openLine(1, type == 'B' ? 38400 : 115200, 3);
    setFlowControl(type == 'B' ? 0 : 1);
    setInterruptTransmit(true);
}

struct Result {
    double seconds, cpu;
};

// Sends `amount` bytes (and reads as many back when echoing).
Result run(char type, bool pty, Far mode, size_t amount) {
    Pair p = makePair(pty);
    pid_t child = fork();
    if (child == 0) {
        // If the child kept its copy of our end, closing ours in the parent would not hang up the
        // line, and the child's read would never end.
        close(p.ours);
        farSide(p.theirs, mode, amount);
    }
    close(p.theirs);
    openOurs(type, p.ours);
    double t0 = now(), c0 = cpuSeconds();
    size_t sent = 0, received = 0;
    // Discard needs only sending, Send only receiving, and Echo the full amount both ways.
    size_t wantSent = mode == Far::Send ? 0 : amount;
    size_t wantReceived = mode == Far::Discard ? 0 : amount;
    while (sent < wantSent || received < wantReceived || txPending()) {
        bool moved = false;
        // Free space is worked out once per pass. Bytes leaving the ring meanwhile only add to it,
        // so the loop below cannot overfill the ring.
        unsigned room = kTxRingSize - txPending();
        for (; room && sent < wantSent; --room, ++sent, moved = true) writeByte(uint8_t(sent));
        uint8_t b;
        // Everything that has arrived is taken on each pass. When echoing, the far side blocks in
        // write if we stop reading, and then it no longer takes what we send.
        while (readByte(&b)) {
            ++received;
            moved = true;
        }
        // Only a pass that moved nothing gives up its time slice, so waiting is not counted as
        // busy CPU while a flowing transfer is not held back.
        if (!moved) {
            rxAvailable();
            pc::releaseTimeSlice();
        }
    }
    // The last bytes must have left our buffers for a fair one-way figure.
    while (pc::existingUart(1)->bufferedOutput()) pc::releaseTimeSlice();
    // Both clocks are read before the teardown, so closing the line and waiting for the child do
    // not count.
    double t1 = now(), c1 = cpuSeconds();
    closeLine(0);
    pc::closeLinks();
    // This has to come before waitpid: in every mode the child exits only once it sees our end
    // close.
    close(p.ours);
    waitpid(child, nullptr, 0);
    return {t1 - t0, c1 - c0};
}

// CPU seconds used while polling a silent line, without the cost of opening it. The other end
// stays open in this same process, so the line is quiet rather than hung up, and the loop follows
// the idle path of run.
double idleCpu(double seconds) {
    Pair p = makePair(false);
    openOurs('M', p.ours);
    double t0 = now(), c0 = cpuSeconds();
    while (now() - t0 < seconds) {
        uint8_t b;
        if (readByte(&b)) break;
        rxAvailable();
        pc::releaseTimeSlice();
    }
    double used = cpuSeconds() - c0;
    closeLine(0);
    pc::closeLinks();
    close(p.ours);
    close(p.theirs);
    return used;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? size_t(std::atol(argv[1])) : 64;
    double idleSeconds = argc > 2 ? std::atof(argv[2]) : 30;
    size_t amount = mib << 20;
    std::string only = argc > 3 ? argv[3] : "";
    std::printf("%-4s %-10s %-8s %10s %12s\n", "type", "link", "mode", "MB/s", "CPU s/MiB");
    for (bool pty : {false, true}) {
        for (char type : {'M', 'F', 'B'}) {
            size_t n = type == 'B' ? amount / 4 : amount;  // two bytes per poll: keep it short
            for (Far mode : {Far::Discard, Far::Send, Far::Echo}) {
                const char* name = mode == Far::Discard ? "send" : mode == Far::Send ? "receive" : "echo";
                // The third argument has to match this label exactly, as in "F pty echo";
                // otherwise the row is skipped.
                std::string label = std::string(1, type) + " " + (pty ? "pty" : "socketpair") + " " + name;
                if (!only.empty() && label != only) continue;
                Result r = run(type, pty, mode, n);
                // The rate is in millions of bytes but the CPU cost is per MiB of 1048576 bytes.
                // An echo counts n once, though each byte travels both ways.
                std::printf("%-4c %-10s %-8s %10.1f %12.4f\n", type, pty ? "pty" : "socketpair", name,
                            double(n) / r.seconds / 1e6, r.cpu / double(n >> 20));
                std::fflush(stdout);
            }
        }
    }
    // Passing 0 as the second argument leaves out the waiting test.
    if (idleSeconds > 0) {
        double cpu = idleCpu(idleSeconds);
        std::printf("waiting %.0f s for a byte that never comes: %.4f CPU seconds\n", idleSeconds, cpu);
    }
    return 0;
}

// Real links end to end: a child process runs the serial stack (front end,
// driver, emulated UART or interrupt 14h, host link) and exchanges 16 MiB
// each way with this process as the far side, over every kind of link and
// every connection type; the far side then hangs up and the child must see
// the carrier go.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pc/machine.h"
#include "pc/uart.h"
#include "serial/comm.h"
#include "serial/timing.h"
#include "serial/uart_driver.h"

using namespace pixvane;

namespace {

constexpr size_t kAmount = 16u << 20;

// Each side computes a byte from its position alone, so a check needs no copy of the data sent.
// ours(1) is 0x9E3779B1 >> 13 = 0x4F1BB, cut to 0xBB. The two directions use different patterns,
// so bytes merely echoed back do not pass for the other side's.
inline uint8_t ours(size_t i) { return uint8_t((i * 2654435761u) >> 13); }
// The shifted terms make neighbouring blocks of 256 differ: theirs(0) is 0 but theirs(256) is 7,
// so a lost or repeated block shows up as a wrong byte.
inline uint8_t theirs(size_t i) { return uint8_t(i ^ ((i >> 8) * 7) ^ (i >> 17)); }

// The child: our whole serial path on COM1, whatever PIXVANE_COM1 says.
[[noreturn]] void runOurSide(char type) {
    setenv("PIXVANE_TERMINAL", "0", 1);
    setenv("PIXVANE_FOSSIL", type == 'F' ? "1" : "0", 1);
    setenv("PIXVANE_BIOSEXT", "1", 1);
    pc::boot();
    if (!pc::ensureLink(1)) _exit(10);
    line = LineState{};
    comm = uartDriver;
    setPort(1);
    selectConnection(Connection(type));
    openLine(1, type == 'B' ? 38400 : 115200, 3);
    setFlowControl(type == 'B' ? 0 : 1);  // no XON/XOFF: the data holds every byte value
    setInterruptTransmit(true);

    size_t sent = 0, received = 0;
    // A stall ends the run; a slow machine only makes it longer (the BIOS
    // connection under the sanitizers and a full load takes minutes).
    auto lastMoved = std::chrono::steady_clock::now();
    while (sent < kAmount || received < kAmount) {
        bool moved = false;
        unsigned room = kTxRingSize - txPending();
        for (; room && sent < kAmount; --room, ++sent, moved = true) writeByte(ours(sent));
        uint8_t b;
        while (readByte(&b)) {
            if (b != theirs(received)) _exit(20);
            ++received;
            moved = true;
        }
        if (moved) {
            lastMoved = std::chrono::steady_clock::now();
        } else {
            if (!carrierPresent()) _exit(30);
            rxAvailable();
            pc::releaseTimeSlice();
            if (std::chrono::steady_clock::now() - lastMoved > std::chrono::seconds(60)) _exit(40);
        }
    }
    // Everything queued leaves; then the far side hangs up. A direct cable
    // (C) never asks for the carrier, so look at the modem status instead.
    auto carrier = [type] { return type == 'C' ? (uart.msrShadow & 0x80) != 0 : carrierPresent(); };
    while (txPending()) pc::releaseTimeSlice();
    auto hangUpBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (carrier() && std::chrono::steady_clock::now() < hangUpBy) {
        rxAvailable();
        pc::releaseTimeSlice();
    }
    _exit(carrier() ? 50 : 0);
}

// This process: send ours, check theirs, then hang up.
std::string runFarSide(int readFd, int writeFd) {
    fcntl(readFd, F_SETFL, fcntl(readFd, F_GETFL) | O_NONBLOCK);
    fcntl(writeFd, F_SETFL, fcntl(writeFd, F_GETFL) | O_NONBLOCK);
    std::vector<uint8_t> out(64 * 1024), in(64 * 1024);
    size_t sent = 0, received = 0;
    while (sent < kAmount || received < kAmount) {
        short wantOut = sent < kAmount ? POLLOUT : 0;
        pollfd p[2] = {{readFd, short(POLLIN | (readFd == writeFd ? wantOut : 0)), 0}, {writeFd, wantOut, 0}};
        int n = poll(p, readFd == writeFd ? 1 : 2, 60000);
        if (n <= 0) return "far side timed out at " + std::to_string(sent) + "/" + std::to_string(received);
        if (sent < kAmount) {
            size_t chunk = std::min(out.size(), kAmount - sent);
            for (size_t i = 0; i < chunk; ++i) out[i] = theirs(sent + i);
            ssize_t w = write(writeFd, out.data(), chunk);
            if (w > 0) sent += size_t(w);
            else if (w < 0 && errno != EAGAIN) return std::string("write: ") + strerror(errno);
        }
        ssize_t r = read(readFd, in.data(), in.size());
        if (r == 0) return "our side closed early";
        if (r < 0 && errno != EAGAIN) return std::string("read: ") + strerror(errno);
        for (ssize_t i = 0; i < r; ++i, ++received)
            if (in[size_t(i)] != ours(received)) return "byte " + std::to_string(received) + " differs";
    }
    return "";
}

// Waits for the far side to close its descriptors and the child to end.
std::string finish(pid_t child, const std::string& far) {
    // The callers close their descriptors first, since the child stays until it sees the hang-up
    // or runs out of time. An error from the far side takes precedence over the child's status,
    // which may only be a consequence of it. An empty string means success.
    int status = 0;
    waitpid(child, &status, 0);
    if (!far.empty()) return far;
    if (!WIFEXITED(status)) return "our side died";
    if (WEXITSTATUS(status) != 0) return "our side failed with " + std::to_string(WEXITSTATUS(status));
    return "";
}

uint16_t freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so the system picks an unused one, and getsockname reads back
    // which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string overStdio(char type) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t child = fork();
    if (child == 0) {
        // If the child kept this end open, the parent's close would not end the connection and the
        // child would never see the hang-up.
        close(sv[0]);
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        setenv("PIXVANE_COM1", "stdio", 1);
        runOurSide(type);
    }
    close(sv[1]);
    std::string far = runFarSide(sv[0], sv[0]);
    close(sv[0]);
    return finish(child, far);
}

std::string overFdPair(char type) {
    // The names are from the child's point of view: it reads toUs[0] and writes fromUs[1], which
    // is the order given in the fd: setting. Each process closes the two ends it does not use, so
    // that closing the others gives end of file.
    int toUs[2], fromUs[2];
    if (pipe(toUs) || pipe(fromUs)) return "pipe";
    pid_t child = fork();
    if (child == 0) {
        close(toUs[1]);
        close(fromUs[0]);
        setenv("PIXVANE_COM1", ("fd:" + std::to_string(toUs[0]) + "," + std::to_string(fromUs[1])).c_str(), 1);
        runOurSide(type);
    }
    close(toUs[0]);
    close(fromUs[1]);
    std::string far = runFarSide(fromUs[0], toUs[1]);
    close(fromUs[0]);
    close(toUs[1]);
    return finish(child, far);
}

std::string overTcp(char type) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Listening starts before the fork, so the child's connection is queued even if it comes
    // before accept is called.
    listen(s, 1);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    pid_t child = fork();
    if (child == 0) {
        close(s);
        setenv("PIXVANE_COM1", ("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str(), 1);
        runOurSide(type);
    }
    int c = accept(s, nullptr, nullptr);
    close(s);
    std::string far = c < 0 ? "accept failed" : runFarSide(c, c);
    if (c >= 0) close(c);
    return finish(child, far);
}

std::string overListen(char type) {
    uint16_t port = freePort();
    int console[2];
    if (pipe(console)) return "pipe";
    pid_t child = fork();
    if (child == 0) {
        close(console[0]);
        setenv("PIXVANE_COM1", ("listen:127.0.0.1:" + std::to_string(port)).c_str(), 1);
        dup2(console[1], 1);  // the waiting message
        close(console[1]);
        runOurSide(type);
    }
    close(console[1]);
    // Connect once the child says it listens; it says so after it does.
    std::string text;
    char ch;
    while (text.find('\n') == std::string::npos && read(console[0], &ch, 1) == 1) text.push_back(ch);
    int c = -1;
    if (text.find("Waiting for a connection") != std::string::npos) {
        c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(c);
            c = -1;
        }
    }
    std::string far = c < 0 ? "could not connect after \"" + text + "\"" : runFarSide(c, c);
    if (c >= 0) close(c);
    std::string result = finish(child, far);
    close(console[0]);
    return result;
}

std::string overPty(char type) {
    int names[2];
    if (pipe(names)) return "pipe";
    pid_t child = fork();
    if (child == 0) {
        close(names[0]);
        // The name is printed on the console: send the console to the pipe.
        dup2(names[1], 1);
        close(names[1]);
        setenv("PIXVANE_COM1", "pty", 1);
        runOurSide(type);
    }
    // With the parent's copy closed, the read below meets end of file if the child ends without
    // printing a name.
    close(names[1]);
    std::string text;
    char c;
    while (read(names[0], &c, 1) == 1 && c != '\n') text.push_back(c);
    close(names[0]);
    size_t at = text.find("/dev/");
    if (at == std::string::npos) {
        finish(child, "");
        return "no pty name in \"" + text + "\"";
    }
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal. Raw mode is needed
    // because the data holds every byte value: line editing, echo, signal characters or newline
    // translation would alter it.
    int fd = open(text.substr(at).c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return "cannot open " + text.substr(at);
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    std::string far = runFarSide(fd, fd);
    close(fd);
    return finish(child, far);
}

struct Kind {
    const char* name;
    std::string (*run)(char);
};
const Kind kKinds[] = {{"stdio", overStdio}, {"fdpair", overFdPair}, {"tcp", overTcp},
                       {"listen", overListen}, {"pty", overPty}};

class LinkEndToEnd : public ::testing::TestWithParam<std::tuple<int, char>> {};

}  // namespace

TEST_P(LinkEndToEnd, SixteenMebibytesEachWayThenHangUp) {
    const Kind& kind = kKinds[std::get<0>(GetParam())];
    EXPECT_EQ(kind.run(std::get<1>(GetParam())), "");
}

// Range leaves out its upper end, so the indices are 0 to 4, and with four connection types this
// gives 20 tests.
INSTANTIATE_TEST_SUITE_P(
    AllLinks, LinkEndToEnd,
    ::testing::Combine(::testing::Range(0, int(std::size(kKinds))), ::testing::Values('M', 'C', 'F', 'B')),
    [](const ::testing::TestParamInfo<std::tuple<int, char>>& info) {
        // Gives names such as stdio_M. A kind's name may hold only letters, digits and
        // underscores, since GoogleTest rejects other characters in a parameter name.
        return std::string(kKinds[std::get<0>(info.param)].name) + "_" + std::get<1>(info.param);
    });

// A caller on a telnet socket who starts a compressed stream that was never
// agreed: the program, waiting to receive, ends the run at once with exit
// code 1 and says why, while the caller still holds the line open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/loopback_listener.h"

namespace {

TEST(TelnetCaller, CompressedStreamEndsTheRunWithTheReason) {
    int server = -1;
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(listenOnLoopback(server, port));
    char dir[] = "/tmp/pixvane-telnet-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string com = "PIXVANE_COM1=tcp:127.0.0.1:" + std::to_string(port) + ",telnet";
    pid_t child = fork();
    if (child == 0) {
        alarm(120);  // the old fault held the run for as long as the line was open
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(server);
        if (chdir(dir) != 0) _exit(126);
        const char* argv[] = {PIXVANE_BINARY, "-w0", "rz", nullptr};
        const char* envp[] = {"PATH=/usr/bin:/bin", "PIXVANE_SCREEN=none", "PIXVANE_TERMINAL=0", com.c_str(), nullptr};
        execve(PIXVANE_BINARY, const_cast<char**>(argv), const_cast<char**>(envp));
        _exit(127);
    }
    close(out[1]);
    int caller = accept(server, nullptr, nullptr);
    close(server);
    ASSERT_GE(caller, 0);
    // The start, then a zlib stream that inflates to 100000 "A", again and
    // again: taken as data, it is far more than any read's buffer.
    std::string stream = "\xFF\xFA\x56\xFF\xF0";
    const std::string deflated =
        std::string("\x78\xDA\xED\xC1\x31\x01\x00\x00\x00\xC2\xA0\x6C\xEB\x5F\xCA\x1A\x1E\x40\x01", 19) +
        std::string(96, '\0') + "\xAF\x06\xE2\x0C\x34\x6E";
    for (int i = 0; i < 100; ++i) stream += deflated;
    // What the socket does not take before the program ends does not matter.
    fcntl(caller, F_SETFL, O_NONBLOCK);
    EXPECT_GT(send(caller, stream.data(), stream.size(), MSG_NOSIGNAL), 0);

    // The console until the program ends; the caller keeps the line open.
    std::string console;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        ended = n <= 0;
        if (n > 0) console.append(buffer, size_t(n));
    }
    if (!ended) {
        ADD_FAILURE() << "still running with the line open";
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(caller);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << console;
    EXPECT_NE(console.find("started a compressed stream"), std::string::npos) << console;
    rmdir(dir);
}

}  // namespace

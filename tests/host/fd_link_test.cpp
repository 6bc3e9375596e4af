// A descriptor link in stop-and-wait mode: its write descriptor turns
// writable when the far end has read the block, and the send buffer it had
// comes back afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "host/links.h"

namespace {

int sendBuffer(int fd) {
    int size = 0;
    socklen_t length = sizeof size;
    return getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 ? size : -1;
}

bool writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~Pair() {
        close(fd[0]);
        close(fd[1]);
    }
};

}  // namespace

TEST(FdLinkAnswers, WritableAgainOnceTheFarEndHasReadTheBlock) {
    Pair pair;
    const int before = sendBuffer(pair.fd[0]);
    auto link = pc::host::makeFdLink(pair.fd[0], pair.fd[0], false, "pair");
    ASSERT_TRUE(link->expectAnswers(true));
    const std::vector<uint8_t> block(1029, 0x5A);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(link->write(block.data(), block.size()), long(block.size()));
        EXPECT_FALSE(writable(pair.fd[0]));  // the block waits unread
        std::vector<uint8_t> got(block.size());
        size_t have = 0;
        while (have < got.size()) {
            const ssize_t n = read(pair.fd[1], got.data() + have, got.size() - have);
            ASSERT_GT(n, 0);
            have += size_t(n);
        }
        EXPECT_EQ(got, block);
        EXPECT_TRUE(writable(pair.fd[0]));
    }
    EXPECT_FALSE(link->expectAnswers(false));
    EXPECT_EQ(sendBuffer(pair.fd[0]), before);

    // Left on when the link goes, the buffer comes back too.
    ASSERT_TRUE(link->expectAnswers(true));
    EXPECT_NE(sendBuffer(pair.fd[0]), before);
    link.reset();
    EXPECT_EQ(sendBuffer(pair.fd[0]), before);
}

TEST(FdLinkAnswers, APipeCannotTell) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    auto link = pc::host::makeFdLink(p[0], p[1], true, "pipe");
    EXPECT_FALSE(link->expectAnswers(true));
}

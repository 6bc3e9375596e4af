// The telnet layer of a socket link, seen byte for byte from the far side:
// the opening requests, IAC undoubled and doubled, commands and refused
// options kept from the program, CR NUL only for a peer that has said it is
// not binary, reads that never pass the caller's buffer, and a peer that
// starts a compressed stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "support/loopback_listener.h"

namespace {

const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE";
const std::string SB = "\xFA", SE = "\xF0", NOP = "\xF1";
const std::string BINARY = std::string(1, '\0'), ECHO_ = "\x01", SGA = "\x03", TTYPE = "\x18";
const std::string COMPRESS = "\x55", COMPRESS2 = "\x56";

// zlib's stream for 100000 "A": 121 bytes that inflate to 100000.
std::string deflatedAs() {
    return std::string("\x78\xDA\xED\xC1\x31\x01\x00\x00\x00\xC2\xA0\x6C\xEB\x5F\xCA\x1A\x1E\x40\x01", 19) +
           std::string(96, '\0') + "\xAF\x06\xE2\x0C\x34\x6E";
}

std::string hostMessages;
void keepMessage(const char* text) { hostMessages += text; }

class TelnetLink : public ::testing::Test {
protected:
    int sv[2] = {-1, -1};
    std::unique_ptr<pc::Link> link;

    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string error;
        link = pc::openLink("fd:" + std::to_string(sv[0]) + ",telnet", error);
        ASSERT_NE(link, nullptr) << error;
    }
    void TearDown() override {
        link.reset();
        close(sv[0]);
        close(sv[1]);
    }

    // What the far side has been sent so far.
    std::string peerReads() {
        std::string got;
        char buf[256];
        ssize_t n;
        while ((n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, size_t(n));
        return got;
    }
    void peerSends(const std::string& bytes) {
        ASSERT_EQ(write(sv[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What the program reads from the link now.
    std::string programReads() {
        std::string got;
        uint8_t buf[256];
        long n;
        while ((n = link->read(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), size_t(n));
        return got;
    }
    void programSends(const std::string& bytes) {
        ASSERT_EQ(link->write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), long(bytes.size()));
    }
};

TEST_F(TelnetLink, AsksForBinaryBothWaysAndKeepsCommandsFromTheProgram) {
    EXPECT_EQ(peerReads(), IAC + WILL + BINARY + IAC + DO + BINARY);
    // Data flows before the peer has answered: a handed-over socket may never.
    peerSends("a" + IAC + IAC + "b" + IAC + NOP + "c" + IAC + DO + ECHO_ + IAC + SB + TTYPE + "\x01" + IAC + SE +
              "\r" + std::string(1, '\0') + "d" + IAC + DO + SGA);
    EXPECT_EQ(programReads(), "a\xFF" "bc\r" + std::string(1, '\0') + "d");
    EXPECT_EQ(peerReads(), IAC + WONT + ECHO_ + IAC + WILL + SGA);
    programSends("x\xFFy\r\xFF");
    EXPECT_EQ(peerReads(), "x\xFF\xFFy\r\xFF\xFF");
    // The answers to our own requests settle them without another reply.
    peerSends(IAC + DO + BINARY + IAC + WILL + BINARY + "\r" + std::string(1, '\0'));
    EXPECT_EQ(programReads(), "\r" + std::string(1, '\0'));
    EXPECT_EQ(peerReads(), "");
}

TEST_F(TelnetLink, PeerThatRefusesBinaryGetsAndSendsCrNul) {
    peerReads();
    peerSends(IAC + WONT + BINARY + IAC + DONT + BINARY + "1\r" + std::string(1, '\0') + "2\r");
    EXPECT_EQ(programReads(), "1\r2\r");
    peerSends(std::string(1, '\0') + "3\r\n");  // the NUL of a CR that ended the previous read
    EXPECT_EQ(programReads(), "3\r\n");
    programSends("\r\xFF\r");
    EXPECT_EQ(peerReads(), "\r" + std::string(1, '\0') + "\xFF\xFF\r" + std::string(1, '\0'));
}

// Small reads take the decoded bytes in order, whatever the pieces the peer
// sent them in; what did not fit is work for the next read even when the
// socket has nothing more. Subnegotiations are dropped whole, also when an
// IAC ends one piece and the SB or SE starts the next.
TEST_F(TelnetLink, SmallReadsGetEveryByteInOrder) {
    std::string block;
    for (int i = 0; i < 1000; ++i) block += char(i * 7);
    std::string doubled;
    for (char c : block) doubled += c == '\xFF' ? IAC + IAC : std::string(1, c);
    const std::vector<std::string> pieces = {
        "x" + IAC, SB + TTYPE + "junk" + IAC, SE + "y" + IAC, IAC + "z" + IAC + SB,
        TTYPE + "q" + IAC + NOP + "r",  // a command inside a subnegotiation ends it
        IAC + SB + TTYPE + IAC + IAC + IAC + SE + doubled};
    const std::string expected = "xy\xFFzr" + block;
    for (size_t size : {size_t(1), size_t(3), size_t(64), size_t(4096)}) {
        SCOPED_TRACE(size);
        TearDown();
        SetUp();
        std::string got;
        std::vector<uint8_t> buffer(size);
        for (const std::string& piece : pieces) {
            peerSends(piece);
            for (int turn = 0; turn < 10000; ++turn) {
                long n = link->read(buffer.data(), size);
                ASSERT_GE(n, 0);
                ASSERT_LE(size_t(n), size);
                if (n == 0) break;
                got.append(reinterpret_cast<char*>(buffer.data()), size_t(n));
                // The socket is empty now, but bytes may still wait.
                if (got.size() < expected.size() && piece == pieces.back()) {
                    EXPECT_TRUE(link->ready());
                }
            }
        }
        EXPECT_EQ(got, expected);
    }
}

// A compression start (COMPRESS2, or the older COMPRESS), however it is cut
// into pieces: what came before it reaches the program, nothing after it is
// inflated or taken as data, no read writes past its buffer, and the link
// ends with the reason said. Offering the option is refused like any other.
TEST_F(TelnetLink, CompressionStartEndsTheLink) {
    struct Case {
        std::string option;
        size_t cutAt;  // the start goes in two pieces, the second from here
    };
    for (const Case& c : {Case{COMPRESS2, 0}, Case{COMPRESS2, 1}, Case{COMPRESS2, 2}, Case{COMPRESS2, 3},
                          Case{COMPRESS2, 5}, Case{COMPRESS, 0}, Case{COMPRESS, 3}}) {
        SCOPED_TRACE("option " + std::to_string(uint8_t(c.option[0])) + ", cut at " + std::to_string(c.cutAt));
        TearDown();
        SetUp();
        hostMessages.clear();
        ::host::setMessageSink(keepMessage);
        peerReads();
        peerSends(IAC + WILL + COMPRESS2);
        programReads();
        EXPECT_EQ(peerReads(), IAC + DONT + COMPRESS2);

        const std::string start = IAC + SB + c.option + IAC + SE;
        const std::string stream = "ab" + start + deflatedAs() + "cd";
        const size_t cut = 2 + c.cutAt;
        // Room for all of the inflated stream behind the buffer, so that a
        // read past it shows here rather than in the heap.
        constexpr size_t kBuffer = 64;
        std::vector<uint8_t> area(1 << 20, 0xEE);
        std::string got;
        long last = 0;
        for (const std::string& piece : {stream.substr(0, cut), stream.substr(cut)}) {
            peerSends(piece);
            for (int turn = 0; turn < 100 && (last = link->read(area.data(), kBuffer)) > 0; ++turn) {
                ASSERT_LE(size_t(last), kBuffer);
                got.append(reinterpret_cast<char*>(area.data()), size_t(last));
            }
            if (last < 0) break;
        }
        EXPECT_TRUE(std::all_of(area.begin() + kBuffer, area.end(), [](uint8_t b) { return b == 0xEE; }))
            << "written past the buffer";
        EXPECT_EQ(got, "ab");
        EXPECT_EQ(last, -1);
        EXPECT_EQ(link->read(area.data(), kBuffer), -1);
        EXPECT_EQ(link->write(reinterpret_cast<const uint8_t*>("x"), 1), -1);
        EXPECT_NE(hostMessages.find("started a compressed stream"), std::string::npos) << hostMessages;
        ::host::setMessageSink(nullptr);
    }
}

TEST_F(TelnetLink, EndOfTheSocketIsTheEndOfTheLink) {
    shutdown(sv[1], SHUT_WR);
    uint8_t buf[16];
    EXPECT_EQ(link->read(buf, sizeof buf), -1);
}

// tcp: takes the suffix as fd: does: the requests are the first bytes the
// server sees.
TEST(TelnetSuffix, OnATcpConnection) {
    int server = -1;
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(listenOnLoopback(server, port));
    std::string error;
    auto link = pc::openLink("tcp:127.0.0.1:" + std::to_string(port) + ",TELNET", error);
    ASSERT_NE(link, nullptr) << error;
    EXPECT_EQ(link->describe().substr(link->describe().size() - 7), ",telnet");
    int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    char got[6];
    ASSERT_EQ(recv(peer, got, sizeof got, MSG_WAITALL), ssize_t(sizeof got));
    EXPECT_EQ(std::string(got, sizeof got), IAC + WILL + BINARY + IAC + DO + BINARY);
    link.reset();
    close(peer);
    close(server);
}

TEST(TelnetSuffix, OnlyOnSocketKinds) {
    for (const char* spec : {"stdio,telnet", "pty,telnet", "/dev/ttyS0,telnet"}) {
        std::string error;
        EXPECT_EQ(pc::openLink(spec, error), nullptr) << spec;
        EXPECT_NE(error.find("telnet is for fd:, tcp: and listen:"), std::string::npos) << spec << ": " << error;
    }
    std::string error;
    EXPECT_EQ(pc::openLink("fd:987,telnet", error), nullptr);
    EXPECT_NE(error.find("descriptor"), std::string::npos) << error;
}

}  // namespace

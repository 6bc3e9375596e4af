// The telnet layer of a socket link, seen byte for byte from the far side:
// the opening requests, IAC undoubled and doubled, commands and refused
// options kept from the program, and CR NUL only for a peer that has said
// it is not binary.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "pc/machine.h"

namespace {

const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE";
const std::string SB = "\xFA", SE = "\xF0", NOP = "\xF1";
const std::string BINARY = std::string(1, '\0'), ECHO_ = "\x01", SGA = "\x03", TTYPE = "\x18";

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

TEST_F(TelnetLink, EndOfTheSocketIsTheEndOfTheLink) {
    shutdown(sv[1], SHUT_WR);
    uint8_t buf[16];
    EXPECT_EQ(link->read(buf, sizeof buf), -1);
}

// tcp: takes the suffix as fd: does: the requests are the first bytes the
// server sees.
TEST(TelnetSuffix, OnATcpConnection) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string error;
    auto link = pc::openLink("tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + ",TELNET", error);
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

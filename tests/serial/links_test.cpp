// Host links: what PIXVANE_COMn values open, the report when one cannot be
// opened, a pseudo-terminal's hang-up, and a terminal device taken as a
// serial device whose speed becomes the port's current speed.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "host/links.h"
#include "support/serial_fixture.h"

using Links = SerialTest;

TEST_F(Links, BadValuesAreRefusedWithAReason) {
    const struct { const char* spec; const char* reason; } cases[] = {
        {"tcp:localhost", "HOST:PORT"},
        {"fd:abc", "descriptor"},
        {"fd:987", "descriptor"},
        {"fd:0,x", "descriptor"},
        {"/nonexistent/ttyX", "No such file"},
        {"/dev/null", "not a serial device"},
    };
    for (auto& c : cases) {
        std::string error;
        EXPECT_EQ(pc::openLink(c.spec, error), nullptr) << c.spec;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.spec << ": " << error;
    }

    setenv("PIXVANE_COM3", "/nonexistent/ttyX", 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pc::ensureLink(3));
    std::string said = testing::internal::GetCapturedStdout();
    unsetenv("PIXVANE_COM3");
    EXPECT_NE(said.find("COM3"), std::string::npos) << said;
    EXPECT_NE(said.find("/nonexistent/ttyX"), std::string::npos) << said;
    EXPECT_NE(said.find("No such file"), std::string::npos) << said;
    EXPECT_EQ(pc::linkFor(3), nullptr);
}

TEST_F(Links, PseudoTerminalCarriesBytesAndReportsTheHangUp) {
    std::string error;
    testing::internal::CaptureStdout();
    std::unique_ptr<pc::Link> link = pc::openLink("pty", error);
    std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(link, nullptr) << error;
    std::string path = link->describe().substr(4);
    EXPECT_NE(said.find(path), std::string::npos) << said;

    uint8_t buf[64];
    EXPECT_EQ(link->read(buf, sizeof buf), 0);  // nobody there yet: no hang-up either
    int peer = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(peer, "hi\x03\n", 4), 4);
    long n = 0;
    for (int i = 0; i < 1000 && n == 0; ++i) n = link->read(buf, sizeof buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(n)), "hi\x03\n");  // raw: no signals, no CR mapping
    EXPECT_EQ(link->write(reinterpret_cast<const uint8_t*>("ok"), 2), 2);
    char back[2];
    ASSERT_EQ(read(peer, back, 2), 2);
    EXPECT_EQ(std::string(back, 2), "ok");
    close(peer);
    n = 0;
    for (int i = 0; i < 1000 && n == 0; ++i) n = link->read(buf, sizeof buf);
    EXPECT_EQ(n, -1);
}

// The program on the terminal side of a pty (a line given as stdio or a
// descriptor): when the far side closes, that is a hang-up, not silence.
TEST_F(Links, TerminalLineReportsTheHangUp) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    std::unique_ptr<pc::Link> link = pc::host::makeFdLink(slave, slave, true, "terminal");
    uint8_t buf[16];
    EXPECT_EQ(link->read(buf, sizeof buf), 0);  // nothing yet, the line is up
    ASSERT_EQ(write(master, "x", 1), 1);
    long n = 0;
    for (int i = 0; i < 1000 && n == 0; ++i) n = link->read(buf, sizeof buf);
    EXPECT_EQ(n, 1);
    close(master);
    EXPECT_EQ(link->read(buf, sizeof buf), -1);
}

TEST_F(Links, TerminalDeviceSpeedIsThePortsCurrentSpeed) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    std::string path = ptsname(master);
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios t;
    tcgetattr(slave, &t);
    cfsetspeed(&t, B19200);
    tcsetattr(slave, TCSANOW, &t);

    setenv("PIXVANE_COM2", path.c_str(), 1);
    ASSERT_TRUE(pc::ensureLink(2));
    unsetenv("PIXVANE_COM2");
    setPort(2);
    uint8_t port = 0, format = 0;
    uint32_t speed = 0;
    queryPort(&port, &speed, &format);
    EXPECT_EQ(speed, 19200u);
    EXPECT_EQ(format, 3);

    openLine(2, 57600, 3);  // programming the UART sets the device
    setInterruptTransmit(true);
    tcgetattr(slave, &t);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B57600));
    writeString("dev");
    for (int i = 0; i < 4; ++i) pc::releaseTimeSlice();
    char got[3];
    ASSERT_EQ(read(master, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "dev");
    closeLine(0);
    pc::closeLinks();
    close(slave);
    close(master);
}

// The line is our own terminal: the keyboard gives the terminal up, and the
// line keeps its raw mode (no echo, no line editing) while the program runs.
TEST_F(Links, TerminalAsTheLineStaysRaw) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    std::string path = ptsname(master);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        int tty = open(path.c_str(), O_RDWR);  // becomes the controlling terminal
        dup2(tty, 0);
        dup2(tty, 1);
        setenv("PIXVANE_TERMINAL", "1", 1);
        setenv("PIXVANE_COM1", "stdio", 1);
        pc::shutdown();
        pc::boot();
        pc::releaseTimeSlice();  // the keyboard takes the terminal
        if (!pc::ensureLink(1)) _exit(2);
        if (!pc::linkFor(1)->usesTerminal()) _exit(3);
        pc::releaseTimeSlice();
        termios t;
        tcgetattr(0, &t);
        _exit((t.c_lflag & (ECHO | ICANON | ISIG)) ? 4 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Letting go of a link first writes out what the UART still holds for it.
TEST_F(Links, ClosingALinkWritesOutWhatIsBuffered) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pc::attachLink(1, pc::host::makeFdLink(sv[0], sv[0], true, "pair"));
    openLine(1, 115200, 3);
    setInterruptTransmit(true);
    writeString("last words");
    closeLine(0);
    pc::closeLinks();
    char got[32] = {};
    ASSERT_EQ(read(sv[1], got, sizeof got), 10);
    EXPECT_STREQ(got, "last words");
    close(sv[1]);
}

// The transmitter counts as empty only once the far end has read what the
// link was given: a program that ended sooner could close a socket with its
// input unread, which resets the connection and loses the bytes in flight.
TEST_F(Links, TransmitterIsEmptyOnlyOnceTheFarEndHasRead) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pc::attachLink(1, pc::host::makeFdLink(sv[0], sv[0], true, "pair"));
    openLine(1, 115200, 3);
    writeString("cancel");
    for (int i = 0; i < 8 && (txPending() || pc::existingUart(1)->bufferedOutput() != 0); ++i)
        pc::releaseTimeSlice();
    ASSERT_EQ(pc::existingUart(1)->bufferedOutput(), 0u);  // all handed to the socket
    EXPECT_FALSE(transmitterEmpty());
    char got[16] = {};
    ASSERT_EQ(read(sv[1], got, sizeof got), 6);
    EXPECT_TRUE(transmitterEmpty());
    closeLine(0);
    pc::closeLinks();
    close(sv[1]);
}

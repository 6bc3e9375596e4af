/*
 * Checks the emulated machine around a program: giving up time slices, signals, software
 * interrupts, settings, console output and the terminal. Idle waiting is judged by comparing slice
 * counters and the BIOS tick count before and after a release, on the host clock or a simulated
 * one. Settings are read from the environment at boot, so tests set variables first and shut down
 * before booting again. The terminal tests fork children onto their own ptys, and the parent
 * inspects exit status and terminal mode afterwards.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "pc/core_fixture.h"
#include "pc/pc.h"

namespace {

using MachineTest = CoreTest;

// Has the idle wait watch a descriptor; the test opens and closes it.
struct FdSource : pc::WaitSource {
    int fd = -1;
    int pollFd() const override { return fd; }
};
// Claims an event at every check without having a descriptor, the worst case for a wait that
// returns early on events.
struct AlwaysReady : pc::WaitSource {
    bool ready() const override { return true; }
};

// Releases until one returns at a tick boundary, so the next tick is nearly
// a whole tick away.
void alignToTick() {
    uint32_t t = pc::biosTickCount();
    while (pc::biosTickCount() == t) pc::releaseTimeSlice();
}

TEST_F(MachineTest, ReleaseSleepsOnlyWhenNothingHappened) {
    pc::boot();
    pc::releaseTimeSlice();  // forget whatever start-up did
    // Repeated so that activity is shown to spare every release that follows it, not just the
    // first.
    for (int i = 0; i < 3; ++i) {
        pc::SliceStats before = pc::sliceStats();
        pc::noteActivity();
        pc::releaseTimeSlice();
        pc::SliceStats after = pc::sliceStats();
        EXPECT_EQ(after.releases, before.releases + 1);
        EXPECT_EQ(after.idleWaits, before.idleWaits) << "a busy program was put to sleep";
        EXPECT_EQ(after.sleeps, before.sleeps);
    }
    // No activity has been noted since the last release, so this one must wait and sleep exactly
    // once.
    pc::SliceStats before = pc::sliceStats();
    uint32_t t = pc::biosTickCount();
    pc::releaseTimeSlice();
    EXPECT_EQ(pc::sliceStats().idleWaits, before.idleWaits + 1);
    EXPECT_EQ(pc::sliceStats().sleeps, before.sleeps + 1);
    EXPECT_NE(pc::biosTickCount(), t) << "an idle wait lasts until the next tick";
}

TEST_F(MachineTest, IdleWaitWakesWhenASourceBecomesReadable) {
    pc::boot();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    FdSource source;
    source.fd = sv[0];
    pc::addWaitSource(&source);
    // The writer needs a few milliseconds of a 55 ms tick; a loaded machine
    // gets three tries.
    bool wokeEarly = false;
    for (int attempt = 0; attempt < 3 && !wokeEarly; ++attempt) {
        // Starting just after a tick leaves nearly 55 ms, so a write after 3 ms falls well before
        // the next one.
        alignToTick();
        uint32_t t = pc::biosTickCount();
        std::thread writer([fd = sv[1]] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            char b = 'x';
            ASSERT_EQ(write(fd, &b, 1), 1);
        });
        pc::releaseTimeSlice();
        writer.join();
        // Both conditions are needed: the byte has arrived, and the tick count has not moved. A
        // release that slept through to the tick fails the second.
        pollfd p{sv[0], POLLIN, 0};
        bool readable = poll(&p, 1, 0) == 1;
        wokeEarly = readable && pc::biosTickCount() == t;
        char b;
        // Drains the socket, or the next attempt would find it readable before its writer had run.
        while (recv(sv[0], &b, 1, MSG_DONTWAIT) == 1) {
        }
        pc::noteActivity();  // the byte was taken
        pc::releaseTimeSlice();
    }
    EXPECT_TRUE(wokeEarly);
    // The source is a local registered by address, so it has to be unregistered before it goes out
    // of scope.
    pc::removeWaitSource(&source);
    close(sv[0]);
    close(sv[1]);
}

TEST_F(MachineTest, ASourceNobodyServesCannotStopTime) {
    bootSimulated();
    AlwaysReady source;
    pc::addWaitSource(&source);
    uint32_t t = pc::biosTickCount();
    for (int i = 0; i < 10; ++i) pc::releaseTimeSlice();
    // Some releases may return at once for the ready source, but ten of them must still move time
    // on by at least four ticks.
    EXPECT_GE(pc::biosTickCount(), t + 4);

    // A readable descriptor that is never drained, on the host clock.
    pc::removeWaitSource(&source);
    // Booting again swaps the simulated clock for the host's, where sleeping is real.
    pc::shutdown();
    pc::boot();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    FdSource stuck;
    stuck.fd = sv[0];
    pc::addWaitSource(&stuck);
    pc::releaseTimeSlice();
    // Counted from after the first release, so only the next four matter, and at least two of them
    // must sleep.
    uint64_t sleepsBefore = pc::sliceStats().sleeps;
    t = pc::biosTickCount();
    for (int i = 0; i < 4; ++i) pc::releaseTimeSlice();
    EXPECT_NE(pc::biosTickCount(), t) << "spun on a descriptor nobody reads";
    EXPECT_GE(pc::sliceStats().sleeps, sleepsBefore + 2);
    pc::removeWaitSource(&stuck);
    close(sv[0]);
    close(sv[1]);
}

TEST_F(MachineTest, TerminateAndHangupActAsTheAbortKey) {
    for (int sig : {SIGTERM, SIGHUP}) {
        // A fresh boot for each signal, because the abort state of the previous one has to be
        // gone.
        pc::shutdown();
        bootSimulated();
        EXPECT_FALSE(pc::abortSignalled());
        // raise returns only after the handler has run, so the flag can be checked at once. The
        // Esc key is looked for after the release that follows.
        raise(sig);
        EXPECT_TRUE(pc::abortSignalled());
        uint32_t t = pc::biosTickCount();
        pc::releaseTimeSlice();  // the self-pipe counts as an event: no time passes
        EXPECT_EQ(pc::biosTickCount(), t);
        ASSERT_TRUE(pc::keyWaiting());
        EXPECT_EQ(pc::readKey(), pc::kKeyEsc);
        EXPECT_FALSE(pc::keyWaiting()) << "one Esc per signal";
        EXPECT_EQ(pc::readKey(), pc::kKeyEsc) << "a wait for a key ends after the signal";
    }
    // Reaching the next lines is the check: the default action of either signal would end the
    // process.
    raise(SIGINT);  // ignored like Ctrl-Break
    raise(SIGPIPE);
    SUCCEED();
    pc::shutdown();
    struct sigaction sa{};
    // With no new action given, sigaction only reports the current handler.
    sigaction(SIGTERM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL) << "shutdown puts the old handler back";
}

// Counts calls, and its address doubles as the buffer that must reach the handler unchanged.
int serialCalls;
void fakeSerial(pc::Regs& r, void* buffer) {
    ++serialCalls;
    r.ax = 0x1954;
    EXPECT_EQ(buffer, &serialCalls);
}

TEST_F(MachineTest, SoftwareInterrupts) {
    bootSimulated();
    pc::Regs r;
    // Function 0Fh reports the video mode in AL and the column count in AH: mode 3, 80 columns.
    r.ax = 0x0F00;
    pc::int86(0x10, r);
    EXPECT_EQ(r.al(), 3);
    EXPECT_EQ(r.ah(), 80);

    r = {};
    // Function 2Bh sets the date, and plain DOS answers FFh in AL to an impossible one; CX holds
    // the year, here 17477.
    r.ax = 0x2B01;
    r.cx = 0x4445;
    r.dx = 0x5351;
    pc::int86(0x21, r);
    EXPECT_NE(r.al(), 0xFF);
    EXPECT_NE(r.bx, 0);

    r = {};
    // AL of 00h or 80h both mean that enhanced-mode Windows is not running, hence the mask of 7Fh.
    r.ax = 0x1600;
    pc::int86(0x2F, r);
    EXPECT_EQ(r.al() & 0x7F, 0);

    r = {};
    r.ax = 0x0400;
    pc::int86(0x14, r);
    EXPECT_EQ(r.ax, 0x0400) << "no serial services registered: unchanged";
    pc::setSoftwareInterrupt(0x14, fakeSerial);
    pc::int86(0x14, r, &serialCalls);
    EXPECT_EQ(serialCalls, 1);
    EXPECT_EQ(r.ax, 0x1954);
    // Unregisters the handler so that it does not outlast this test.
    pc::setSoftwareInterrupt(0x14, nullptr);

    r = {};
    // A vector without a service must leave the registers as they were.
    r.ax = 0x7700;
    r.bx = 0x1234;
    pc::int86(0x77, r);
    EXPECT_EQ(r.ax, 0x7700);
    EXPECT_EQ(r.bx, 0x1234);

    pc::beep(250, 5);
    EXPECT_EQ(pc::lastBeep().count, 1u);
    EXPECT_EQ(pc::lastBeep().hertz, 250u);
    EXPECT_EQ(pc::lastBeep().milliseconds, 5u);
}

TEST_F(MachineTest, Settings) {
    setenv("DISPLAY", ":9", 1);
    setenv("PIXVANE_SNAPSHOT", "/tmp/s%d.png", 1);
    setenv("PIXVANE_DRIVES", "C=/,D=/srv", 1);
    // "0" switches this setting off, while PIXVANE_BIOSEXT is left alone and biosExtended is
    // expected to be true.
    setenv("PIXVANE_FOSSIL", "0", 1);
    pc::boot();
    EXPECT_EQ(pc::settings().screen, "window");
    EXPECT_EQ(pc::settings().snapshot, "/tmp/s%d.png");
    EXPECT_EQ(pc::settings().drives, "C=/,D=/srv");
    EXPECT_FALSE(pc::settings().fossilPresent);
    EXPECT_TRUE(pc::settings().biosExtended);
    pc::shutdown();

    // Both display variables have to go before the screen setting falls back to "none".
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    pc::boot();
    EXPECT_EQ(pc::settings().screen, "none");
    pc::shutdown();

    setenv("PIXVANE_SCREEN", "tv", 1);
    EXPECT_EXIT((pc::setConsoleToStderr(true), pc::boot()), ::testing::ExitedWithCode(1),
                "PIXVANE_SCREEN");
    // Removed first, or the next boot could stop on the screen value instead of the one under
    // test.
    unsetenv("PIXVANE_SCREEN");
    setenv("PIXVANE_BIOSEXT", "yes", 1);
    EXPECT_EXIT((pc::setConsoleToStderr(true), pc::boot()), ::testing::ExitedWithCode(1),
                "PIXVANE_BIOSEXT");
    for (const char* v : {"PIXVANE_SNAPSHOT", "PIXVANE_DRIVES", "PIXVANE_FOSSIL", "PIXVANE_BIOSEXT"})
        unsetenv(v);
}

TEST_F(MachineTest, ConsoleGoesToStderrWhenStdoutIsTheLine) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    pc::consolePrintf("to %s %d\n", "stdout", 1);
    pc::setConsoleToStderr(true);
    // Long enough to show that a formatted line is not cut at a small buffer's size.
    std::string longText(2000, 'x');
    pc::consolePrintf("%s\n", longText.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "to stdout 1\n");
    EXPECT_EQ(err, longText + "\n");
    EXPECT_GT(pc::consoleRows(), 0);
}

// The terminal: raw while the program runs, restored on the way out, also
// when the process dies of a signal. Each case runs in a child whose
// controlling terminal is a fresh pty.
struct PtyChild {
    int master = -1;
    // Stays -1 if no pty could be opened and is also -1 if fork fails, so callers check for a
    // value above 0.
    pid_t pid = -1;
};

PtyChild startOnPty(void (*body)(), int stdoutFd = -1) {
    PtyChild c;
    int slave = -1;
    if (openpty(&c.master, &slave, nullptr, nullptr, nullptr) != 0) return c;
    // Text still buffered would otherwise be copied into the child and could be printed twice.
    fflush(stdout);
    c.pid = fork();
    if (c.pid == 0) {
        // Only a session leader without a controlling terminal can take one, so this has to
        // precede TIOCSCTTY.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        if (stdoutFd >= 0) dup2(stdoutFd, STDOUT_FILENO);
        setenv("PIXVANE_TERMINAL", "1", 1);
        body();
        // Reached only if the body returns. Exit codes 3 to 7 each mark a different failure.
        _exit(3);
    }
    close(slave);
    return c;
}

bool canonical(int fd) {
    // Works on the master end too, where Linux reports the slave's settings. Zeroed first, so a
    // failed query reads as not canonical.
    termios t{};
    tcgetattr(fd, &t);
    return t.c_lflag & ICANON;
}

void readsKeyThenExits() {
    pc::boot();
    pc::keyWaiting();                       // takes the terminal
    if (canonical(STDIN_FILENO)) _exit(4);  // not raw
    // Standard output is the parent's pipe here; this byte says that raw mode is on and typing may
    // start.
    if (write(STDOUT_FILENO, "!", 1) != 1) _exit(5);
    uint16_t key = pc::readKey();           // the parent types k
    std::exit(key == pc::kKeyK ? 0 : 6);    // the terminal comes back at exit
}

void abortsWhileRaw() {
    pc::boot();
    pc::keyWaiting();
    if (canonical(STDIN_FILENO)) _exit(4);
    // Exit handlers do not run on abort, so the terminal has to be restored on the way through
    // SIGABRT.
    std::abort();
}

void givesTerminalToTheLine() {
    pc::boot();
    pc::keyWaiting();
    pc::setTerminalKeyboard(false);
    // Checked inside the child before it exits, so the credit goes to setTerminalKeyboard and not
    // to clean-up at exit.
    _exit(canonical(STDIN_FILENO) ? 0 : 7);
}

TEST_F(MachineTest, TerminalIsRawWhileRunningAndRestoredOnEveryExit) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    PtyChild typed = startOnPty(readsKeyThenExits, ready[1]);
    ASSERT_GT(typed.pid, 0);
    char c = 0;
    // Blocks until the child reports raw mode, so the k is not typed too early.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(write(typed.master, "k", 1), 1);
    close(ready[0]);
    close(ready[1]);

    PtyChild aborted = startOnPty(abortsWhileRaw);
    PtyChild handedOver = startOnPty(givesTerminalToTheLine);
    ASSERT_GT(aborted.pid, 0);
    ASSERT_GT(handedOver.pid, 0);

    int status = 0;
    waitpid(typed.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    waitpid(aborted.pid, &status, 0);
    // Restoring the terminal must not swallow the signal: the child still has to die of SIGABRT.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    waitpid(handedOver.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The masters stay open until the children are gone, so the mode read here is the one they
    // left behind.
    for (const PtyChild& child : {typed, aborted, handedOver}) {
        EXPECT_TRUE(canonical(child.master)) << "left raw";
        close(child.master);
    }
}

}  // namespace

// The far sides of the COM ports: serial devices through termios, standard
// input and output, inherited descriptors, TCP connections made or accepted,
// and pseudo-terminals. All of them are non-blocking; the end of the stream
// (or a hang-up) is reported as -1 and becomes a lost carrier in the UART.
#include "host/links.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/paced_link.h"
#include "host/signals.h"
#include "host/telnet_link.h"

namespace host {

namespace {
MessageSink messageSink = nullptr;
}  // namespace

void setMessageSink(MessageSink sink) { messageSink = sink; }

void message(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (messageSink) {
        messageSink(text);
    } else {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

}  // namespace host

namespace pc {
namespace host {

namespace {

// Descriptor flags and terminal modes we changed, put back at close and at
// exit (a shell sharing our terminal must not inherit O_NONBLOCK or raw mode).
struct Restore {
    int fd;
    int flags;
    bool hasTermios;
    termios mode;
};
// Never deleted: remember() registers restoreAll before it first builds the list, so an ordinary
// static vector could be destroyed before that exit handler runs.
std::vector<Restore>& restores() {
    static auto* list = new std::vector<Restore>;
    return *list;
}

// Terminal modes we set, so they can be set again after the keyboard code
// has put its terminal back (it may be the same terminal).
std::vector<std::pair<int, termios>>& ourModes() {
    static auto* list = new std::vector<std::pair<int, termios>>;
    return *list;
}

// Applies the mode and keeps one entry per descriptor, so reapplyLinkModes() brings back the
// latest mode, with later speed and flow changes, and not the first one.
void setMode(int fd, const termios& t) {
    tcsetattr(fd, TCSANOW, &t);
    for (auto& m : ourModes())
        if (m.first == fd) {
            m.second = t;
            return;
        }
    ourModes().push_back({fd, t});
}

// Undoes what was remembered for one descriptor, which must still be open. Its entry in ourModes()
// goes too; otherwise reapplyLinkModes() would set raw mode again on a descriptor that was let go,
// or on a new file that got the same number.
void restoreFd(int fd) {
    std::erase_if(ourModes(), [fd](const std::pair<int, termios>& m) { return m.first == fd; });
    auto& list = restores();
    for (size_t i = list.size(); i-- > 0;) {
        if (list[i].fd != fd) continue;
        if (list[i].hasTermios) tcsetattr(fd, TCSANOW, &list[i].mode);
        fcntl(fd, F_SETFL, list[i].flags);
        list.erase(list.begin() + long(i));
    }
}

void restoreAll() {
    auto& list = restores();
    while (!list.empty()) restoreFd(list.back().fd);
}

// Saves the state before we change it, so call it first. The first call for a descriptor wins:
// when SerialLink::open has saved flags and modes, the later call from the FdLink constructor
// finds the entry and keeps it.
void remember(int fd, bool withTermios) {
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(restoreAll);
    }
    for (auto& r : restores())
        if (r.fd == fd) return;
    Restore r{fd, fcntl(fd, F_GETFL), false, {}};
    if (withTermios && tcgetattr(fd, &r.mode) == 0) r.hasTermios = true;
    restores().push_back(r);
}

void makeNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void makeRaw(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // With both at 0 a read returns at once, with 0 when nothing has arrived; FdLink::read then
    // has to tell that from a hang-up.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    setMode(fd, t);
}

bool isSocket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool isUnixStream(int fd) {
    int domain = 0, type = 0;
    socklen_t size = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) return false;
    size = sizeof type;
    return domain == AF_UNIX && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

std::string errnoText() { return std::strerror(errno); }

// A pseudo-terminal's slave end (Unix 98 ptys: majors 136-143): a terminal
// that no line paces, unlike a serial device.
bool isPtySlave(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

// The writes a stream link takes at once; the kernel's own buffer (a pipe's
// is 64 KiB) takes what it can and the rest waits for POLLOUT.
constexpr size_t kStreamWriteBatch = 64 * 1024;

class FdLink : public Link {
public:
    FdLink(int readFd, int writeFd, bool own, std::string text)
        : readFd_(readFd), writeFd_(writeFd), own_(own), text_(std::move(text)) {
        socket_ = isSocket(writeFd_);
        unixStream_ = socket_ && isUnixStream(writeFd_);
        tty_ = isatty(readFd_);
        stream_ = !isatty(writeFd_) || isPtySlave(writeFd_);
        if (!socket_) signal(SIGPIPE, SIG_IGN);  // a closed pipe must be an error, not our end
        remember(readFd_, false);
        makeNonBlocking(readFd_);
        if (writeFd_ != readFd_) {
            remember(writeFd_, false);
            makeNonBlocking(writeFd_);
        }
    }
    ~FdLink() override {
        if (answers_) expectAnswers(false);
        restoreFd(readFd_);
        if (writeFd_ != readFd_) restoreFd(writeFd_);
        if (own_) {
            close(readFd_);
            if (writeFd_ != readFd_) close(writeFd_);
        }
    }

    long read(uint8_t* buffer, size_t max) override {
        for (;;) {
            ssize_t n = ::read(readFd_, buffer, max);
            if (n > 0) return onData(n);
            // A raw terminal answers 0 when nothing is there, and also once
            // it is hung up (the far side of a pty closed): poll tells them apart.
            if (n == 0) return tty_ && !hungUp() ? 0 : -1;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return onReadError();
        }
    }
    long write(const uint8_t* buffer, size_t count) override {
        for (;;) {
            ssize_t n = socket_ ? ::send(writeFd_, buffer, count, MSG_NOSIGNAL)
                                : ::write(writeFd_, buffer, count);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -1;
        }
    }
    int pollFd() const override { return readFd_; }
    int pollWriteFd() const override { return writeFd_; }
    // The end of a socket, a pipe or a pty is readable (or POLLHUP).
    bool tellsHangUp() const override { return true; }
    // TIOCOUTQ is SIOCOUTQ on a socket; a pipe has neither.
    long outputQueued() const override {
        int n = 0;
        return ioctl(writeFd_, TIOCOUTQ, &n) == 0 ? long(n) : -1;
    }
    size_t writeBatch() const override { return stream_ ? kStreamWriteBatch : 0; }
    // A Unix stream socket with the least send buffer is not writable while
    // a block of ours waits unread on the far side, and becomes writable
    // when the far end reads it. The buffer it had comes back afterwards.
    bool expectAnswers(bool on) override {
        if (!unixStream_) return false;
        if (on == answers_) return on;
        if (on) {
            socklen_t size = sizeof sendBuffer_;
            if (getsockopt(writeFd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer_, &size) != 0) return false;
            const int least = 1;  // the kernel raises it to its least
            if (setsockopt(writeFd_, SOL_SOCKET, SO_SNDBUF, &least, sizeof least) != 0) return false;
        } else {
            const int given = sendBuffer_ / 2;  // the kernel doubles what it is given
            setsockopt(writeFd_, SOL_SOCKET, SO_SNDBUF, &given, sizeof given);
        }
        answers_ = on;
        return on;
    }
    std::string describe() const override { return text_; }
    bool usesStdout() const override { return writeFd_ == STDOUT_FILENO; }
    bool usesStdin() const override { return readFd_ == STDIN_FILENO; }
    // tcgetsid succeeds only on our controlling terminal.
    bool usesTerminal() const override { return tcgetsid(readFd_) != -1 || tcgetsid(writeFd_) != -1; }

protected:
    // Zero timeout, so this only looks. poll() reports POLLHUP even though only POLLIN is asked
    // for.
    bool hungUp() const {
        pollfd p{readFd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
    }
    virtual long onData(ssize_t n) { return long(n); }
    virtual long onReadError() { return -1; }

    int readFd_, writeFd_;
    bool own_;
    std::string text_;
    bool socket_ = false;
    bool unixStream_ = false;
    bool answers_ = false;  // expectAnswers(true) in effect
    int sendBuffer_ = 0;    // SO_SNDBUF before it
    bool tty_ = false;
    bool stream_ = false;  // no line paces it: larger writes (writeBatch)
};

// A serial device: raw 8N1 with the receiver on and modem-control lines
// read and set through the driver. HUPCL is cleared so that closing the
// device leaves DTR alone and a modem keeps the call.
class SerialLink final : public FdLink {
public:
    SerialLink(int fd, std::string text) : FdLink(fd, fd, true, std::move(text)) {}

    static std::unique_ptr<Link> open(const std::string& path, std::string& error) {
        // O_NONBLOCK keeps open() from waiting for carrier on a modem line, and O_NOCTTY keeps the
        // device from becoming our controlling terminal, whose hang-up would signal us.
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            error = errnoText();
            return nullptr;
        }
        termios t;
        if (tcgetattr(fd, &t) != 0) {
            error = "not a serial device";
            close(fd);
            return nullptr;
        }
        remember(fd, true);
        // The speed the device was left at is kept: it goes back into the new mode below and into
        // speed_, so currentSpeed() can report it until setSpeed() changes it.
        speed_t speed = cfgetospeed(&t);
        cfmakeraw(&t);
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
        t.c_cflag |= CS8 | CREAD | CLOCAL;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetspeed(&t, speed);
        // Checked here because setMode() ignores failure; the setMode() call after it records the
        // mode for reapplyLinkModes().
        if (tcsetattr(fd, TCSANOW, &t) != 0) {
            error = errnoText();
            // Drops the saved entry as well; left behind, it would make remember() skip a later
            // descriptor with the same number.
            restoreFd(fd);
            close(fd);
            return nullptr;
        }
        setMode(fd, t);
        auto link = std::make_unique<SerialLink>(fd, path);
        link->speed_ = speed;
        return link;
    }

    // A carrier that drops raises no event: the port looks at the lines.
    bool tellsHangUp() const override { return false; }
    size_t writeBatch() const override { return 0; }  // the device's line paces it
    ModemLines modemLines() override {
        int bits = 0;
        if (ioctl(readFd_, TIOCMGET, &bits) != 0) return {};  // no modem lines: a direct line
        ModemLines l;
        l.dcd = bits & TIOCM_CAR;
        l.cts = bits & TIOCM_CTS;
        l.dsr = bits & TIOCM_DSR;
        l.ri = bits & TIOCM_RNG;
        return l;
    }
    void setSpeed(uint32_t bps) override {
        static const struct { uint32_t bps; speed_t code; } table[] = {
            {115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200},
            {9600, B9600},     {4800, B4800},   {2400, B2400},   {1800, B1800},
            {1200, B1200},     {600, B600},     {300, B300},     {200, B200},
            {150, B150},       {134, B134},     {110, B110},     {75, B75},
            {50, B50}};
        speed_t code = B50;
        for (auto& e : table) {
            if (bps >= e.bps) {
                code = e.code;
                break;
            }
        }
        termios t;
        if (tcgetattr(readFd_, &t) != 0) return;
        cfsetspeed(&t, code);
        setMode(readFd_, t);
        speed_ = code;
    }
    void setHardwareFlow(bool on) override {
        termios t;
        if (tcgetattr(readFd_, &t) != 0) return;
        if (on) t.c_cflag |= CRTSCTS;
        else t.c_cflag &= ~CRTSCTS;
        setMode(readFd_, t);
    }
    void setDtr(bool on) override { modemBit(TIOCM_DTR, on); }
    void setRts(bool on) override { modemBit(TIOCM_RTS, on); }
    void setBreak(bool on) override { ioctl(readFd_, on ? TIOCSBRK : TIOCCBRK); }
    uint32_t currentSpeed() const override {
        switch (speed_) {
        case B115200: return 115200;
        case B57600: return 57600;
        case B38400: return 38400;
        case B19200: return 19200;
        case B9600: return 9600;
        case B4800: return 4800;
        case B2400: return 2400;
        case B1200: return 1200;
        case B600: return 600;
        case B300: return 300;
        default: return 0;
        }
    }

private:
    // TIOCMBIS and TIOCMBIC change only the lines in the mask, so DTR and RTS can be moved
    // separately without reading the others first.
    void modemBit(int bit, bool on) { ioctl(readFd_, on ? TIOCMBIS : TIOCMBIC, &bit); }
    speed_t speed_ = B0;
};

// The master side of a new pseudo-terminal. We hold the slave open until the
// far side has said something: before that, a read on the master fails and
// poll() reports a hang-up while nobody has the slave open, which would look
// like a lost carrier and wake every idle wait.
class PtyLink final : public FdLink {
public:
    PtyLink(int master, int slave, std::string text)
        : FdLink(master, master, true, std::move(text)), slave_(slave) {
        stream_ = true;
    }
    ~PtyLink() override {
        if (slave_ >= 0) close(slave_);
    }

protected:
    // The first bytes prove that someone has opened the slave, so ours can go; from then on the
    // far side's closing can show as a hang-up.
    long onData(ssize_t n) override {
        if (slave_ >= 0) {
            close(slave_);
            slave_ = -1;
        }
        return long(n);
    }
    // While we hold the slave, a failed read counts as nothing yet; after that it is a lost
    // carrier.
    long onReadError() override { return slave_ >= 0 ? 0 : -1; }

private:
    int slave_;
};

// Splits at the last colon, since an IPv6 address has colons of its own, and takes off the
// brackets around one. For :2323 the host is empty, which is allowed; an empty port, as in modem:,
// is not.
bool splitHostPort(const std::string& rest, std::string& hostName, std::string& port) {
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon + 1 >= rest.size()) return false;
    hostName = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (hostName.size() >= 2 && hostName.front() == '[' && hostName.back() == ']')
        hostName = hostName.substr(1, hostName.size() - 2);
    return true;
}

void tuneSocket(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::unique_ptr<Link> openTcp(const std::string& spec, std::string& error, bool listening) {
    std::string hostName, port;
    if (!splitHostPort(spec.substr(listening ? 7 : 4), hostName, port)) {
        error = "expected HOST:PORT";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With an empty host, AI_PASSIVE yields the wildcard address, so the port listens on every
    // interface; without the flag getaddrinfo gives the loopback address.
    if (listening) hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(hostName.empty() ? nullptr : hostName.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        error = gai_strerror(rc);
        return nullptr;
    }
    int fd = -1;
    // On failure this text stands only if the list is empty; otherwise a failed attempt replaces
    // it, so the caller gets the reason of the last address tried.
    error = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errnoText();
            continue;
        }
        if (listening) {
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0) break;
        } else {
            int r;
            do r = connect(fd, a->ai_addr, a->ai_addrlen);
            while (r != 0 && errno == EINTR);
            if (r == 0) break;
        }
        error = errnoText();
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) return nullptr;
    if (listening) {
        ::host::message("Waiting for a connection on %s\n", spec.substr(7).c_str());
        int conn = -1;
        while (conn < 0) {
            pollfd p{fd, POLLIN, 0};
            // Wakes every 250 ms so that SIGTERM or SIGHUP is noticed even if it came just before
            // the wait began.
            int r = poll(&p, 1, 250);
            if (::host::abortSignals() != 0) {
                error = "interrupted while waiting for a connection";
                close(fd);
                return nullptr;
            }
            if (r < 0 && errno != EINTR) {
                error = errnoText();
                close(fd);
                return nullptr;
            }
            if (r > 0) {
                conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                // A caller that gave up before it was accepted, or an interrupted call, is no
                // reason to stop listening; other errors end the wait.
                if (conn < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                    error = errnoText();
                    close(fd);
                    return nullptr;
                }
            }
        }
        // One link serves one connection, so the listening socket goes and later callers are
        // refused.
        close(fd);
        fd = conn;
    }
    tuneSocket(fd);
    return std::make_unique<FdLink>(fd, fd, true, spec);
}

std::unique_ptr<Link> openPty(std::string& error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = errnoText();
        if (master >= 0) close(master);
        return nullptr;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    const char* name = ptsname(master);
    int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        error = errnoText();
        close(master);
        return nullptr;
    }
    // Without raw mode the terminal layer would echo what we write back to us and alter line ends
    // until the far side sets its own modes.
    makeRaw(slave);
    std::string path = name;
    ::host::message("Serial line on pseudo-terminal %s\n", path.c_str());
    return std::make_unique<PtyLink>(master, slave, "pty " + path);
}

bool parseFd(const std::string& text, int& fd) {
    // Nine digits at most, so the value fits an int: 999999999 does, a tenth digit could overflow.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    fd = std::atoi(text.c_str());
    // F_GETFL fails on a number that is not open. fd has been set by then, so use it only when the
    // result is true.
    return fcntl(fd, F_GETFL) >= 0;
}

}  // namespace

bool parseDescriptor(const std::string& text, int& fd) { return parseFd(text, fd); }

// Also forgets the modes of the descriptors it restores, so reapplyLinkModes() does not bring them
// back afterwards.
void restoreLinkModes() { restoreAll(); }

void reapplyLinkModes() {
    for (auto& m : ourModes()) tcsetattr(m.first, TCSANOW, &m.second);
}

std::unique_ptr<Link> makeFdLink(int readFd, int writeFd, bool own, const std::string& describe) {
    return std::make_unique<FdLink>(readFd, writeFd, own, describe);
}

}  // namespace host

std::unique_ptr<Link> openLink(const std::string& spec, std::string& error) {
    error.clear();
    uint32_t bps = 0;
    if (std::string inner; host::hasPaceSuffix(spec, inner, bps, error)) {
        std::unique_ptr<Link> link = bps ? openLink(inner, error) : nullptr;
        return link ? host::makePacedLink(std::move(link), bps) : nullptr;
    }
    if (std::string inner; host::hasTelnetSuffix(spec, inner)) {
        if (inner.rfind("fd:", 0) != 0 && inner.rfind("tcp:", 0) != 0 && inner.rfind("listen:", 0) != 0) {
            error = "telnet is for fd:, tcp: and listen: links";
            return nullptr;
        }
        std::unique_ptr<Link> link = openLink(inner, error);
        return link ? host::makeTelnetLink(std::move(link)) : nullptr;
    }
    if (spec == "stdio") {
        // Raw mode when the line is our terminal: no echo, no line editing,
        // no signals from the bytes.
        if (isatty(STDIN_FILENO)) {
            host::remember(STDIN_FILENO, true);
            host::makeRaw(STDIN_FILENO);
        }
        return std::make_unique<host::FdLink>(STDIN_FILENO, STDOUT_FILENO, false, "stdio");
    }
    if (spec.rfind("fd:", 0) == 0) {
        std::string rest = spec.substr(3);
        size_t comma = rest.find(',');
        int r, w;
        if (comma == std::string::npos) {
            if (!host::parseFd(rest, r)) {
                error = "not an open descriptor";
                return nullptr;
            }
            w = r;
        } else if (!host::parseFd(rest.substr(0, comma), r) || !host::parseFd(rest.substr(comma + 1), w)) {
            error = "not an open descriptor";
            return nullptr;
        }
        return std::make_unique<host::FdLink>(r, w, false, spec);
    }
    if (spec.rfind("tcp:", 0) == 0) return host::openTcp(spec, error, false);
    if (spec.rfind("listen:", 0) == 0) return host::openTcp(spec, error, true);
    if (spec == "pty") return host::openPty(error);
    if (spec.empty()) {
        error = "no link given";
        return nullptr;
    }
    return host::SerialLink::open(spec, error);
}

}  // namespace pc

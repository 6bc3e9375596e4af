// The core of the virtual PC: start-up and shut-down, the software
// interrupts, and the time-slice release that lets an idle program sleep.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "host/signals.h"
#include "host/terminal.h"
#include "pc/core_internal.h"
#include "pc/machine.h"

namespace pc {

namespace {

// A busy program looks at the terminal at most this often.
constexpr uint64_t kTerminalReadGap = 1000000;  // 1 ms

struct Machine {
    Settings settings;
    bool booted = false;

    std::vector<WaitSource*> sources;
    std::vector<WaitSource*> lastWoken;  // woke the previous idle wait
    // The idle wait's lists, kept so that a wait allocates nothing.
    std::vector<pollfd> fds;
    std::vector<WaitSource*> owners;
    std::vector<WaitSource*> woken;
    std::vector<host::TerminalKey> keys;  // decoded from one terminal read
    SoftwareInterrupt soft[256] = {};
    IdleHook idleHook = nullptr;
    std::vector<void (*)()> shutdownHooks;

    bool inRelease = false;
    uint64_t sleepUntil = core::kNoEvent;  // idleMaySleep*: none said
    // idleMaySleepTicks(1) said since: the wait ends at the next tick. Kept
    // as a flag because engines say it at every look at the keys, and the
    // tick's time costs a clock read and a division each time.
    bool tickHint = false;

    bool terminalTried = false;
    bool terminalIsLine = false;
    bool keysFromTty = false;  // the line is standard input: read /dev/tty
    int ttyFd = -1;            // /dev/tty when we opened it
    bool atexitDone = false;
    uint64_t lastTerminalRead = 0;
    bool terminalReadOnce = false;
    host::TerminalDecoder decoder;
    unsigned seenSignals = 0;

    BeepRecord beep;
    SliceStats stats;
};
// Never destroyed: devices take themselves off the lists during exit.
Machine& m = *new Machine;

// ---------------------------------------------------------------- terminal
void releaseTerminal() {
    host::terminalRestore();
    host::fatalSignalsRestoreTerminal(false);
    if (m.ttyFd >= 0) close(m.ttyFd);
    m.ttyFd = -1;
}

void restoreAtExit() { host::terminalRestore(); }

void ensureTerminal() {
    if (!m.booted || m.terminalTried || m.terminalIsLine || !m.settings.terminalKeys) return;
    m.terminalTried = true;
    int fd = STDIN_FILENO;
    if (m.keysFromTty) {
        // No controlling terminal (a daemon, a BBS without one): no keys.
        m.ttyFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m.ttyFd < 0) return;
        fd = m.ttyFd;
    }
    if (!host::terminalEnterRaw(fd)) {
        releaseTerminal();
        return;
    }
    host::fatalSignalsRestoreTerminal(true);
    if (!m.atexitDone) {
        std::atexit(restoreAtExit);
        m.atexitDone = true;
    }
}

void readTerminal() {
    int fd = host::terminalFd();
    if (fd < 0) return;
    uint8_t buf[256];
    ssize_t n = read(fd, buf, sizeof buf);  // VMIN 0: returns at once
    if (n <= 0) return;
    std::vector<host::TerminalKey>& keys = m.keys;
    keys.clear();
    m.decoder.feed(buf, size_t(n), keys);
    for (const host::TerminalKey& k : keys) pushKey(k.code, k.shift);
}

// ---------------------------------------------------------------- waiting
template <typename T>
bool contains(const std::vector<T>& v, T s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Sleeps until a source has an event or asks to be woken, a key or signal
// arrives, the next tick begins (or the later moment the program allowed)
// or a scheduled event is due; on the simulated clock, moves time on
// instead. A source that woke the previous wait without anyone taking its
// event (no activity since) is left out once, so it cannot make us spin.
void idleWait() {
    ++m.stats.idleWaits;
    std::vector<pollfd>& fds = m.fds;
    std::vector<WaitSource*>& owners = m.owners;
    std::vector<WaitSource*>& woken = m.woken;
    fds.clear();
    owners.clear();
    woken.clear();
    bool readyNow = false;

    int sigFd = host::signalWakeFd();
    if (sigFd >= 0) {
        fds.push_back({sigFd, POLLIN, 0});
        owners.push_back(nullptr);
    }
    int termFd = host::terminalFd();
    size_t termIndex = fds.size();
    if (termFd >= 0) {
        fds.push_back({termFd, POLLIN, 0});
        owners.push_back(nullptr);
    }
    const bool sim = simulatedClock();
    uint64_t now = nowNanos();
    const uint64_t nextTick = core::nextTickNanos(now);
    // A source left out, or a window to keep alive, allows no more than a
    // tick; so does a wait that said nothing of its deadline.
    bool tickBound = m.sleepUntil == core::kNoEvent || m.tickHint || m.idleHook;
    uint64_t until = core::nextEventNanos();
    for (WaitSource* s : m.sources) {
        if (contains(m.lastWoken, s)) {
            tickBound = true;
            continue;
        }
        until = std::min(until, s->wakeAt(now, nextTick));
        if (s->ready()) {
            readyNow = true;
            woken.push_back(s);
            continue;
        }
        int fd = s->pollFd();
        if (fd >= 0) {
            fds.push_back({fd, s->pollEvents(), 0});
            owners.push_back(s);
        }
    }

    until = std::min(until, tickBound ? nextTick : std::max(m.sleepUntil, nextTick));
    uint64_t wait = (readyNow || sim || until <= now) ? 0 : until - now;

    int n = 0;
    if (!fds.empty() || wait > 0) {
        timespec ts{time_t(wait / 1000000000ull), long(wait % 1000000000ull)};
        if (wait > 0) ++m.stats.sleeps;
        n = ppoll(fds.data(), fds.size(), &ts, nullptr);
    }
    bool eventSeen = readyNow;
    if (n >= 0)
        for (size_t i = 0; i < fds.size(); ++i)
            if (owners[i]) owners[i]->polled(fds[i].revents);
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        eventSeen = true;
        if (owners[i]) woken.push_back(owners[i]);
        if (termFd >= 0 && i == termIndex && (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)))
            releaseTerminal();  // the terminal went away: stop reading it
    }
    m.lastWoken.swap(woken);  // the old list's room serves the next wait

    if (sim && !eventSeen) core::advanceSimulatedTo(until);
    // A deadline reached is over: it must not hold a later one back.
    const uint64_t after = nowNanos();
    if (m.sleepUntil <= after) m.sleepUntil = core::kNoEvent;
    if (nextTick <= after) m.tickHint = false;
    m.terminalReadOnce = true;  // look at the terminal now, whatever the gap
    core::pumpInput();
    serviceHardware();
}

// ---------------------------------------------------------------- settings
[[noreturn]] void settingError(const char* name, const std::string& why) {
    consolePrintf("Error - %s: %s\n", name, why.c_str());
    std::exit(1);
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool envFlag(const char* name, bool fallback) {
    std::string v = env(name);
    if (v.empty()) return fallback;
    if (v == "1") return true;
    if (v == "0") return false;
    settingError(name, "\"" + v + "\" is neither 0 nor 1");
}

// "25,50,75": rising whole percentages inside a file (the end has its own
// snapshot); empty is none.
bool parsePercentList(const std::string& text, std::vector<int>& out) {
    out.clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (word.empty() || word.size() > 2 || !std::all_of(word.begin(), word.end(), ::isdigit)) return false;
        int value = std::atoi(word.c_str());
        if (value < 1 || (!out.empty() && value <= out.back())) return false;
        out.push_back(value);
        if (comma == std::string::npos) break;
        at = comma + 1;
        if (at == text.size()) return false;
    }
    return true;
}

Settings readSettings() {
    Settings s;
    s.screen = env("PIXVANE_SCREEN");
    for (char& c : s.screen) c = char(std::tolower((unsigned char)c));
    if (s.screen.empty())
        s.screen = (!env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty()) ? "window" : "none";
    else if (s.screen != "window" && s.screen != "none")
        settingError("PIXVANE_SCREEN", "\"" + env("PIXVANE_SCREEN") + "\" is neither window nor none");
    s.snapshot = env("PIXVANE_SNAPSHOT");
    if (!parsePercentList(env("PIXVANE_SNAPSHOT_AT"), s.snapshotAt))
        settingError("PIXVANE_SNAPSHOT_AT", "\"" + env("PIXVANE_SNAPSHOT_AT") +
                                                "\" is not a list of rising percentages 1-99, like 25,50,75");
    s.video = env("PIXVANE_VIDEO");
    s.drives = env("PIXVANE_DRIVES");
    s.keys = env("PIXVANE_KEYS");
    std::vector<ScriptedKey> keys;
    std::string error;
    if (!parseKeyScript(s.keys, keys, error)) settingError("PIXVANE_KEYS", error);
    s.fossilPresent = envFlag("PIXVANE_FOSSIL", true);
    s.biosExtended = envFlag("PIXVANE_BIOSEXT", true);
    s.terminalKeys = envFlag("PIXVANE_TERMINAL", true);
    s.report = envFlag("PIXVANE_REPORT", true);
    s.progress = envFlag("PIXVANE_PROGRESS", true);
    s.trace = env("PIXVANE_TRACE");
    s.uploadAnyFile = envFlag("PIXVANE_QBANYFILE", false);
    return s;
}

// ---------------------------------------------------------------- int 21h
void setRegsDate(Regs& r) {
    DosDateTime t = dosNow();
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    time_t secs = timegm(&tm);
    gmtime_r(&secs, &tm);
    r.cx = uint16_t(t.year);
    r.dx = uint16_t(t.month << 8 | t.day);
    r.setAl(uint8_t(tm.tm_wday));
}

void setRegsTime(Regs& r) {
    DosDateTime t = dosNow();
    r.cx = uint16_t(t.hour << 8 | t.minute);
    r.dx = uint16_t(t.second << 8 | t.hundredths);
    r.setAl(0);
}

// 2Bh: CX year, DH month, DL day. AL 0 when set, FFh when not a date.
void setDate(Regs& r) {
    int year = r.cx, month = r.dx >> 8, day = r.dx & 0xFF;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    time_t secs = timegm(&tm);
    std::tm back{};
    gmtime_r(&secs, &back);
    if (year < 1980 || year > 2099 || back.tm_mon != month - 1 || back.tm_mday != day) {
        r.setAl(0xFF);
        return;
    }
    long long now = dosClockSeconds();
    long long ofDay = ((now % 86400) + 86400) % 86400;
    dosSetClockSeconds((long long)secs + ofDay);
    r.setAl(0);
}

// 2Dh: CH hour, CL minute, DH second. The BIOS tick count is not moved, so
// the program's time-outs never jump.
void setTime(Regs& r) {
    int hour = r.cx >> 8, minute = r.cx & 0xFF, second = r.dx >> 8, hundredths = r.dx & 0xFF;
    if (hour > 23 || minute > 59 || second > 59 || hundredths > 99) {
        r.setAl(0xFF);
        return;
    }
    long long now = dosClockSeconds();
    long long midnight = now - (((now % 86400) + 86400) % 86400);
    dosSetClockSeconds(midnight + hour * 3600LL + minute * 60 + second);
    r.setAl(0);
}

void int21(Regs& r) {
    switch (r.ah()) {
    case 0x2A: setRegsDate(r); break;
    case 0x2B:
        if (r.ax == 0x2B01 && r.cx == 0x4445 && r.dx == 0x5351) {
            // The host multitasks: say so, so that waits give the time away.
            r.bx = 0x0200;
            r.setAl(0);
        } else {
            setDate(r);
        }
        break;
    case 0x2C: setRegsTime(r); break;
    case 0x2D: setTime(r); break;
    case 0x30:
        r.ax = 0x1606;  // 6.22
        r.bx = 0;
        r.cx = 0;
        break;
    default: break;
    }
}

void int16(Regs& r) {
    constexpr uint16_t kZero = 0x40;
    switch (r.ah()) {
    case 0x00:
    case 0x10: r.ax = readKey(); break;
    case 0x01:
    case 0x11: {
        uint16_t code = 0;
        if (keyWaiting() && core::peekKey(code)) {
            r.ax = code;
            r.flags &= uint16_t(~kZero);
        } else {
            r.flags |= kZero;
        }
        break;
    }
    case 0x02:
    case 0x12: r.setAl(shiftState()); break;
    default: break;
    }
}

}  // namespace

// ---------------------------------------------------------------- core side
void core::pumpInput() {
    ensureTerminal();
    unsigned signals = host::abortSignals();
    if (signals != m.seenSignals) {
        m.seenSignals = signals;
        host::signalsDrain();
        pushKey(kKeyEsc);  // the signal acts as the abort key
    }
    if (host::terminalRaw()) {
        uint64_t now = nowNanos();
        if (m.terminalReadOnce || now - m.lastTerminalRead >= kTerminalReadGap) {
            m.terminalReadOnce = false;
            m.lastTerminalRead = now;
            readTerminal();
        }
    }
    core::runDueEvents();
}

// ---------------------------------------------------------------- public side
void int86(int intNo, Regs& regs, void* buffer) {
    intNo &= 0xFF;
    // A call into the PC lets the devices move bytes and interrupt, except
    // reading the clock: scripted peers do that from inside a link write,
    // and the UART must not be entered again from there.
    if (intNo != 0x1A) serviceHardware();
    if (m.soft[intNo]) {
        m.soft[intNo](regs, buffer);
        return;
    }
    switch (intNo) {
    case 0x10:
        if (regs.ah() == 0x0F) {
            regs.ax = 0x5003;  // 80 columns, mode 3
            regs.setBh(0);
        }
        break;
    case 0x15:
        if (regs.ax == 0x1000) releaseTimeSlice();
        break;
    case 0x16: int16(regs); break;
    case 0x1A:
        if (regs.ah() == 0x00) {
            bool midnight = false;
            const uint32_t ticks = biosReadTicks(midnight);
            regs.cx = uint16_t(ticks >> 16);
            regs.dx = uint16_t(ticks);
            regs.setAl(midnight ? 1 : 0);
        }
        break;
    case 0x21: int21(regs); break;
    case 0x2F:
        if (regs.ax == 0x1600) regs.setAl(0);  // no Windows enhanced mode
        break;
    default: break;
    }
}

void setSoftwareInterrupt(int intNo, SoftwareInterrupt handler) { m.soft[intNo & 0xFF] = handler; }

uint8_t biosTickLowByte() {
    return uint8_t(biosTickCount());
}

void beep(unsigned hertz, unsigned milliseconds) {
    ++m.beep.count;
    m.beep.hertz = hertz;
    m.beep.milliseconds = milliseconds;
}
BeepRecord lastBeep() { return m.beep; }

bool activitySinceRelease = false;

void releaseTimeSlice() {
    if (m.inRelease) return;  // reached again from a device or an event
    m.inRelease = true;
    ++m.stats.releases;
    core::serviceHardwareAt(Uart::Service::Release);
    if (m.idleHook) m.idleHook();
    core::pumpInput();
    if (activitySinceRelease) {
        // Something happened since the last release: let the program get on
        // with it.
        activitySinceRelease = false;
        m.lastWoken.clear();
        // A wait ends before its deadline only because something happened:
        // whoever waits on says its deadline again.
        m.sleepUntil = core::kNoEvent;
        m.tickHint = false;
    } else {
        idleWait();
    }
    m.inRelease = false;
}

void idleMaySleepTicks(uint32_t ticks) {
    if (ticks <= 1)
        m.tickHint = true;
    else
        idleMaySleepUntil(core::tickAheadNanos(ticks));
}

void idleMaySleepUntil(uint64_t nanos) { m.sleepUntil = std::min(m.sleepUntil, nanos); }

SliceStats sliceStats() { return m.stats; }

void addWaitSource(WaitSource* source) {
    if (source && !contains(m.sources, source)) m.sources.push_back(source);
}

void removeWaitSource(WaitSource* source) {
    std::erase(m.sources, source);
    std::erase(m.lastWoken, source);
}

void setIdleHook(IdleHook hook) { m.idleHook = hook; }

void atShutdown(void (*hook)()) {
    if (hook && !contains(m.shutdownHooks, hook)) m.shutdownHooks.push_back(hook);
}

const Settings& settings() { return m.settings; }

void boot() {
    Settings s = readSettings();
    bool first = !m.booted;
    m.settings = s;
    if (first) {
        if (!simulatedClock()) core::restartHostClock();
        host::signalsInstall();
        m.seenSignals = host::abortSignals();
    }
    m.booted = true;
    // The host's messages go where the console's do.
    ::host::setMessageSink(&consoleWrite);
    if (!traceFile && !s.trace.empty()) traceOpen(s.trace);
    core::scheduleKeyScript(s.keys);
}

void shutdown() {
    for (auto it = m.shutdownHooks.rbegin(); it != m.shutdownHooks.rend(); ++it) (*it)();
    closeLinks();
    traceClose();
    releaseTerminal();
    host::signalsRestore();
    setConsoleToStderr(false);
    core::resetKeyboard();
    core::resetClock();
    // A handler a program left installed must not outlive the machine: the
    // next program would save it as the vector to restore.
    core::resetVectors();
    m.settings = Settings{};
    m.booted = false;
    m.sources.clear();
    m.lastWoken.clear();
    m.sleepUntil = core::kNoEvent;
    activitySinceRelease = false;
    m.terminalTried = false;
    m.terminalIsLine = false;
    m.keysFromTty = false;
    m.decoder = host::TerminalDecoder{};
    m.seenSignals = 0;
    m.beep = BeepRecord{};
    m.stats = SliceStats{};
}

bool abortSignalled() { return host::abortSignals() != 0; }

void keysFromControllingTerminal() {
    releaseTerminal();
    m.keysFromTty = true;
    m.terminalTried = false;
}

void setTerminalKeyboard(bool on) {
    m.terminalIsLine = !on;
    if (!on)
        releaseTerminal();
    else
        m.terminalTried = false;
}

}  // namespace pc

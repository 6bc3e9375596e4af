// The virtual PC's own side: start-up from the PIXVANE_* settings, the clock
// (host or simulated), the sources of events that an idle wait sleeps on,
// and the COM ports' far ends. The program never calls this except from main.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/link.h"
#include "pc/pc.h"

namespace pc {

// ---------------------------------------------------------------- clock
// Ticks: 1193182/65536 per second, counted since midnight, wrapping at
// 0x1800B0 like the BIOS. The host clock is monotonic from start-up, offset
// by the local time of day at start-up.
constexpr uint32_t kTicksPerDay = 0x1800B0;
constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

uint32_t biosTickCount();         // ticks since midnight, 0 .. 0x1800AF
bool biosMidnightPassed();        // the roll-over flag of int 1Ah (read clears it)
// Both of int 1Ah's answers from one look at the clock: the ticks, and
// whether midnight passed (that flag cleared).
uint32_t biosReadTicks(bool& midnightPassed);
uint64_t nowNanos();              // monotonic nanoseconds since start-up (host or simulated)

// Simulated clock for tests. It starts at `startTicksSinceMidnight` of
// today's date (elapsed time 0) and stands still while the program works.
// The exact rule: time moves only at an idle wait, that is a time-slice
// release (pc::releaseTimeSlice, int 15h AX=1000h, a readKey that waits)
// with no activity noted since the previous release and no wait source
// ready or readable. It then jumps to where the host clock's wait would
// have slept to (the start of the next tick, or the later moment the
// program allowed with idleMaySleep*, whichever a wait source or the
// earliest scheduled event does not cut short), runs the events that are
// due (in time order, equal times in the order scheduled) and services the
// hardware. So a 91-tick wait that says its deadline takes one idle wait
// (91 without it) and no real time, and every run repeats exactly. Reading
// the clock never moves it: a loop that polls the ticks without releasing
// waits forever.
// Events scheduled at or before the present run at the next release.
void useSimulatedClock(uint32_t startTicksSinceMidnight = 0);
bool simulatedClock();
// Tests: move simulated time on to the start of the tick `ticks` ahead,
// running the events on the way (no effect on the host clock).
void advanceSimulatedTicks(uint32_t ticks);
// Run `action` when the clock (simulated or host) reaches `nanos` (elapsed
// time as nowNanos counts it). On the host clock due events run at each
// release and each keyboard check, and an idle wait wakes for them.
void scheduleAt(uint64_t nanos, std::function<void()> action);
uint64_t nanosForTicks(uint32_t ticks);  // duration of `ticks` ticks, rounded up

// ---------------------------------------------------------------- events
// WaitSource: host/link.h.
// An idle wait sleeps to the next timer tick unless the program says that
// nothing it waits for comes with time before a later moment: the start of
// the tick `ticks` ahead of the tick count it last read (1: the next one),
// or `nanos` as nowNanos counts. Counting from the tick it saw, not from a
// reading of its own, the sleep cannot outlast the caller's deadline when a
// tick began in between.
// The earliest said holds for the idle waits that follow until a release
// finds activity noted (a byte moved, a key, a signal): a wait ends before
// its deadline only for such a thing, and one that goes on says its
// deadline again. Wait sources, keys, signals and scheduled events still
// end the sleep sooner.
void idleMaySleepTicks(uint32_t ticks);
void idleMaySleepUntil(uint64_t nanos);
void addWaitSource(WaitSource* source);
void removeWaitSource(WaitSource* source);

// ---------------------------------------------------------------- links
// ModemLines, Link and openLink: host/link.h.
// The one reading of PIXVANE_COMn: the link it names for port `com`
// (/dev/ttyS<n-1> when unset), and whether that link writes to standard
// output (stdio, fd:N,1 or fd:1, with or without +telnet).
std::string comLinkSpec(int com);
bool comLinkWritesStdout(int com);
// Whether the far side of the port's link has ended for good: a socket, pipe
// or pty whose other end closed. A serial device without carrier has not.
bool comLinkEnded(int com);
// Whether the far side ended and the program has read everything it sent:
// a hang-up, whether or not the program looks at the carrier just now.
bool comLinkHungUp(int com);
// Gives port `com` (1..8) its far side; tests attach scripted links here.
void attachLink(int com, std::unique_ptr<Link> link);
Link* linkFor(int com);  // null when none attached
// Attaches the link of PIXVANE_COMn (or the default /dev/ttySn-1) on first
// use; false with a console message when it cannot be opened.
bool ensureLink(int com);
// Lets go of every link and puts inherited descriptors and terminals back
// the way they were found (also done at exit).
void closeLinks();

// ---------------------------------------------------------------- wiring
// I/O ports: a device answers a range of port addresses (the UARTs at their
// base addresses, the PICs at 20h/A0h, the VGA ports 3C7h-3DAh). Unmapped
// ports read 0xFF and ignore writes.
struct PortDevice {
    virtual ~PortDevice() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
};
void mapPorts(uint16_t first, uint16_t count, PortDevice* device);
void unmapPorts(PortDevice* device);

// Software interrupts served by a subsystem of the virtual PC (14h by the
// serial services, 10h by the graphics card); the core serves the rest.
using SoftwareInterrupt = void (*)(Regs& regs, void* buffer);
void setSoftwareInterrupt(int intNo, SoftwareInterrupt handler);

// Hardware: serviceHardware() is called by the core at each software
// interrupt and time-slice release so devices can move bytes (the UARTs
// read and write their links here) and raise their IRQs; the interrupt
// controllers then run the installed routine if interrupts are on. Port
// accesses and enable() deliver pending IRQs too, and the UARTs do their
// cheap share of work at their own register accesses. setServiceHook adds a
// hook run by serviceHardware (null removes them all).
using ServiceHook = void (*)();
void setServiceHook(ServiceHook hook);
void serviceHardware();

// Host window or other screen: a hook the time-slice release calls so a
// window stays responsive while the program sleeps.
using IdleHook = void (*)();
void setIdleHook(IdleHook hook);

// ---------------------------------------------------------------- settings
struct Settings {
    std::string screen;        // "window" or "none"
    std::string snapshot;      // PNG path, may hold %d
    std::vector<int> snapshotAt;  // PIXVANE_SNAPSHOT_AT: percentages of each file, rising
    std::string video;         // "" = every mode, "none", or WxHxC list
    std::string keys;          // PIXVANE_KEYS script
    std::string drives;        // PIXVANE_DRIVES
    bool fossilPresent = true; // PIXVANE_FOSSIL=0/1: int 14h answers as a FOSSIL
    bool biosExtended = true;  // PIXVANE_BIOSEXT=0/1: int 14h has functions 04h/05h
    bool terminalKeys = true;  // PIXVANE_TERMINAL: read keys from the terminal
    bool report = true;        // PIXVANE_REPORT: the console report without a window
    bool progress = true;      // PIXVANE_PROGRESS: its progress lines
    std::string trace;         // PIXVANE_TRACE: a host path, "" = no trace
    bool uploadAnyFile = false; // PIXVANE_QBANYFILE: a B+ host may name any readable file
};
const Settings& settings();

// Reads the PIXVANE_* variables, installs the host clock (a simulated clock
// chosen before stays), terminal and signal handling, and schedules the
// PIXVANE_KEYS script from now. A malformed setting (keys, screen, a 0/1
// flag) is reported on the console and ends the program with exit code 1.
// The terminal is put in raw mode at the first keyboard look, so the link
// code has had its chance to claim it. Safe to call more than once (tests
// reset with shutdown()).
void boot();
void shutdown();  // restores the terminal; closes links and the trace; idempotent
// The trace file (boot opens the one PIXVANE_TRACE names).
void traceOpen(const std::string& path);
void traceClose();

// Signals: SIGTERM/SIGHUP raise this; the hub reads it like the Esc key.
bool abortSignalled();

// Keys: tests and the window push keys here; PIXVANE_KEYS is fed by boot().
// `heldShift` are shift bits held down with this key: shiftState() shows
// them from the moment the key is read until the next key is read.
void pushKey(uint16_t code, uint8_t heldShift = 0);
void setShiftState(uint8_t state);

// ---------------------------------------------------------------- core extras
// Added for the other subsystems and tests; the core implements them.

// BIOS codes (scan code high, character low) of the keys the hub knows.
constexpr uint16_t kKeyEsc = 0x011B, kKeySpace = 0x3920, kKeyEnter = 0x1C0D,
                   kKeyK = 0x256B, kKeyD = 0x2064, kKeyR = 0x1372, kKeyS = 0x1F73,
                   kKeyShiftF8 = 0x5B00, kKeyCtrlC = 0x2E03;
constexpr uint8_t kShiftRight = 0x01, kShiftLeft = 0x02, kShiftCtrl = 0x04, kShiftAlt = 0x08;

// PIXVANE_KEYS: "SECONDS:KEY" separated by commas (seconds may have a
// fraction). False with a message in `error` when the text is malformed.
struct ScriptedKey {
    uint64_t nanos;    // from start-up
    uint16_t code;
    uint8_t shift;     // held while it is read (both Shifts for shift-f8)
};
bool parseKeyScript(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error);

// Console rule: the link code calls this when standard output is the line.
void setConsoleToStderr(bool on);
// The link code calls setTerminalKeyboard(false) when a link uses the
// controlling terminal: the terminal leaves raw mode and keys are no longer
// read from it. true lets the keyboard take the terminal again.
void setTerminalKeyboard(bool on);
// The link code calls this when the line is standard input: keys are then
// read from /dev/tty rather than from standard input.
void keysFromControllingTerminal();

// Called by shutdown() in reverse order of registration (once per function):
// subsystems close links, windows and the like here.
void atShutdown(void (*hook)());

// The last beep (tests): count of beeps so far, and the last one's values.
struct BeepRecord { unsigned count = 0, hertz = 0, milliseconds = 0; };
BeepRecord lastBeep();

// Time-slice statistics (tests, benchmarks): releases seen, idle waits
// (releases that found nothing done), and how many of those slept in poll().
struct SliceStats { uint64_t releases = 0, idleWaits = 0, sleeps = 0; };
SliceStats sliceStats();

}  // namespace pc

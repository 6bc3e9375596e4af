// What the host gives the virtual PC: a source of events an idle wait can
// sleep on, and the far side of a COM port as a non-blocking byte stream
// with modem lines, opened from a PIXVANE_COMn value. The virtual PC builds
// on these; the host names nothing of the virtual PC. (The names stay in
// namespace pc, where the program and the tests know them.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

// Something an idle wait can sleep on: a descriptor to poll, or (for a
// simulated source) a readiness test.
struct WaitSource {
    virtual ~WaitSource() = default;
    virtual int pollFd() const { return -1; }        // -1: no descriptor
    virtual short pollEvents() const { return 0x001; } // POLLIN
    virtual bool ready() const { return false; }      // already has work
    // What the idle wait's poll said of pollFd() (0: nothing before it
    // timed out), so a source need not read to find nothing.
    virtual void polled(short /*revents*/) {}
    // When the source needs the idle wait to end though its descriptor
    // says nothing (a state that can only be looked at, room that comes
    // with time), on the idle wait's clock; `nextTick` is when the next
    // timer tick begins. kNoWake: only its events wake it.
    static constexpr uint64_t kNoWake = UINT64_MAX;
    virtual uint64_t wakeAt(uint64_t /*now*/, uint64_t /*nextTick*/) const { return kNoWake; }
};
// The far side of a COM port: a non-blocking byte stream with modem lines.
struct ModemLines {
    bool dcd = true, cts = true, dsr = true, ri = false;
};
class Link : public WaitSource {
public:
    // Up to `max` bytes that have arrived; 0 when none; -1 when the far side
    // is gone (carrier lost for good).
    virtual long read(uint8_t* buffer, size_t max) = 0;
    // How many of `count` bytes the link took (0 when it is full).
    virtual long write(const uint8_t* buffer, size_t count) = 0;
    virtual ModemLines modemLines() { return {}; }
    virtual void setSpeed(uint32_t /*bitsPerSecond*/) {}
    virtual void setHardwareFlow(bool /*on*/) {}
    virtual void setDtr(bool /*on*/) {}
    virtual void setRts(bool /*on*/) {}
    virtual void setBreak(bool /*on*/) {}
    // The descriptor that becomes writable when write() would take more
    // (-1: none); a link with one descriptor for both ways keeps the default.
    virtual int pollWriteFd() const { return pollFd(); }
    // While pollWriteFd() is -1 with bytes refused: nanoseconds from now
    // until write() takes a useful amount again (kNoWake: cannot tell, and
    // the port looks again at each timer tick).
    virtual uint64_t writeRoomInNanos() const { return kNoWake; }
    // Whether the far side's going away shows on pollFd() (a socket's, a
    // pipe's or a pty's hang-up), so nobody need look at the modem lines
    // to notice it. A serial device's carrier tells no event.
    virtual bool tellsHangUp() const { return false; }
    // Bytes written that the far side has not taken yet (a socket's or a
    // terminal's send queue): a link closed now could lose them. -1: the
    // link cannot tell, and whoever waits for it to drain waits its time out.
    virtual long outputQueued() const { return -1; }
    // The most one write should carry (0: what a serial driver holds, 4 KiB).
    // A stream that takes bytes as fast as its far end reads them (a socket,
    // a pipe, a pseudo-terminal) takes larger writes, each a system call and
    // a wake-up of the reader fewer; a device or a paced link keeps the
    // driver's batch so the program meets the line's pace.
    virtual size_t writeBatch() const { return 0; }
    // The program writes a block at a time and waits for the far end's
    // answer to each (on), or streams again (off). A link that can make its
    // write descriptor turn writable once the far end has read what was
    // written does so and answers true: a wait that asks for that wakes
    // while the far end is still answering, as a reader blocked on the
    // descriptor would, not only once the answer has come.
    virtual bool expectAnswers(bool /*on*/) { return false; }
    // The speed a serial device was left at (0: none), so the port's
    // "current speed" is the device's.
    virtual uint32_t currentSpeed() const { return 0; }
    virtual std::string describe() const = 0;  // for messages
    // A link paced at a line rate: the rate (0: not paced) and the link it
    // paces, for the start-up line, which shows the pace, not the port.
    virtual uint32_t pacedBitsPerSecond() const { return 0; }
    virtual std::string describeUnpaced() const { return describe(); }
    // Whether this link is the process's standard output (console rule).
    virtual bool usesStdout() const { return false; }
    virtual bool usesTerminal() const { return false; }  // the controlling tty
    // Whether the link reads the process's standard input: the keys then
    // come from the controlling terminal (/dev/tty), as under a terminal
    // program that hands us its line.
    virtual bool usesStdin() const { return false; }
};

// Opens a link from a PIXVANE_COMn value; on failure returns null and puts
// the reason in `error`.
std::unique_ptr<Link> openLink(const std::string& spec, std::string& error);

}  // namespace pc

namespace host {
// Where the host's few messages go ("Waiting for a connection on ..."):
// the virtual PC's console once it is up, standard output before.
using MessageSink = void (*)(const char* text);
void setMessageSink(MessageSink sink);
void message(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace host

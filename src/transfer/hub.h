// The hub: every engine's one way to the line, the clock, the keyboard and
// the viewer. Engines never touch the serial driver or the panel's key
// handling themselves, so that the BIOS pacing, Esc, the signals and the
// picture work the same under every protocol.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "common/engine_result.h"
#include "common/transfer_state.h"

namespace pixvane {


// One byte to the line. On the BIOS connection every third byte also runs
// the idle poll, which a BIOS line has no interrupt for.
void hubSendByte(uint8_t byte);
// `count` bytes as that many hubSendByte calls would send them (the same line
// trace, the same idle polls on a BIOS line), a run at a time elsewhere.
void hubSendBytes(const uint8_t* data, size_t count);
// A stop-and-wait sender's block is complete: it goes to the link at once,
// so that the answer's round trip starts before the engine's own work of
// the round (the next block read ahead, the key polls).
void hubPushOutput();
// A stop-and-wait sender begins (on) or ends (off): its waits for an answer
// may wake as soon as the far end has read the block, where the link can
// tell, so the answer is taken as soon as it comes.
void hubExpectAnswers(bool on);

// The next byte from the line, waiting at most `ticks` (18.2 a second; 0:
// only what has arrived). 0..255, or -1 for no byte. A -1 comes for three
// reasons, which hubWhyNoByte() tells apart: the time ran out, the carrier
// went (the wait ends at once), or the user aborted (Esc or a signal; the
// wait ends at once, hub.abortFlag is set).
// With AlsoHangUp the end of the link ends the wait too, also where the
// carrier is not looked at (inside a B+ file).
enum class HubLineEnd : uint8_t { AtCarrierLoss, AlsoHangUp };
int hubReceiveByte(uint32_t ticks, HubLineEnd end = HubLineEnd::AtCarrierLoss);
// What hubReceiveByte(0) would hand out next without waiting, as much as
// lies in one piece, and taking `count` of those bytes (traced as received).
size_t hubPeekReceived(const uint8_t** bytes);
void hubTakeReceived(size_t count);
// Like hubReceiveByte, but the wait is `byteTimes` byte times at the line's
// speed (10 bits a byte), at most a tick: for a quiet line that says a burst
// has ended, where a whole tick is far more than the line needs.
int hubReceiveByteWithin(unsigned byteTimes);
enum class HubNoByte { TimedOut, CarrierLost, Aborted };
// Why the last hubReceiveByte gave -1.
HubNoByte hubWhyNoByte();

// Runs the keyboard and viewer polls; 1 when the user aborted (hub.abortFlag).
// With fewer than 8 bytes waiting it also gives the time slice away, which
// may sleep to the next tick: hubKeyCheck looks at the keys only, for an
// engine that has bytes to read.
bool hubAbortCheck();
bool hubKeyCheck();
// Keys, signals, the viewer's feed of a file being sent, and the idle step
// (a time slice to the host) when hub.idleFlag allows.
void hubIdlePoll();
// A deadline `ticks` from now, and whether it has passed (1) or not (0);
// both are safe across the tick counter's wrap. A deadline found not passed
// is taken for one the caller waits on: the next idle wait may sleep until
// it ends, so a wait with a time condition of its own must look at it as a
// hub deadline too.
uint32_t hubDeadline(uint32_t ticks);
bool hubExpired(uint32_t deadline);
// Waits `tenths` of a second with the idle poll running (0 or less: one poll).
void hubWaitTenths(int16_t tenths);

// Lets what waits in the transmit ring and the UART leave the line before
// the engine returns (the ACK of an EOT, the cancel bytes), for at most
// `ticks` (default about two seconds). Returns at once after a hang-up. It
// yields the time slice rather than run the idle poll, which returns at once
// after an abort and would spin.
constexpr uint32_t kHubDrainTicks = 36;
void hubDrainOutput(uint32_t ticks = kHubDrainTicks);

// Tells the peer to stop, so that it does not run into its own time-outs.
// With `letBlockFinish` (a sender) the block on its way may first finish
// (for at most about five seconds) and the receiver's answer is awaited
// (about two), so that the cancel comes where a block would start; unsent
// output is dropped only when it could not finish. Then `sequence` goes
// out: by default the five CANs X/Ymodem peers take (two are enough for
// them, five survive a line hit).
inline constexpr uint8_t kHubFiveCan[5] = {0x18, 0x18, 0x18, 0x18, 0x18};
void hubCancelPeer(bool letBlockFinish, std::span<const uint8_t> sequence = kHubFiveCan);

// A file starts ('S' sent, 'R' received, at `offset` for a resumed one): the
// hub keeps its name for the disposal rule and the log, and the viewer
// begins on it (a sent file is fed from disk, a resumed one is replayed).
void hubFileStarted(char direction, const char* path, uint32_t offset);
// Received data, phase 1 before it is written and phase 0 after: the viewer
// draws it, and with the slow handshake the sender is held between the two.
// Always call both.
void hubDataArrived(const uint8_t* data, unsigned count, int phase);
void hubFeedViewer(const uint8_t* data, unsigned count);

void hubCloseLocalFile();

// A sender's wait for the line to take its bytes. A peer may hold us by
// flow control (XOFF, CTS low) while it writes to a slow disk, but one that
// holds us for good must not hold the run: held() is true once bytes have
// waited a minute with none of them leaving. Any byte that leaves starts
// the minute again.
constexpr uint32_t kHubLineHeldTicks = 1092;
class HubOutputWatch {
public:
    HubOutputWatch();
    bool held();

private:
    uint16_t pending_;
    uint32_t deadline_;
};

}  // namespace pixvane

// The `qb` command: one B+ session with a host that drives. We announce B+
// support, answer the host's enquiries, take part in its parameter exchange
// and then send or receive the one file its transfer packet names. Pictures
// feed the viewer through the hub both ways; the file is logged like any
// other transfer.
//
// Compatibility: a host names a download as it likes, paths included; the
// name is never used as a path here but goes into the receive directory
// under a name that does not exist yet. An upload name may carry a
// directory, since the user typed it at the host for a file of their own;
// but whoever is at the other end of the line chooses what the host asks
// for, so by default only an ordinary file inside a send directory or the
// current directory goes out (PIXVANE_QBANYFILE=1 allows any readable one).
//
// Bounds: the host has 60 seconds from the start, or from its last good
// packet, to begin a transfer, and at most 16 packets before it; inside a
// file every packet operation is bounded by the packet layer, and packets
// of a type that means nothing there end the file after the error limit.
#include "bplus/bplus.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bplus/bplus_packet.h"
#include "common/messages.h"
#include "common/settings.h"
#include "common/transfer_events.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "screen/status_panel.h"
#include "serial/comm.h"
#include "transfer/hub.h"
#include "transfer/log.h"
#include "transfer/naming.h"
#include "transfer/received_file.h"
#include "transfer/sent_file.h"

namespace pixvane {

namespace {

constexpr unsigned kPathRoom = 80;
constexpr unsigned kDrainedBelow = 32;   // bytes left in the transmit ring
constexpr uint32_t kLeadInTicks = 20;
constexpr uint32_t kHostWaitTicks = 1092;      // 60 seconds
constexpr int kExchangeLimit = 16;             // packets before the transfer packet
// The log counts a file's bytes in 32 bits: a file that does not fit is
// neither offered nor taken.
constexpr uint64_t kLargestFile = 0xFFFFFFFFu;

void status(Msg id) { transferEvent::status(id); }

// Why a packet operation failed, when it said nothing itself (Esc does).
void explainFailure() {
    if (bp.lineGone) status(Msg::BpLostCarrier);
    else if (bp.lineHeld) status(Msg::BpLineHeld);
    else if (bp.hostFailed) status(Msg::BpBadPacketFailure);
    else if (!bp.failureSent) status(Msg::BpTooManyErrors);
}

bool inside(const std::string& real, const std::string& directory) {
    if (directory.empty()) return false;
    const std::string prefix = directory.back() == '/' ? directory : directory + "/";
    return real.size() > prefix.size() && real.compare(0, prefix.size(), prefix) == 0;
}

// Whether the file the host named may go out: judged by where the open file
// really is, so that no "..", drive, absolute path or link leads out of the
// send directories and the current directory.
bool uploadAllowed(const SentFile& file) {
    if (pc::settings().uploadAnyFile) return true;
    const std::string real = file.realHostPath();
    if (real.empty()) return false;
    std::vector<std::string> directories{"."};
    const std::string list = settings.sendDirectories;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) directories.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& directory : directories)
        if (inside(real, pc::dosRealDirectory(directory.c_str()))) return true;
    return false;
}

std::string uploadPath(const char* name) {
    if (std::strpbrk(name, "\\/:")) return name;
    const std::string file = name;
    const size_t dot = file.find_last_of('.');
    const std::string base = file.substr(0, dot), extension = dot == std::string::npos ? "" : file.substr(dot);
    const char* directory = bp.sendLookup ? bp.sendLookup(base.c_str(), extension.c_str()) : "";
    return std::string(directory ? directory : "") + name;
}

// The common start of a file. The viewer is told by the file objects, and
// only of a file that is really ours: the disposal after the step deletes
// what the hub names.
void bpBeginFile(const std::string& path, long length, char direction) {
    bp.errors = 0;
    bp.retries = 0;
    transferEvent::started(direction == 'S' ? TransferDirection::Send : TransferDirection::Receive, 'C');
    if (length > 0) transferEvent::fileSize(length);
    std::string name = lastComponent(path);
    for (char& c : name) c = char(std::toupper((unsigned char)c));
    transferEvent::fileNamed(name.c_str());
    std::snprintf(logFacts.name, sizeof logFacts.name, "%s", name.c_str());
    setCarrierCheck(false);
}

void bpEndFile(const std::string& path, char direction, bool success) {
    transferEvent::batchStarted();
    bp.transfer = success ? BpTransfer::Success : BpTransfer::Failure;
    elapsedTime(1);
    logTransfer(path.c_str(), direction == 'S', 'C', success);
    if (std::toupper(settings.connection) != 'C') setCarrierCheck(true);
}

void bpDownload(const char* name) {
    ReceivedFile file;
    const bool created = file.create(receivePathForPeerName(name));
    bpBeginFile(file.path(), 0, 'R');
    if (!created) {
        status(Msg::BpCreateError);
        bpSendFailure(kBpFileError);
        bpEndFile(file.path(), 'R', false);
        return;
    }
    bpSendAck();
    logFacts.bytes = 0;
    bool success = false;
    int meaningless = 0;
    for (;;) {
        if (!bpReceivePacket(false, false)) {
            explainFailure();
            break;
        }
        const uint8_t type = bp.received > 0 ? bp.receive[0] : 0;
        if (type == 'F') {
            bpSendAck();
            status(Msg::BpBadPacketFailure);
            break;
        }
        if (type == 'N') {
            meaningless = 0;
            if (uint64_t(logFacts.bytes) + (bp.received - 1) > kLargestFile) {
                status(Msg::BpFileTooLarge);
                bpSendFailure(kBpFileError);
                break;
            }
            if (!file.write(bp.receive + 1, bp.received - 1)) {
                status(Msg::BpWriteError);
                bpSendFailure(kBpFileError);
                break;
            }
            transferEvent::bytesDone(logFacts.bytes);
            bpSendAck();
            continue;
        }
        if (type == 'T') {
            if (bp.received >= 2 && bp.receive[1] == 'C') {
                // The host hears "complete" only when the file is on disk.
                if (file.close()) {
                    bpSendAck();
                    success = true;
                } else {
                    status(Msg::BpWriteError);
                    bpSendFailure(kBpFileError);
                }
            } else {
                status(Msg::BpBadPacket);
                bpSendFailure(kBpNotSupported);
            }
            break;
        }
        // Anything else: not acknowledged, so the host sends it again; a
        // host that sends nothing else is given up on.
        if (++meaningless > kBpErrorLimit) {
            status(Msg::BpBadPacket);
            bpSendFailure(kBpNotSupported);
            break;
        }
    }
    file.close();
    bpEndFile(file.path(), 'R', success);
}

void bpUpload(const char* name) {
    const std::string path = uploadPath(name);
    SentFile file;
    // Only an ordinary file, opened without blocking: a FIFO or a device
    // named by the host is an unknown file like one that is not there.
    bool opened = file.open(path.c_str());
    if (opened && !uploadAllowed(file)) {
        file.close();
        opened = false;
    }
    const bool tooLarge = opened && uint64_t(file.length()) > kLargestFile;
    bpBeginFile(path, opened ? file.length() : 0, 'S');
    if (!opened || tooLarge) {
        status(tooLarge ? Msg::BpFileTooLarge : Msg::BpUnknownFile);
        bpSendFailure(kBpFileError);
        bpEndFile(path, 'S', false);
        return;
    }
    hubFileStarted('S', path.c_str(), 0);
    // The log counts what went out, also when the upload fails.
    logFacts.bytes = 0;
    long got = 0;
    do {
        uint8_t* data = bpNextSlotData();
        data[0] = 'N';
        got = file.read(data + 1, bp.dataSize);
        if (got > 0) {
            if (!bpQueuePacket(unsigned(got + 1))) {
                explainFailure();
                bpEndFile(path, 'S', false);
                return;
            }
            // Bounded like a read: a line that stops taking bytes is found
            // out by the acknowledgement wait, and Esc by its abort check.
            const uint32_t deadline = hubDeadline(kBpReadTicks);
            while (txPending() > kDrainedBelow && !hub.abortFlag && !hubExpired(deadline)) hubIdlePoll();
            logFacts.bytes += uint32_t(got);
            transferEvent::bytesDone(logFacts.bytes);
        }
    } while (got == long(bp.dataSize));
    if (got < 0) {
        bpSendFailure(kBpFileError);
        status(Msg::BpReadError);
        bpEndFile(path, 'S', false);
        return;
    }
    uint8_t* data = bpNextSlotData();
    data[0] = 'T';
    data[1] = 'C';
    const bool success = bpQueuePacket(2) && bpFlush();
    if (!success) explainFailure();
    bpEndFile(path, 'S', success);
}

// true when a good packet from the host was handled.
bool bpOnDle() {
    if (!bpEnsureBuffers()) return false;
    if (hubReceiveByte(kLeadInTicks) != kBpLeadIn) return false;
    bpEmptyWindow();
    bp.failureSent = false;
    bp.hostFailed = false;
    logFacts.bytes = 0;
    if (!bpReceivePacket(true, false)) return false;
    const uint8_t* packet = bp.receive;
    const unsigned length = bp.received;
    switch (length > 0 ? packet[0] : 0) {
    case '+':
        bpHandleParameters();
        return true;
    case '?': {
        uint8_t* data = bpNextSlotData();
        data[0] = '?';
        data[1] = 1;
        if (bpQueuePacket(2)) bpFlush();
        return true;
    }
    case 'T': {
        const uint8_t direction = length > 1 ? packet[1] : 0;
        const uint8_t kind = length > 2 ? packet[2] : 0;
        if ((direction != 'D' && direction != 'U') || (kind != 'A' && kind != 'B')) {
            bpSendFailure(kBpNotSupported);
            return true;
        }
        char name[kPathRoom];
        unsigned n = 0;
        for (unsigned i = 3; i < length && packet[i] != 0 && n + 1 < sizeof name; ++i) name[n++] = char(packet[i]);
        name[n] = 0;
        if (direction == 'D') bpDownload(name);
        else bpUpload(name);
        return true;
    }
    default:
        bpSendFailure(kBpNotSupported);
        return true;
    }
}

}  // namespace

void bpSetSendLookup(BpSendLookup lookup) { bp.sendLookup = lookup; }

EngineResult bpRun() {
    bp.transfer = BpTransfer::InProgress;
    showTransferStart('C', "", "");
    bp.lineGone = bp.lineHeld = false;
    bpSendEnqReply();
    if (bp.unusable) return kResultFailed;
    // ENQs and noise do not move the deadline on: only a packet does.
    uint32_t hostDeadline = hubDeadline(kHostWaitTicks);
    int exchanges = 0;
    while (bp.transfer == BpTransfer::InProgress && !hub.abortFlag) {
        // Nobody is left to talk to: waiting on would keep us forever.
        if (!carrierPresent() || bpHungUp()) {
            status(Msg::BpLostCarrier);
            break;
        }
        if (hubExpired(hostDeadline) || exchanges >= kExchangeLimit) {
            status(Msg::BpNoHost);
            break;
        }
        const int c = hubReceiveByte(0);
        if (c == kBpEnq) {
            bpSendEnqReply();
        } else if (c == kBpDle) {
            if (bpOnDle()) {
                ++exchanges;
                hostDeadline = hubDeadline(kHostWaitTicks);
            }
        } else if (c < 0) {
            hubIdlePoll();
        }
    }
    // The last acknowledgement must reach the host before the line closes.
    hubDrainOutput();
    return bp.transfer == BpTransfer::Success ? kResultEnd : kResultFailed;
}

}  // namespace pixvane

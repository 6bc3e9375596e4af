// What happens in a transfer, told as typed events: the engines and the
// file dispatcher tell them, the status panel and the console report listen.
// It sits below the screen so that an engine can tell the screen what it
// does without naming it; the listeners are registered at set-up.
//
// Telling an event first keeps the facts the log writes (the error count,
// the elapsed-time clock, the reason a file failed) and then passes it to
// each listener in the order they were added. Bytes done are told once a
// block, never once a byte.
#pragma once

#include <cstdint>
#include <string>

#include "common/messages.h"

namespace pixvane {

enum class TransferDirection : uint8_t { Send, Receive };
enum class CheckKind : uint8_t { Crc16, Crc32 };

// Whether a status word can be why a file failed. The Zmodem cancel says
// "Ending" after the engine has said why it gave up: that word passes.
enum class StatusRole : uint8_t { Reason, Passing };

// A status word: one of the program's messages (id), or a text from
// elsewhere, such as a picture's trouble (id None).
struct StatusNote {
    Msg id = Msg::None;
    const char* text = "";
};

// The end of a file, told after its log record.
struct FileEnd {
    bool sending = false;
    bool success = false;
    StatusNote reason;   // the last status word of the transfer; "" when none
};

class TransferListener {
public:
    virtual ~TransferListener() = default;
    // A transfer begins with `protocol` (its letter): its first file too.
    virtual void transferStarted(TransferDirection, uint16_t /*protocol*/) {}
    // A batch begins: its running totals start again.
    virtual void batchStarted() {}
    // The bytes the whole batch announces (the first announcement counts).
    virtual void batchTotal(int64_t /*bytes*/) {}
    // A further file begins within the transfer, or a picture from disk.
    virtual void fileStarted() {}
    virtual void fileNamed(const char* /*name*/) {}
    virtual void fileSize(int64_t /*bytes*/) {}
    virtual void bytesDone(int64_t /*bytes*/) {}
    // The retries of the file so far.
    virtual void retried(int32_t /*count*/) {}
    virtual void checkInUse(CheckKind) {}
    virtual void status(const StatusNote&, StatusRole) {}
    virtual void fileEnded(const FileEnd&) {}
};

// Listeners are told in the order they were added; one added twice is told once.
void addTransferListener(TransferListener* listener);
void clearTransferListeners();

// The last status word that can be why the transfer failed (reset when a
// transfer starts).
StatusNote lastTransferReason();

namespace transferEvent {
void started(TransferDirection direction, uint16_t protocol);
void batchStarted();
void batchTotal(int64_t bytes);
void fileStarted();
void fileNamed(const char* name);
void fileSize(int64_t bytes);
void bytesDone(int64_t bytes);
void retried(int64_t count);
void checkInUse(CheckKind check);
void status(Msg id, StatusRole role = StatusRole::Reason);
void status(const char* text);
void fileEnded(bool sending, bool success);
}  // namespace transferEvent

}  // namespace pixvane

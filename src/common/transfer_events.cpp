// Telling transfer events to their listeners; see transfer_events.h.
#include "common/transfer_events.h"

#include <algorithm>
#include <vector>

#include "common/transfer_state.h"

namespace pixvane {

namespace {

std::vector<TransferListener*> listeners;

// The reason kept with its own copy of the text: the engine's buffer may
// be gone by the time the file ends.
struct Reason {
    Msg id = Msg::None;
    std::string text;
};
Reason reason;

template <typename Call>
void tell(Call call) {
    for (TransferListener* listener : listeners) call(*listener);
}

// A file begins: its error count and its clock start again.
void newFileFacts() {
    logFacts.errors = 0;
    elapsedTime(0);
}

void noteStatus(const StatusNote& note, StatusRole role) {
    if (role == StatusRole::Reason) reason = {note.id, note.text ? note.text : ""};
    tell([&](TransferListener& l) { l.status(note, role); });
}

}  // namespace

void addTransferListener(TransferListener* listener) {
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void clearTransferListeners() {
    listeners.clear();
    reason = Reason{};
}

StatusNote lastTransferReason() { return {reason.id, reason.text.c_str()}; }

namespace transferEvent {

void started(TransferDirection direction, uint16_t protocol) {
    reason = Reason{};
    tell([&](TransferListener& l) { l.transferStarted(direction, protocol); });
    newFileFacts();
}

void batchStarted() {
    tell([](TransferListener& l) { l.batchStarted(); });
}

void batchTotal(int64_t bytes) {
    tell([&](TransferListener& l) { l.batchTotal(bytes); });
}

void fileStarted() {
    newFileFacts();
    tell([](TransferListener& l) { l.fileStarted(); });
}

void fileNamed(const char* name) {
    if (!name) name = "";
    tell([&](TransferListener& l) { l.fileNamed(name); });
}

void fileSize(int64_t bytes) {
    tell([&](TransferListener& l) { l.fileSize(bytes); });
    elapsedTime(0);  // the clock runs from the announcement on
}

void bytesDone(int64_t bytes) {
    tell([&](TransferListener& l) { l.bytesDone(bytes); });
}

void retried(int64_t count) {
    const int32_t fitted = int32_t(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX));
    // The log's error count is 32 bits wide and never negative.
    logFacts.errors = uint32_t(fitted < 0 ? 0 : fitted);
    tell([&](TransferListener& l) { l.retried(fitted); });
}

void checkInUse(CheckKind check) {
    tell([&](TransferListener& l) { l.checkInUse(check); });
}

void status(Msg id, StatusRole role) { noteStatus({id, msg(id)}, role); }

void status(const char* text) { noteStatus({Msg::None, text ? text : ""}, StatusRole::Reason); }

void fileEnded(bool sending, bool success) {
    const FileEnd end{sending, success, lastTransferReason()};
    tell([&](TransferListener& l) { l.fileEnded(end); });
}

}  // namespace transferEvent

}  // namespace pixvane

// The state of the transfer in hand; see transfer_state.h.
#include "common/transfer_state.h"

#include "common/settings.h"
#include "pc/pc.h"

namespace pixvane {

LogFacts logFacts;
HubState hub;

namespace {
// Clock reading, in seconds, that elapsedTime subtracts from the current one.
long long elapsedStart = 0;
}  // namespace

// Assigning fresh structs restores the initial values that are not zero, such as idleFlag 1 and
// biosSendCounter 2.
void resetCommonState() {
    resetSettings();
    hub = HubState{};
    logFacts = LogFacts{};
    elapsedStart = 0;
}

// Hours do not wrap at 24: 90061 seconds gives 25:01:01.
std::string hmsText(long seconds) {
    if (seconds < 0) seconds = 0;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buf;
}

// The text sits in one static buffer, so the next call overwrites it. A clock that went backwards
// counts as 0.
const char* elapsedTime(int continueFlag) {
    static char text[40];
    long long now = pc::dosClockSeconds();
    if (!continueFlag) elapsedStart = now;
    long long seconds = now - elapsedStart;
    if (seconds < 0) seconds = 0;
    if (seconds > 0x7FFFFFFF) seconds = 0x7FFFFFFF;
    logFacts.elapsedSeconds = int32_t(seconds);
    std::snprintf(text, sizeof text, "%s", hmsText(long(seconds)).c_str());
    return text;
}

}  // namespace pixvane

#include "screen/console_report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/messages.h"
#include "common/settings.h"
#include "common/transfer_events.h"
#include "common/transfer_state.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "screen/status_panel.h"

namespace pixvane {

namespace {

// The progress line is redrawn at most this often (host or simulated time).
constexpr uint64_t kRedrawGap = 250000000;  // a quarter of a second
// On a pipe or file (minicom without its full screen, a BBS capturing
// stderr) a progress line goes out at each tenth of the file, or after
// this long without one.
constexpr uint64_t kLineGap = 5000000000ull;
constexpr const char* kClearLine = "\r\033[K";

struct Report {
    bool open = false;         // a file has begun and not ended
    bool startShown = false;
    bool sending = false;
    uint16_t protocol = 0;
    std::string name;
    long size = -1;            // unknown
    long done = 0;
    uint64_t started = 0, lastDrawn = 0;
    bool progressShown = false;
    long tenthsLogged = 0;     // progress lines on a pipe: the last tenth said
    bool skipped = false;      // the dispatcher said so before the record
    uint32_t resumedAt = 0;    // a resumed file goes on from here
    bool endSaid = false;      // this step's file has had its end line
    bool terminal = false;     // the console is a terminal (asked once a transfer)
};
Report report;

bool active() {
    const pc::Settings& s = pc::settings();
    return s.report && s.screen == "none";
}

std::string trimmed(const char* text) {
    std::string t = text ? text : "";
    while (!t.empty() && (t.back() == ' ' || t.back() == '\r')) t.pop_back();
    size_t first = t.find_first_not_of(' ');
    return first == std::string::npos ? "" : t.substr(first);
}

void clearProgress() {
    if (!report.progressShown) return;
    pc::consoleWrite(kClearLine);
    report.progressShown = false;
}

double secondsSoFar() { return double(pc::nowNanos() - report.started) / 1e9; }

std::string clockText(long seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

void showStart() {
    if (report.startShown) return;
    report.startShown = true;
    clearProgress();
    std::string size = report.size >= 0 ? " (" + std::to_string(report.size) + " bytes)" : "";
    pc::consolePrintf("%s %s%s with %s\n", msg(report.sending ? Msg::PanelSending : Msg::PanelReceiving),
                      report.name.c_str(), size.c_str(), protocolName(report.protocol));
    if (report.resumedAt) {
        pc::consolePrintf(msg(Msg::ConsoleResuming), (unsigned long)report.resumedAt);
        pc::consoleWrite("\n");
    }
}

void showProgress() {
    if (!pc::settings().progress) return;
    const bool terminal = report.terminal;
    uint64_t now = pc::nowNanos();
    long tenths = report.size > 0 ? long(int64_t(report.done) * 10 / report.size) : 0;
    if (terminal) {
        if (report.progressShown && now - report.lastDrawn < kRedrawGap) return;
    } else {
        // The end line follows the last tenth.
        if (tenths >= 10) return;
        uint64_t since = report.lastDrawn ? report.lastDrawn : report.started;
        if (tenths <= report.tenthsLogged && now - since < kLineGap) return;
        report.tenthsLogged = tenths;
    }
    report.lastDrawn = now;
    double seconds = secondsSoFar();
    // As on the end line, a rate over less than a second says nothing.
    long rate = seconds >= 1 ? long(double(report.done) / seconds) : 0;
    const std::string rateText = rate > 0 ? "  " + std::to_string(rate) + " cps" : "";
    // A terminal gets the line redrawn in place, anything else a new line.
    const char* start = terminal ? "\r" : "";
    const char* end = terminal ? "\033[K" : "\n";
    char line[160];
    if (report.size > 0) {
        long percent = long(int64_t(report.done) * 100 / report.size);
        std::string left = rate > 0 ? clockText((report.size - report.done) / rate) + " left" : "";
        if (!terminal && !left.empty()) left = " " + left;
        std::snprintf(line, sizeof line, "%s  %ld of %ld bytes  %ld%%%s%s%s%s", start, report.done,
                      report.size, percent, rateText.c_str(), terminal ? "  " : "", left.c_str(), end);
    } else {
        std::snprintf(line, sizeof line, "%s  %ld bytes%s%s", start, report.done, rateText.c_str(), end);
    }
    pc::consoleWrite(line);
    report.progressShown = terminal;
}

}  // namespace

void resetConsoleReport() { report = Report{}; }

void consoleReportSkipped() { report.skipped = true; }

void consoleReportResumed(uint32_t offset) { report.resumedAt = offset; }

void consoleReportWaiting(uint16_t protocol, const char* port) {
    if (!active()) return;
    const char* name = protocolName(protocol);
    if (protocol == 'C') {
        pc::consolePrintf(msg(Msg::ConsoleWaitingHost), name, port);
        pc::consoleWrite("\n");
        return;
    }
    const char* article = std::strchr("AEIOUX", name[0]) ? "an" : "a";
    pc::consolePrintf(msg(Msg::ConsoleWaiting), article, name, port);
    pc::consoleWrite("\n");
}

void consoleReportRunEnded(bool stepFailed) {
    if (!active() || !stepFailed || report.endSaid) return;
    clearProgress();
    // Esc or a signal ended it, whatever the engine was doing then.
    std::string reason = hub.abortFlag ? msg(Msg::XyRecvAborted) : trimmed(lastTransferReason().text);
    // A run that ended before its first file has no file's protocol.
    const uint16_t protocol = report.protocol ? report.protocol : uint16_t(settings.protocol);
    std::string line = std::string(protocolName(protocol)) + ": Failed";
    if (!reason.empty()) line += " (" + reason + ")";
    pc::consolePrintf("%s\n", line.c_str());
    report.endSaid = true;
}

namespace {

// The report as a listener of the transfer.
class ConsoleListener final : public TransferListener {
public:
    void transferStarted(TransferDirection direction, uint16_t protocol) override {
        if (!active()) return;
        clearProgress();
        report = Report{};
        report.open = true;
        report.sending = direction == TransferDirection::Send;
        report.protocol = protocol;
        report.started = pc::nowNanos();
        // Not at every count: a system call for each block of a paced line.
        report.terminal = pc::consoleIsTerminal();
    }
    // A picture from disk: not a transfer.
    void fileStarted() override {
        if (active()) report.open = false;
    }
    void fileNamed(const char* name) override {
        if (active()) report.name = trimmed(name);
    }
    void fileSize(int64_t bytes) override {
        if (active()) report.size = long(bytes);
    }
    void bytesDone(int64_t bytes) override {
        if (!active()) return;
        report.done = long(bytes);
        if (report.open && !report.name.empty()) {  // the end of a batch names no file
            showStart();
            showProgress();
        }
    }
    void fileEnded(const FileEnd& end) override;
};

// After a file's log record: the end line.
void ConsoleListener::fileEnded(const FileEnd& end) {
    if (!active() || !report.open) return;
    if (report.name.empty()) {
        const char* base = logFacts.name;
        for (const char* c = logFacts.name; *c; ++c)
            if (*c == '\\' || *c == '/' || *c == ':') base = c + 1;
        report.name = base;
    }
    showStart();
    clearProgress();
    double seconds = secondsSoFar();
    // A rate over less than a second, or over nothing, says nothing.
    std::string rate;
    if (seconds >= 1 && logFacts.bytes > 0)
        rate = ", " + std::to_string(long(double(logFacts.bytes) / seconds)) + " cps";
    std::string reason = trimmed(end.reason.text);
    // A sender's file that the receiver passed over went through as far as
    // the protocol goes (its record says so), but it was not sent.
    const bool skippedByReceiver = report.sending && end.reason.id == Msg::ZmSendSkipped;
    std::string result = report.skipped ? "Skipped"
                         : skippedByReceiver ? msg(Msg::ZmSendSkipped)
                         : end.success ? msg(Msg::XyRecvCompleted) : "Failed";
    // An engine that ends on Esc without a word of its own for it (Zmodem
    // has none) still gets the reason said.
    if (reason.empty() && hub.abortFlag) reason = msg(Msg::XyRecvAborted);
    // A sender's own refusal says why; a receiver's skip is its own reason.
    if (!end.success && (!report.skipped || report.sending) && !reason.empty()) result += " (" + reason + ")";
    pc::consolePrintf("%s: %s, %lu bytes in %s%s, %lu errors\n", report.name.c_str(), result.c_str(),
                      (unsigned long)logFacts.bytes, clockText(long(seconds)).c_str(), rate.c_str(),
                      (unsigned long)logFacts.errors);
    report.open = false;
    report.endSaid = true;
}

ConsoleListener consoleListener;

}  // namespace

void installConsoleReport() {
    // A run starts with nothing said: an end line said in an earlier run in
    // this process must not silence this one's.
    resetConsoleReport();
    addTransferListener(&consoleListener);
}

void consoleReportLine(int com, const char* link, uint32_t bitsPerSecond, bool paced) {
    if (!active()) return;
    pc::consolePrintf("COM%d = %s, %s%lu bit/s\n", com, link, paced ? "paced at " : "", (unsigned long)bitsPerSecond);
}

void consoleReportNote(const char* text) {
    if (!active() || !report.open || !text || !*text) return;
    showStart();
    clearProgress();
    pc::consolePrintf("  %s\n", text);
}

}  // namespace pixvane

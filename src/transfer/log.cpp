// The logs a caller reads after the transfer: the one-record-per-file
// transfer log (DSZLOG, -l), or the terminal program's usage log "qx.use".
#include "transfer/log.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/transfer_events.h"
#include "pc/pc.h"
#include "serial/comm.h"
#include "transfer/hub.h"

namespace pixvane {

namespace {

std::string formatted(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return "";
    std::vector<char> buf(size_t(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    return std::string(buf.data(), size_t(n));
}

// Opens the log for appending. Another program may have ended it with a
// Ctrl-Z end-of-text mark; the file is cut at the first one among its last
// 128 bytes so the new line is not hidden behind it.
std::FILE* openLog(const std::string& path) {
    std::FILE* f = pc::dosOpen(path.c_str(), "r+b");
    if (!f) return pc::dosOpen(path.c_str(), "ab");
    long length = pc::dosFileLength(f);
    if (length > 0) {
        long from = length > 128 ? length - 128 : 0;
        unsigned char tail[128];
        size_t got = 0;
        if (std::fseek(f, from, SEEK_SET) == 0) got = std::fread(tail, 1, sizeof tail, f);
        const void* mark = std::memchr(tail, 0x1A, got);
        if (mark) {
            long cut = from + long(static_cast<const unsigned char*>(mark) - tail);
            if (pc::dosTruncate(f, cut) != 0) {
                pc::dosClose(f);
                return nullptr;
            }
        }
    }
    std::fseek(f, 0, SEEK_END);
    return f;
}

// The path of the current file as the host spells it, so that whoever
// reads the log can open it.
// A file refused before it began (no free name) has no current path: the
// name the engine recorded says which one it was.
std::string loggedPath() {
    const char* path = hub.currentPath[0] ? hub.currentFile.c_str() : logFacts.name;
    if (!path[0]) return "";
    std::string host = pc::hostPath(path);
    return host.empty() ? std::string(path) : host;
}

long bitsPerSecond() {
    if (settings.effectiveBaud) return long(settings.effectiveBaud);
    uint32_t speed = lineBaud();
    return speed ? long(speed) : long(settings.baudHundreds) * 100;
}

}  // namespace

void logTransfer(const char* name, int sending, uint16_t protocol, int success) {
    std::string n = name ? name : "";
    size_t cut = n.find_last_of("\\/:");
    if (cut != std::string::npos) n = n.substr(cut + 1);
    for (char& c : n) c = char(std::toupper((unsigned char)c));
    // Whole kilobytes, rounded up; counted wide so a 4 GB file is no 0K.
    long kilobytes = long((uint64_t(logFacts.bytes) + 1023) / 1024);
    writeLogLine("%s-%c %s (%ldK) %s, transfer time %s", sending ? "Send" : "Receive", char(protocol),
                 n.c_str(), kilobytes, success ? "success" : "fail",
                 hmsText(logFacts.elapsedSeconds).c_str());
    ++hub.filesLogged;
    if (!success) ++hub.filesFailed;
    transferEvent::fileEnded(sending, success);
}

std::string logFilePath() {
    if (settings.usageLogMode)
        return settings.usageLogEnabled ? std::string(settings.logDirectory) + "qx.use" : "";
    return settings.dszLogPath;
}

void writeLogLine(const char* format, ...) {
    const std::string path = logFilePath();
    if (path.empty()) return;

    va_list args;
    va_start(args, format);
    std::string line = formatted(format, args);
    va_end(args);

    std::FILE* f = openLog(path);
    if (!f) return;  // no log to be had: the transfer's result stands

    std::string record;
    if (settings.usageLogMode) {
        pc::DosDateTime t = pc::dosNow();
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d %2d-%02d-%02d  ", t.hour, t.minute,
                      t.second, t.month, t.day, t.year % 100);
        record = prefix + line;
    } else {
        bool failed = line.find("fail") != std::string::npos;
        char status = failed                      ? 'E'
                      : settings.protocol == 'Z' ? 'Z'
                      : settings.protocol == 'C' ? 'C'
                                                 : (line.empty() ? '?' : line[0]);
        long bytes = long(logFacts.bytes);
        long seconds = logFacts.elapsedSeconds;
        long cps = seconds <= 0 ? 9999 : bytes / seconds;
        if (cps > 9999) cps = 9999;
        long errors = failed ? 99 : long(logFacts.errors);
        long block = settings.protocol == 'X' ? 256 : 1024;
        long last = bytes % block;
        if (last == 0) last = block;
        std::string logged = loggedPath();
        // Hosts read the record as blank-separated tokens, so every field is
        // preceded by its own blank: the columns stay where they always were
        // while the values fit them, and a wider value (115200 bps, a file of
        // a million bytes or more) still stands apart from its neighbour.
        static const char recordFormat[] = "%c %6ld %5ld bps %4ld cps %3ld errors     0 %4ld %s 0";
        int n = std::snprintf(nullptr, 0, recordFormat, status, bytes, bitsPerSecond(), cps, errors,
                              last, logged.c_str());
        std::vector<char> buf(size_t(n > 0 ? n : 0) + 1);
        std::snprintf(buf.data(), buf.size(), recordFormat, status, bytes, bitsPerSecond(), cps,
                      errors, last, logged.c_str());
        record = buf.data();
    }
    record += "\r\n";
    std::fwrite(record.data(), 1, record.size(), f);
    pc::dosClose(f);
}

}  // namespace pixvane

// PIXVANE_TRACE: a trace of the serial line for interop work, the file a
// user sends with a report against a peer. Each line starts with the time
// since start-up in seconds; bytes go as hex, up to 16 a line, '>' to the
// line and '<' from it; protocol events are '*' lines. Off by default: the
// check the callers make is one load of a pointer.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "pc/machine.h"
#include "pc/pc.h"

namespace pc {

std::FILE* traceFile = nullptr;

namespace {

char pendingDirection = 0;
uint64_t pendingAt = 0;
unsigned pendingCount = 0;
char pendingHex[16 * 3 + 1];

void stamp(uint64_t nanos, char mark) {
    std::fprintf(traceFile, "%6llu.%06llu %c", (unsigned long long)(nanos / 1'000'000'000ull),
                 (unsigned long long)(nanos / 1000 % 1'000'000ull), mark);
}

void flushBytes() {
    if (!pendingCount) return;
    stamp(pendingAt, pendingDirection == 'S' ? '>' : '<');
    std::fprintf(traceFile, "%s\n", pendingHex);
    pendingCount = 0;
}

}  // namespace

void traceOpen(const std::string& path) {
    traceClose();
    if (path.empty()) return;
    traceFile = std::fopen(path.c_str(), "w");
    if (!traceFile) consolePrintf("Cannot write the trace %s\n", path.c_str());
}

void traceClose() {
    if (!traceFile) return;
    flushBytes();
    std::fclose(traceFile);
    traceFile = nullptr;
}

void traceLineByte(char direction, uint8_t byte) {
    if (!traceFile) return;
    if (pendingCount == 16 || (pendingCount && direction != pendingDirection)) flushBytes();
    if (!pendingCount) {
        pendingDirection = direction;
        pendingAt = nowNanos();
    }
    std::snprintf(pendingHex + 3 * pendingCount, 4, " %02X", byte);
    ++pendingCount;
}

void traceEventText(const char* format, ...) {
    if (!traceFile) return;
    flushBytes();
    stamp(nowNanos(), '*');
    std::fputc(' ', traceFile);
    va_list args;
    va_start(args, format);
    std::vfprintf(traceFile, format, args);
    va_end(args);
    std::fputc('\n', traceFile);
}

}  // namespace pc

// The Zmodem frame layer: escaping, headers, subpackets and the cancel
// sequence, over the hub's byte services.
#include "zmodem/zmframe.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/crc.h"
#include "common/messages.h"
#include "common/transfer_events.h"
#include "pc/pc.h"
#include "serial/comm.h"
#include "serial/timing.h"
#include "transfer/hub.h"

namespace pixvane {

ZmodemState zmState;

namespace {

// The keyboard (Esc, S) is looked at through hubAbortCheck; doing that for
// every byte of a fast stream would cost more than the protocol itself, so
// a waiting byte is taken without it this many times in a row. A wait for
// a byte always looks.
constexpr unsigned kAbortCheckEvery = 64;
constexpr uint32_t kCancelDrainTicks = 20;
constexpr uint32_t kCancelHeardTicks = 2;
constexpr int kCancelBytes = 10;
constexpr uint32_t kCrc32Residue = 0xDEBB20E3u;
constexpr char kHexDigits[] = "0123456789abcdef";

constexpr bool bit5or6(int c) { return (c & 0x60) != 0; }

// Frame types by name for the line trace.
const char* frameName(int type) {
    static const char* const names[] = {"ZRQINIT", "ZRINIT", "ZSINIT", "ZACK", "ZFILE", "ZSKIP", "ZNAK",
                                        "ZABORT", "ZFIN", "ZRPOS", "ZDATA", "ZEOF", "ZFERR", "ZCRC",
                                        "ZCHALLENGE", "ZCOMPL", "ZCAN", "ZFREECNT", "ZCOMMAND"};
    return type >= 0 && type <= ZCOMMAND ? names[type] : "unknown";
}

// One header in the trace: its kind (A, B, C), type, and the four bytes as
// the flags ZF0..ZF3 for the types that carry flags, else as a position.
void traceHeader(const char* what, uint8_t kind, int type, const uint8_t* bytes) {
    if (type == ZRQINIT || type == ZRINIT || type == ZSINIT || type == ZFILE || type == ZCOMMAND)
        PC_TRACE_EVENT("header %s: %c %s flags %02x %02x %02x %02x", what, char(kind), frameName(type), bytes[ZF0],
                       bytes[ZF1], bytes[ZF2], bytes[ZF3]);
    else
        PC_TRACE_EVENT("header %s: %c %s %u", what, char(kind), frameName(type), unsigned(zmHeaderPosition(bytes)));
}

bool isFlowControl(int c) { return c == kZmXon || c == kZmXoff || c == (kZmXon | 0x80) || c == (kZmXoff | 0x80); }

void sendHexByte(uint8_t byte) {
    hubSendByte(uint8_t(kHexDigits[byte >> 4]));
    hubSendByte(uint8_t(kHexDigits[byte & 15]));
}

void sendEscaped32(uint32_t value) {
    for (int i = 0; i < 4; ++i) zmSendEscaped(uint8_t(value >> (8 * i)));
}

// What a byte needs on the way out, looked up rather than worked out for
// every byte of a subpacket.
enum class EscapeKind : uint8_t {
    Plain,           // bits 5 or 6 set: never escaped
    Always,          // ZDLE and the flow-control letters with either parity
    CarriageReturn,  // escaped after '@' (some modems' command escape) or with escapeAllControl
    Control,         // escaped with escapeAllControl only
};

constexpr std::array<EscapeKind, 256> kEscapeKinds = [] {
    std::array<EscapeKind, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        if (bit5or6(c))
            kinds[c] = EscapeKind::Plain;
        else if (c == ZDLE || c == 0x10 || c == 0x11 || c == 0x13 || c == 0x90 || c == 0x91 || c == 0x93)
            kinds[c] = EscapeKind::Always;
        else if (c == 0x0D || c == 0x8D)
            kinds[c] = EscapeKind::CarriageReturn;
        else
            kinds[c] = EscapeKind::Control;
    }
    return kinds;
}();

// Bytes a run of data copies straight through, without or with
// escapeAllControl: a CR always stops the run (it depends on the byte before).
constexpr std::array<std::array<bool, 256>, 2> kStraight = [] {
    std::array<std::array<bool, 256>, 2> straight{};
    for (int c = 0; c < 256; ++c) {
        straight[0][c] = kEscapeKinds[c] == EscapeKind::Plain || kEscapeKinds[c] == EscapeKind::Control;
        straight[1][c] = kEscapeKinds[c] == EscapeKind::Plain;
    }
    return straight;
}();

// Whether all eight bytes of `w` are plain (kPlainIn): no byte equal to
// ZDLE or to XON or XOFF with or without parity, or under escapeAllControl,
// none with bits 5 and 6 both clear. A byte is found by the exact zero-byte
// test on `w` made to have zeros where those bytes are.
constexpr bool anyZeroByte(uint64_t v) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    return ((v - kOnes) & ~v & (kOnes << 7)) != 0;
}
constexpr bool plainWord(uint64_t w, bool escapeAll) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    if (escapeAll) return !anyZeroByte(w & (0x60 * kOnes));
    const uint64_t low = w & (0x7F * kOnes);
    return !anyZeroByte(w ^ (ZDLE * kOnes)) && !anyZeroByte(low ^ (kZmXon * kOnes)) &&
           !anyZeroByte(low ^ (kZmXoff * kOnes));
}

// Bytes that zmReadEscaped hands over as they are, without or with
// escapeAllControl (ZDLE and the flow-control letters never).
constexpr std::array<std::array<bool, 256>, 2> kPlainIn = [] {
    std::array<std::array<bool, 256>, 2> plain{};
    for (int c = 0; c < 256; ++c) {
        const bool flow = c == kZmXon || c == kZmXoff || c == (kZmXon | 0x80) || c == (kZmXoff | 0x80);
        plain[1][c] = bit5or6(c);
        plain[0][c] = bit5or6(c) || (c != ZDLE && !flow);
    }
    return plain;
}();

// The one or two line bytes of `c` into `out`; their count.
size_t escapeInto(uint8_t* out, uint8_t c) {
    ZmodemState& z = zmState;
    bool escape;
    switch (kEscapeKinds[c]) {
    case EscapeKind::Plain: escape = false; break;
    case EscapeKind::Always: escape = true; break;
    case EscapeKind::CarriageReturn: escape = z.escapeAllControl || (z.lastSent & 0x7F) == '@'; break;
    default: escape = z.escapeAllControl;
    }
    size_t n = 0;
    if (escape) {
        out[n++] = ZDLE;
        c ^= 0x40;
    }
    out[n++] = c;
    z.lastSent = c;
    return n;
}

// Line bytes gathered for one hubSendBytes call.
struct LineRun {
    uint8_t bytes[1024 + 64];
    size_t length = 0;
    void flushIfNear() {
        if (length + 64 >= sizeof bytes) flush();
    }
    void flush() {
        hubSendBytes(bytes, length);
        length = 0;
    }
    void raw(uint8_t c) { bytes[length++] = c; }
    void escaped(uint8_t c) { length += escapeInto(bytes + length, c); }
    // A run of data: the plain stretches copied whole.
    // The stretches are some 30 bytes of random data: copied as they are
    // looked at, not looked at and then copied with a call.
    void escapedRun(const uint8_t* data, size_t count) {
        const auto& straight = kStraight[zmState.escapeAllControl ? 1 : 0];
        for (size_t i = 0; i < count;) {
            flushIfNear();
            const size_t end = std::min(count, i + (sizeof bytes - 64 - length));
            uint8_t* out = bytes + length;
            const size_t from = i;
            while (i < end && straight[data[i]]) *out++ = data[i++];
            length = size_t(out - bytes);
            if (i > from) zmState.lastSent = data[i - 1];
            if (i < end) escaped(data[i++]);
        }
    }
};

int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two hex digits: a byte, or a negative reader result.
int readHexByte() {
    const int high = zmReadHexChar();
    if (high < 0) return high;
    const int h = hexValue(high);
    if (h < 0) return ZmFailed;
    const int low = zmReadHexChar();
    if (low < 0) return low;
    const int l = hexValue(low);
    if (l < 0) return ZmFailed;
    return (h << 4) | l;
}

int readHexHeader(uint8_t* bytes) {
    uint16_t crc = 0;
    int type = 0;
    for (int i = 0; i < 7; ++i) {
        const int c = readHexByte();
        if (c < 0) return c;
        crc = crc16Step(crc, uint8_t(c));
        if (i == 0)
            type = c;
        else if (i < 5)
            bytes[i - 1] = uint8_t(c);
    }
    if (crc != 0) return ZmFailed;
    // Take up the CR LF behind the digits; the XON after them is dropped
    // by whichever reader comes next.
    if (zmReadByte(1) == '\r') zmReadByte(1);
    return type;
}

int readBinaryHeader(uint8_t* bytes, bool crc32) {
    uint16_t crc16 = 0;
    uint32_t crc = 0xFFFFFFFFu;
    int type = 0;
    const int count = crc32 ? 9 : 7;
    for (int i = 0; i < count; ++i) {
        const int c = zmReadEscaped();
        if (c < 0 || c >= ZmGotFlag) return c;
        if (crc32)
            crc = crc32Update(crc, uint8_t(c));
        else
            crc16 = crc16Step(crc16, uint8_t(c));
        if (i == 0)
            type = c;
        else if (i < 5)
            bytes[i - 1] = uint8_t(c);
    }
    if (crc32 ? crc != kCrc32Residue : crc16 != 0) return ZmFailed;
    return type;
}

}  // namespace

void zmResetFrameState() {
    ZmodemState fresh;
    fresh.pendingCancels = zmState.pendingCancels;
    fresh.receiveTimeout = zmState.receiveTimeout;
    std::memcpy(fresh.attention, zmState.attention, sizeof fresh.attention);
    fresh.readyReceiver = zmState.readyReceiver;
    zmState = fresh;
}

void resetZmodemState() { zmState = ZmodemState{}; }

void zmStorePosition(uint32_t position) {
    for (int i = 0; i < 4; ++i) zmState.txHeader[i] = uint8_t(position >> (8 * i));
}

uint32_t zmHeaderPosition(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

int zmReadByte(int n) {
    ZmodemState& z = zmState;
    if (z.pendingCancels == 0) {
        const bool look = hub.abortFlag || ++z.readsSinceAbortCheck >= kAbortCheckEvery;
        if (look) {
            z.readsSinceAbortCheck = 0;
            if (hubAbortCheck()) z.pendingCancels = 4;
        }
    }
    if (z.pendingCancels > 0) {
        --z.pendingCancels;
        return kZmCan;
    }
    if (n <= 0) return ZmTimedOut;
    // A unit is two reads of a tick (about four ticks), waited as one
    // deadline so that the idle wait can sleep through it. The hub's wait
    // ends at once for a key, Esc or a hang-up.
    const int c = hubReceiveByte(uint32_t(4 * n - 1));
    if (c >= 0) return c;
    // Nothing more will come after a hang-up: waiting out the time-out
    // would only keep the caller (or a host) waiting.
    if (!carrierPresent()) return ZmTimedOut;
    z.readsSinceAbortCheck = 0;
    if (hubAbortCheck()) {
        z.pendingCancels = 3;
        return kZmCan;
    }
    return ZmTimedOut;
}

void zmSendEscaped(uint8_t c) {
    uint8_t out[2];
    hubSendBytes(out, escapeInto(out, c));
}

void zmSendHexHeader(int type, const uint8_t* bytes) {
    traceHeader("sent", ZHEX, type, bytes);
    hubSendByte(ZPAD);
    hubSendByte(ZPAD);
    hubSendByte(ZDLE);
    hubSendByte(ZHEX);
    uint16_t crc = crc16Step(0, uint8_t(type));
    sendHexByte(uint8_t(type));
    for (int i = 0; i < 4; ++i) {
        sendHexByte(bytes[i]);
        crc = crc16Step(crc, bytes[i]);
    }
    sendHexByte(uint8_t(crc >> 8));
    sendHexByte(uint8_t(crc));
    hubSendByte('\r');
    hubSendByte('\n');
    // The XON frees a sender that a stray XOFF stopped; ZACK and ZFIN come
    // at points where the other side waits for exactly these bytes.
    if (type != ZFIN && type != ZACK) hubSendByte(kZmXon);
    zmState.headerCrc32 = false;
}

void zmSendBinaryHeader(int type, const uint8_t* bytes) {
    ZmodemState& z = zmState;
    traceHeader("sent", z.txUsesCrc32 ? ZBIN32 : ZBIN, type, bytes);
    hubSendByte(ZPAD);
    hubSendByte(ZDLE);
    z.headerCrc32 = z.txUsesCrc32;
    hubSendByte(z.headerCrc32 ? ZBIN32 : ZBIN);
    zmSendEscaped(uint8_t(type));
    if (z.headerCrc32) {
        uint32_t crc = crc32Update(0xFFFFFFFFu, uint8_t(type));
        for (int i = 0; i < 4; ++i) {
            zmSendEscaped(bytes[i]);
            crc = crc32Update(crc, bytes[i]);
        }
        sendEscaped32(~crc);
    } else {
        uint16_t crc = crc16Step(0, uint8_t(type));
        for (int i = 0; i < 4; ++i) {
            zmSendEscaped(bytes[i]);
            crc = crc16Step(crc, bytes[i]);
        }
        zmSendEscaped(uint8_t(crc >> 8));
        zmSendEscaped(uint8_t(crc));
    }
}

void zmSendData(const uint8_t* buffer, unsigned length, uint8_t end) {
    LineRun run;
    run.escapedRun(buffer, length);
    run.flushIfNear();
    run.raw(ZDLE);
    run.raw(end);
    if (zmState.headerCrc32) {
        const uint32_t crc = ~crc32Update(crc32Run(0xFFFFFFFFu, buffer, length), end);
        for (int i = 0; i < 4; ++i) run.escaped(uint8_t(crc >> (8 * i)));
    } else {
        const uint16_t crc = crc16Step(crc16StepRun(0, buffer, length), end);
        run.escaped(uint8_t(crc >> 8));
        run.escaped(uint8_t(crc));
    }
    if (end == ZCRCW) run.raw(kZmXon);
    run.flush();
}

int zmReadEscaped() {
    const ZmodemState& z = zmState;
    int c;
    // Bytes dropped (flow control, bare controls under escape-all) are
    // counted: a peer sending nothing else must not hold a reader for ever.
    int dropLeft = z.garbageLimit;
    for (;;) {
        c = zmReadByte(z.receiveTimeout);
        if (bit5or6(c)) return c;   // every negative result has these bits set
        if (c == ZDLE) break;
        if (isFlowControl(c) || z.escapeAllControl) {
            if (--dropLeft <= 0) return ZmFailed;
            continue;
        }
        return c;
    }
    int cans = 0;
    for (;;) {
        c = zmReadByte(z.receiveTimeout);
        if (c < 0) return c;
        if (c == kZmCan) {
            // ZDLE and four CAN: the other side gave up.
            if (++cans == 4) return ZmGotCan;
            continue;
        }
        switch (c) {
        case ZCRCE: case ZCRCG: case ZCRCQ: case ZCRCW:
            return ZmGotFlag | c;
        case ZRUB0:
            return 0x7F;
        case ZRUB1:
            return 0xFF;
        default:
            break;
        }
        if (isFlowControl(c) || (z.escapeAllControl && !bit5or6(c))) {
            if (--dropLeft <= 0) return ZmFailed;
            continue;
        }
        if ((c & 0x60) == 0x40) return c ^ 0x40;
        return ZmFailed;
    }
}

int zmReadHexChar() {
    const ZmodemState& z = zmState;
    for (int dropLeft = z.garbageLimit;;) {
        int c = zmReadByte(z.receiveTimeout);
        if (c < 0) return c;
        c &= 0x7F;
        const bool dropped = c == kZmXon || c == kZmXoff ||
                             (z.escapeAllControl && !bit5or6(c) && c != '\r' && c != '\n' && c != ZDLE);
        if (!dropped) return c;
        if (--dropLeft <= 0) return ZmFailed;
    }
}

int zmReceiveHeader(uint8_t* bytes) {
    ZmodemState& z = zmState;
    z.rxHeaderKind = 0;
    z.garbageOverrun = false;
    int garbageLeft = z.garbageLimit, padsLeft = z.garbageLimit;
    int cancels = 5;

    // The steps of the search for a header; each takes the byte in c.
    enum Step { Start, Cancel, Pad, Kind, Garbage };
    Step step = Start;
    int c = zmReadByte(z.receiveTimeout);
    for (bool found = false; !found;) {
        switch (step) {
        case Start:
            if (c == ZmTimedOut) return c;
            if (c == ZPAD || c == (ZPAD | 0x80)) {
                step = Pad;
                c = zmReadHexChar();
            } else if (c == kZmCan) {
                step = Cancel;
            } else {
                step = Garbage;
            }
            break;
        case Garbage:
            if (--garbageLeft <= 0) {
                z.garbageOverrun = true;
                return ZmFailed;
            }
            cancels = 5;
            step = Start;
            c = zmReadByte(z.receiveTimeout);
            break;
        case Cancel:
            // Five CAN in a row, however slow, end the transfer; any other
            // byte between them starts the count again.
            if (--cancels == 0) return ZCAN;
            c = zmReadByte(1);
            if (c == kZmCan) {
                if (--cancels == 0) return ZCAN;
                step = Start;
                c = zmReadByte(z.receiveTimeout);
            } else if (c == ZmTimedOut) {
                step = Start;
                c = zmReadByte(z.receiveTimeout);
            } else if (c == ZCRCW) {
                return ZmFailed;
            } else {
                step = Garbage;
            }
            break;
        case Pad:
            cancels = 5;
            if (c == ZPAD) {
                // Pads are counted apart from the garbage, which they
                // end: a peer sending nothing else gets no further.
                if (--padsLeft <= 0) {
                    z.garbageOverrun = true;
                    return ZmFailed;
                }
                c = zmReadHexChar();
            } else if (c == ZDLE) {
                step = Kind;
                c = zmReadHexChar();
            } else if (c == ZmTimedOut) {
                return c;
            } else {
                step = Garbage;
            }
            break;
        case Kind:
            if (c == ZBIN || c == ZBIN32 || c == ZHEX) {
                z.rxHeaderKind = uint8_t(c);
                z.rxUsesCrc32 = c == ZBIN32;
                found = true;
            } else if (c == kZmCan) {
                step = Cancel;
            } else if (c == ZmTimedOut) {
                return c;
            } else {
                step = Garbage;
            }
            break;
        }
    }
    const int result = z.rxHeaderKind == ZHEX ? readHexHeader(bytes) : readBinaryHeader(bytes, z.rxHeaderKind == ZBIN32);
    z.rxPosition = zmHeaderPosition(bytes);
    if (result >= 0 && result < ZmGotFlag)
        traceHeader("received", z.rxHeaderKind, result, bytes);
    else if (result != ZmGotCan)
        PC_TRACE_EVENT("header received: %c damaged", char(z.rxHeaderKind));
    return result == ZmGotCan ? int(ZCAN) : result;
}

// plainWord agrees with kPlainIn for every byte at every place of a word.
static_assert([] {
    for (int all = 0; all < 2; ++all)
        for (int c = 0; c < 256; ++c)
            for (int at = 0; at < 8; ++at) {
                uint64_t w = 0x4141414141414141ull;  // 'A': plain either way
                w = (w & ~(0xFFull << (8 * at))) | uint64_t(c) << (8 * at);
                if (plainWord(w, all != 0) != kPlainIn[all][c]) return false;
            }
    return true;
}());

#if defined(__SSE2__)
// A bit for each of the 16 bytes at `p` that is not plain (kPlainIn), as
// plainWord says for eight: under escapeAllControl the bytes with bits 5
// and 6 both clear, else ZDLE and XON or XOFF with or without parity (the
// low seven bits with bit 1 set are 0x13 for exactly those two).
inline unsigned unplainMask16(const uint8_t* p, bool escapeAll) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit;
    if (escapeAll) {
        hit = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(0x60)), _mm_setzero_si128());
    } else {
        const __m128i flow = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi8(0x7F)), _mm_set1_epi8(0x02));
        hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(ZDLE))),
                           _mm_cmpeq_epi8(flow, _mm_set1_epi8(char(kZmXoff))));
    }
    return unsigned(_mm_movemask_epi8(hit));
}

#endif

// The non-plain byte at `p` of a plain run: a ZDLE whose escaped byte is
// already here and stands for a data byte is undone into `o` and both move
// on; anything else ends the run (false).
inline bool undoEscape(const uint8_t*& p, const uint8_t* end, uint8_t*& o) {
    if (*p != ZDLE || p + 1 == end) return false;
    const uint8_t e = p[1];
    if ((e & 0x60) == 0x40) *o++ = uint8_t(e ^ 0x40);
    else if (e == ZRUB0) *o++ = 0x7F;
    else if (e == ZRUB1) *o++ = 0xFF;
    else return false;
    p += 2;
    return true;
}

// The data bytes that have already arrived, taken at once: exactly what
// zmReadEscaped would return one by one, with the keyboard looked at after
// as many reads as ever; how many went into `to`.
unsigned takePlainRun(uint8_t* to, unsigned room) {
    ZmodemState& z = zmState;
    if (z.pendingCancels || hub.abortFlag || !room) return 0;
    if (z.readsSinceAbortCheck + 1 >= kAbortCheckEvery) return 0;
    const uint8_t* bytes;
    size_t n = hubPeekReceived(&bytes);
    n = std::min<size_t>({n, room, kAbortCheckEvery - 1 - z.readsSinceAbortCheck});
    const auto& plain = kPlainIn[z.escapeAllControl ? 1 : 0];
    // Plain bytes are copied, and a ZDLE whose escaped byte is already here
    // and stands for a data byte is undone in place (one in some 30 bytes
    // of random data); anything else (a subpacket end, a cancel, a dropped
    // control) is left to zmReadEscaped.
    // Each line byte gives at most one data byte: `n` within the room
    // bounds both.
    const bool escapeAll = z.escapeAllControl;
    const uint8_t* p = bytes;
    const uint8_t* const end = bytes + n;
    uint8_t* o = to;
#if defined(__SSE2__)
    // Sixteen bytes a step: they are stored whole and the output moves on
    // by the plain ones before the first other byte, which is an escape
    // undone here or the end of the run. The store never passes the room:
    // the output is never ahead of the input, and 16 input bytes are left.
    while (end - p >= 16) {
        const unsigned special = unplainMask16(p, escapeAll);
        std::memcpy(o, p, 16);
        if (!special) {
            p += 16;
            o += 16;
            continue;
        }
        const unsigned plainBytes = unsigned(__builtin_ctz(special));
        p += plainBytes;
        o += plainBytes;
        // The escaped byte may be the one after the sixteen: the run ends
        // before a ZDLE that came last.
        if (!undoEscape(p, end, o)) goto done;
    }
#endif
    while (p < end) {
        // Eight plain bytes at a time; a word with anything else in it goes
        // a byte at a time.
        uint64_t w;
        if (end - p >= 8 && (std::memcpy(&w, p, 8), plainWord(w, escapeAll))) {
            std::memcpy(o, &w, 8);
            p += 8;
            o += 8;
            continue;
        }
        const uint8_t* const stop = end - p > 8 ? p + 8 : end;
        while (p < stop && plain[*p]) *o++ = *p++;
        if (p == stop) continue;
        if (!undoEscape(p, end, o)) break;
    }
#if defined(__SSE2__)
done:
#endif
    const size_t taken = size_t(p - bytes);
    if (!taken) return 0;
    hubTakeReceived(taken);
    z.readsSinceAbortCheck += unsigned(taken);
    return unsigned(o - to);
}

int zmReceiveData(uint8_t* buffer, unsigned maximum) {
    ZmodemState& z = zmState;
    const bool crc32 = z.rxHeaderKind == ZBIN32;
    uint16_t crc16 = 0;
    uint32_t crc = 0xFFFFFFFFu;
    // The data bytes go into the check in one run when something other than
    // data comes: the plain stretches between two escapes are some 30 bytes
    // of random data, and a call per stretch cost a fifth of the receiver's
    // time. `checked` bytes of the buffer are in it.
    unsigned checked = 0;
    z.rxCount = 0;
    z.rxOverflow = false;
    unsigned count = 0;
    int c = zmReadEscaped();
    for (;;) {
        if (c >= 0 && c < ZmGotFlag) {
            if (count > maximum) {
                z.rxOverflow = true;
                return ZmFailed;
            }
            buffer[count++] = uint8_t(c);
            // What follows in the ring without an escape comes in one piece.
            count += takePlainRun(buffer + count, maximum + 1 - count);
            c = zmReadEscaped();
            continue;
        }
        if (c == ZmGotCan) return ZCAN;
        if (!zmIsSubpacketEnd(c)) return c;
        const int end = c;
        const auto fold = [&](uint8_t byte) {
            if (crc32)
                crc = crc32Update(crc32Run(crc, buffer + checked, count - checked), byte);
            else
                crc16 = crc16Step(crc16StepRun(crc16, buffer + checked, count - checked), byte);
            checked = count;
        };
        fold(uint8_t(end));
        // A control result in place of a CRC byte is taken as if it had come
        // in place of a data byte.
        bool control = false;
        for (int i = 0; i < (crc32 ? 4 : 2); ++i) {
            c = zmReadEscaped();
            if (c < 0 || c >= ZmGotFlag) {
                control = true;
                break;
            }
            fold(uint8_t(c));
        }
        if (control) continue;
        if (crc32 ? crc != kCrc32Residue : crc16 != 0) return ZmFailed;
        z.rxCount = count;
        return end;
    }
}

void zmCancel() {
    for (int i = 0; i < kCancelBytes; ++i) hubSendByte(kZmCan);
    for (int i = 0; i < kCancelBytes; ++i) hubSendByte(kZmBackspace);
    // After the engine has said why it gave up: this word is no reason.
    transferEvent::status(Msg::ZmEnding, StatusRole::Passing);
    // The hub's drain, not the idle poll: after Esc the poll returns at once
    // without giving the line its turn, and the purge would drop the cancel.
    hubDrainOutput(kCancelDrainTicks);
    // A sender in the middle of its stream reads the cancel only between
    // its subpackets: the line stays up a little longer for it.
    const uint32_t heard = hubDeadline(kCancelHeardTicks);
    while (carrierPresent() && !hubExpired(heard)) releaseTimeSlice();
    purgeOutput();
}

}  // namespace pixvane

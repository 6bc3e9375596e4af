#include "host/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace host {
namespace {

struct termios saved{};
volatile sig_atomic_t rawFd = -1;  // read from signal handlers

}  // namespace

bool terminalEnterRaw(int fd) {
    if (rawFd >= 0) return rawFd == fd;
    if (!isatty(fd)) return false;
    // A background job that touched the terminal would be stopped.
    if (tcgetpgrp(fd) != getpgrp()) return false;
    struct termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    saved = t;
    // Input only: no line editing, no echo, every key a byte (Ctrl-C is a key
    // as on the PC; SIGINT would be ignored anyway). Reads return at once
    // (VMIN 0), so the descriptor stays blocking for whoever shares it.
    t.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    t.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    rawFd = fd;
    return true;
}

void terminalRestore() {
    int fd = rawFd;
    if (fd < 0) return;
    rawFd = -1;
    tcsetattr(fd, TCSANOW, &saved);
}

bool terminalRaw() { return rawFd >= 0; }
int terminalFd() { return rawFd; }

// ---------------------------------------------------------------- decoding
namespace {

constexpr uint8_t kShiftBoth = 0x03, kCtrl = 0x04, kAlt = 0x08;

// Scan codes of the US layout for 'a'..'z'.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

uint8_t symbolScan(uint8_t ch) {
    static const char* const rows[] = {"1!", "2@", "3#", "4$", "5%", "6^", "7&", "8*", "9(",
                                       "0)", "-_", "=+", "[{", "]}", ";:", "'\"", "`~", "\\|",
                                       ",<", ".>", "/?"};
    static const uint8_t scans[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                                    0x0D, 0x1A, 0x1B, 0x27, 0x28, 0x29, 0x2B, 0x33, 0x34, 0x35};
    for (size_t i = 0; i < sizeof scans; ++i)
        if (rows[i][0] == ch || rows[i][1] == ch) return scans[i];
    return 0;
}

// Function keys F1..F12 by modifier: plain, shift, ctrl, alt.
uint16_t functionKey(int n, uint8_t mods) {
    int column = (mods & kAlt) ? 3 : (mods & kCtrl) ? 2 : (mods & kShiftBoth) ? 1 : 0;
    if (n <= 10) {
        static const uint8_t base[4] = {0x3B, 0x54, 0x5E, 0x68};
        return uint16_t((base[column] + n - 1) << 8);
    }
    static const uint8_t base[4] = {0x85, 0x87, 0x89, 0x8B};
    return uint16_t((base[column] + n - 11) << 8);
}

// xterm modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
uint8_t modifierBits(int param) {
    if (param < 2) return 0;
    int m = param - 1;
    // A terminal cannot tell the two Shift keys apart; it reports both, so
    // chords that need both (Shift-Shift-F8) can be typed.
    return uint8_t(((m & 1) ? kShiftBoth : 0) | ((m & 2) ? kAlt : 0) | ((m & 4) ? kCtrl : 0));
}

}  // namespace

uint16_t biosCodeForChar(uint8_t ch) {
    switch (ch) {
    case 0x0D:
    case 0x0A: return 0x1C0D;
    case 0x09: return 0x0F09;
    case 0x08:
    case 0x7F: return 0x0E08;
    case 0x1B: return 0x011B;
    case 0x20: return 0x3920;
    default: break;
    }
    if (ch >= 'a' && ch <= 'z') return uint16_t(kLetterScan[ch - 'a'] << 8 | ch);
    if (ch >= 'A' && ch <= 'Z') return uint16_t(kLetterScan[ch - 'A'] << 8 | ch);
    if (ch >= 0x01 && ch <= 0x1A) return uint16_t(kLetterScan[ch - 1] << 8 | ch);
    return uint16_t(symbolScan(ch) << 8 | ch);
}

bool TerminalDecoder::decodeSequence(const std::string& seq, TerminalKey& key) const {
    // seq: ESC, '[' or 'O', parameters, final byte.
    char final = seq.back();
    std::string params = seq.substr(2, seq.size() - 3);
    int p[2] = {0, 0};
    int count = 0;
    for (char c : params) {
        if (c == ';') {
            if (++count > 1) return false;
        } else if (c >= '0' && c <= '9') {
            p[count] = p[count] * 10 + (c - '0');
            if (p[count] > 1000) return false;
        } else {
            return false;
        }
    }
    uint8_t mods = modifierBits(count ? p[1] : 0);
    key.shift = mods;
    switch (final) {
    case 'A': key.code = 0x4800; return true;
    case 'B': key.code = 0x5000; return true;
    case 'C': key.code = 0x4D00; return true;
    case 'D': key.code = 0x4B00; return true;
    case 'H': key.code = 0x4700; return true;
    case 'F': key.code = 0x4F00; return true;
    case 'P': case 'Q': case 'R': case 'S':
        key.code = functionKey(final - 'P' + 1, mods);
        return true;
    case '~':
        switch (p[0]) {
        case 1: case 7: key.code = 0x4700; return true;
        case 2: key.code = 0x5200; return true;
        case 3: key.code = 0x5300; return true;
        case 4: case 8: key.code = 0x4F00; return true;
        case 5: key.code = 0x4900; return true;
        case 6: key.code = 0x5100; return true;
        case 11: case 12: case 13: case 14: case 15:
            key.code = functionKey(p[0] - 10, mods); return true;
        case 17: case 18: case 19: case 20: case 21:
            key.code = functionKey(p[0] - 11, mods); return true;
        case 23: case 24:
            key.code = functionKey(p[0] - 12, mods); return true;
        default: return false;
        }
    default: return false;
    }
}

void TerminalDecoder::feed(const uint8_t* data, size_t count, std::vector<TerminalKey>& keys) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = data[i];
        if (!pending_.empty()) {
            pending_.push_back(char(b));
            if (pending_.size() == 2) {
                if (b == '[' || b == 'O') continue;
                // ESC and an ordinary character: the Esc key, then that key.
                pending_.clear();
                keys.push_back({0x011B, 0});
                --i;
                continue;
            }
            bool ss3 = pending_[1] == 'O';
            bool finalByte = ss3 ? true : (b >= 0x40 && b <= 0x7E);
            if (!finalByte && pending_.size() < 16) continue;
            TerminalKey key{0, 0};
            if (finalByte && decodeSequence(pending_, key)) keys.push_back(key);
            pending_.clear();  // unknown sequences are dropped whole
            continue;
        }
        if (b == 0x1B) {
            if (i + 1 == count) {
                keys.push_back({0x011B, 0});
            } else {
                pending_.assign(1, char(b));
            }
            continue;
        }
        uint16_t code = biosCodeForChar(b);
        uint8_t shift = 0;
        if (b >= 'A' && b <= 'Z') shift = 0x02;
        else if (b >= 0x01 && b <= 0x1A && b != 0x08 && b != 0x09 && b != 0x0A && b != 0x0D) shift = kCtrl;
        keys.push_back({code, shift});
    }
}

}  // namespace host

// The BIOS keyboard: a buffer of 16-bit key codes and the shift state, fed
// by the window, the terminal, the PIXVANE_KEYS script and tests.
#include <cctype>
#include <deque>

#include "pc/core_internal.h"
#include "pc/machine.h"

namespace pc {
namespace {

// Room for a burst of pasted or scripted keys; beyond it the BIOS beeps and
// drops the key.
constexpr size_t kKeyBufferSize = 64;

struct Key {
    uint16_t code;
    uint8_t heldShift;
};
struct Keyboard {
    std::deque<Key> buffer;
    uint8_t shift = 0;      // keys held down now
    uint8_t heldShift = 0;  // held with the key read last
    unsigned scriptGeneration = 0;
};
Keyboard& kb = *new Keyboard;  // never destroyed: usable during exit

struct KeyName {
    const char* name;
    uint16_t code;
    uint8_t shift;
};
constexpr KeyName kKeyNames[] = {
    {"esc", kKeyEsc, 0},     {"space", kKeySpace, 0}, {"enter", kKeyEnter, 0},
    {"k", kKeyK, 0},         {"d", kKeyD, 0},         {"r", kKeyR, 0},
    {"s", kKeyS, 0},         {"shift-f8", kKeyShiftF8, kShiftLeft | kShiftRight},
    {"ctrl-c", kKeyCtrlC, kShiftCtrl},
};

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) ++a;
    while (b > a && std::isspace((unsigned char)s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Seconds with an optional fraction, to nanoseconds; false when malformed.
bool parseSeconds(const std::string& s, uint64_t& nanos) {
    uint64_t whole = 0, frac = 0, scale = 1000000000ull;
    size_t i = 0;
    bool digits = false;
    for (; i < s.size() && std::isdigit((unsigned char)s[i]); ++i) {
        whole = whole * 10 + uint64_t(s[i] - '0');
        if (whole > 100000000ull) return false;  // over three years: a typo
        digits = true;
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && std::isdigit((unsigned char)s[i]); ++i) {
            digits = true;
            if (scale > 1) {
                scale /= 10;
                frac += uint64_t(s[i] - '0') * scale;
            }
        }
    }
    if (!digits || i != s.size()) return false;
    nanos = whole * 1000000000ull + frac;
    return true;
}

}  // namespace

bool parseKeyScript(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error) {
    keys.clear();
    if (trim(text).empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string item = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        size_t colon = item.find(':');
        uint64_t nanos = 0;
        if (colon == std::string::npos || !parseSeconds(trim(item.substr(0, colon)), nanos)) {
            error = "\"" + item + "\" is not SECONDS:KEY";
            return false;
        }
        std::string name = trim(item.substr(colon + 1));
        for (char& c : name) c = char(std::tolower((unsigned char)c));
        const KeyName* found = nullptr;
        for (const KeyName& k : kKeyNames)
            if (name == k.name) found = &k;
        if (!found) {
            error = "unknown key \"" + name + "\" (keys: esc, space, enter, k, d, r, s, shift-f8, ctrl-c)";
            return false;
        }
        keys.push_back({nanos, found->code, found->shift});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

namespace core {

void resetKeyboard() {
    kb.buffer.clear();
    kb.shift = 0;
    kb.heldShift = 0;
    ++kb.scriptGeneration;  // keys of an earlier script no longer arrive
}

bool peekKey(uint16_t& code) {
    if (kb.buffer.empty()) return false;
    code = kb.buffer.front().code;
    return true;
}

void scheduleKeyScript(const std::string& script) {
    std::vector<ScriptedKey> keys;
    std::string error;
    if (!parseKeyScript(script, keys, error)) return;
    unsigned generation = ++kb.scriptGeneration;
    for (const ScriptedKey& k : keys)
        scheduleAt(k.nanos, [generation, k] {
            if (generation == kb.scriptGeneration) pushKey(k.code, k.shift);
        });
}

}  // namespace core

void pushKey(uint16_t code, uint8_t heldShift) {
    noteActivity();
    if (kb.buffer.size() >= kKeyBufferSize) {
        beep(440, 50);
        return;
    }
    kb.buffer.push_back({code, heldShift});
}

void setShiftState(uint8_t state) { kb.shift = state; }

bool keyWaiting() {
    core::pumpInput();
    return !kb.buffer.empty();
}

uint16_t readKey() {
    while (!keyWaiting()) {
        // Nothing will come once the program has been told to end: answer as
        // the abort key so a wait for a key cannot outlive the signal.
        if (abortSignalled()) return kKeyEsc;
        releaseTimeSlice();
    }
    Key k = kb.buffer.front();
    kb.buffer.pop_front();
    kb.heldShift = k.heldShift;
    noteActivity();
    return k.code;
}

uint8_t shiftState() { return kb.shift | kb.heldShift; }

}  // namespace pc

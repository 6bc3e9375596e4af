// The command line: options, command words, names, and the console reports
// that go with them (usage text, error report).
#include "frame/options.h"


#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/messages.h"
#include "common/settings.h"
#include "pc/pc.h"
#include "pc/machine.h"
#include "serial/comm.h"

namespace pixvane {

namespace {

ExitHook exitHook = nullptr;

void newLine() { pc::consoleWrite("\n"); }

// errorCode -> message id; 0 when the code has none.
Msg errorMessage(uint16_t code) {
    static const Msg ids[] = {Msg::None,           Msg::ErrorNotBatch,    Msg::ErrorNoCommand,
                              Msg::ErrorNoLogFile, Msg::ErrorNoFile,      Msg::ErrorFileNotFound,
                              Msg::ErrorWildcard,  Msg::ErrorListFile,    Msg::ErrorBadCommand,
                              Msg::ErrorComPort,   Msg::ErrorBaudRate,    Msg::ErrorConnection,
                              Msg::ErrorResolution, Msg::ErrorNoDirectory, Msg::ErrorDirectoryTooLong};
    return code < sizeof ids / sizeof ids[0] ? ids[code] : Msg::None;
}

void setError(uint16_t code) {
    if (settings.errorCode == 0) settings.errorCode = code;
}

void setBaud(const char* text) {
    int32_t hundreds = readDecimal(text) / 100;
    switch (hundreds) {
    case 3: case 12: case 24: case 48: case 96: case 192: case 384: case 576: case 1152:
        settings.baudHundreds = uint16_t(hundreds);
        break;
    default: setError(10);
    }
}

void setConnection(const char* text) {
    if (!connectionFromLetter((unsigned char)text[0], &settings.connection)) setError(11);
}

// -vW[,H[,C]]: the colour depth first, then the mode for it.
void setVideoMode(const char* text) {
    int32_t width = readDecimal(text), height = 0, colours = 0;
    if (const char* comma = std::strchr(text, ',')) {
        height = readDecimal(comma + 1);
        if (const char* second = std::strchr(comma + 1, ',')) colours = readDecimal(second + 1);
    }
    if (colours == 16) settings.fullColour = false;
    else if (colours == 256) settings.fullColour = true;
    else if (colours != 0) return setError(12);

    int mode = 0;  // index into the table below: 1024, 800, 640x480, 640x400
    if (width == 1024 && (height == 768 || height == 0)) mode = 1;
    else if (width == 800 && (height == 600 || height == 0)) mode = 2;
    else if (width == 640 && (height == 480 || height == 0)) mode = 3;
    else if (width == 640 && height == 400) mode = 4;
    static const uint16_t svga256[] = {0, 4, 3, 2, 1};
    static const uint16_t svga16[] = {0, 5, 4, 3, 0};
    if (settings.fullColour) {
        if (mode == 0) return setError(12);
        settings.svga256Mode = svga256[mode];
    } else {
        if (mode == 0 || svga16[mode] == 0) return setError(12);
        settings.svga16Mode = svga16[mode];
    }
}

void setResume(const char* rest) {
    settings.resume = true;
    settings.gifRecovery = rest[0] == 'g' || rest[0] == 'G';
}

// One option word; false when the word is no option.
bool parseOption(const char* word) {
    auto is = [word](const char* option) { return matchesOption(word, option) != 0; };
    if (is("-p")) setPortArgument(word + 2);
    else if (is("-b")) setBaud(word + 2);
    else if (is("-e")) settings.effectiveBaud = uint32_t(readDecimal(word + 2));
    else if (is("-hs")) settings.slowHandshake = true;
    else if (is("-fifo")) settings.fifoEnabled = false;
    else if (is("-c")) setConnection(word + 2);
    else if (is("-f")) {
        if (word[2] == 0) setError(13);
        else setDirectories(word + 2, 0);
    } else if (is("-w")) settings.viewDelay = uint16_t(readDecimal(word + 2));
    else if (is("-k")) settings.keepPartial = false;
    else if (is("-d")) settings.deleteReceived = true;
    else if (is("-l")) {
        if (word[2] == 0) {
            setError(3);
        } else {
            settings.dszLogPath = word + 2;
            settings.hasDszLog = true;
            settings.usageLogMode = false;
        }
    } else if (is("-qx")) readConfiguration(word + 3);
    else if (is("-m")) settings.greyScale = true;
    else if (is("-v")) setVideoMode(word + 2);
    else if (is("-r")) setResume(word + 2);
    else return false;
    return true;
}

struct CommandWord {
    const char* word;
    char direction;
    char protocol;
};
const CommandWord commandWords[] = {
    {"rz", 'R', 'Z'}, {"rb", 'R', 'B'}, {"rg", 'R', 'G'}, {"ry", 'R', 'Y'},
    {"rx", 'R', 'X'}, {"rc", 'R', 'X'}, {"ro", 'R', 'O'}, {"sz", 'S', 'Z'},
    {"sb", 'S', 'B'}, {"sg", 'S', 'G'}, {"sy", 'S', 'Y'}, {"sx", 'S', 'X'},
    {"so", 'S', 'O'}, {"qb", 'R', 'C'}, {"view", 'S', 'Z'},
};

// A command word at words[index]; it may take the next word too (rz -r,
// rb/sb -g), in which case index moves on. False when it is none.
bool parseCommand(int count, char** words, int& index) {
    const char* word = words[index];
    for (const CommandWord& command : commandWords) {
        if (!matchesOption(word, command.word)) continue;
        settings.direction = command.direction;
        settings.protocol = uint16_t(command.protocol);
        if (command.word[0] == 'v') settings.viewCommand = true;
        const char* next = index + 1 < count ? words[index + 1] : nullptr;
        if (next && command.protocol == 'Z' && command.direction == 'R' && matchesOption(next, "-r")) {
            setResume(next + 2);
            ++index;
        } else if (next && command.protocol == 'B' && matchesOption(next, "-g")) {
            settings.protocol = 'G';
            ++index;
        }
        return true;
    }
    return false;
}

void addName(const char* word) {
    if (settings.direction == 'S')
        fileQueue.add(word, 'S');
    else if (settings.protocol == 'X' || settings.protocol == 'O')
        fileQueue.add(word, 'R');
    // Other receive commands take their names from the sender.
}

}  // namespace

int matchesOption(const char* word, const char* option) {
    for (size_t i = 0; option[i]; ++i) {
        char w = word[i];
        if (w == 0) return 0;
        if (i == 0 && w == '/' && option[0] == '-') continue;
        if (std::tolower((unsigned char)w) != std::tolower((unsigned char)option[i])) return 0;
    }
    return 1;
}

uint16_t readHex(const char* text) {
    while (*text && !std::isxdigit((unsigned char)*text)) ++text;
    uint16_t value = 0;
    for (; std::isxdigit((unsigned char)*text); ++text) {
        char c = char(std::tolower((unsigned char)*text));
        value = uint16_t(value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10));
    }
    return value;
}

int32_t readDecimal(const char* text) {
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT32_MAX) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return int32_t(value);
}

void setPortArgument(const char* text) {
    if (const char* comma = std::strchr(text, ',')) {
        // A base address and an interrupt line name a port of its own: COM5.
        // Only the lines the two interrupt controllers have can be used.
        uint16_t base = readHex(std::string(text, comma).c_str());
        int32_t irq = readDecimal(comma + 1);
        if (base == 0 || irq < 0 || irq > 15) return setError(9);
        settings.port = 5;
        setPortEntry(4, base, irq);
        return;
    }
    // The whole number is checked, so -p102 is no COM2.
    uint16_t port = readHex(text);
    if (port < 1 || port > 8) return setError(9);
    settings.port = uint8_t(port);
}

namespace {

// A directory longer than a directory field holds (its separator counted)
// is refused with an error, before the line is opened: dropped, as one that
// does not exist is, the files would quietly land in the current directory.
bool directoryTooLong(const std::string& list) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string element = list.substr(start, end - start);
        start = end + 1;
        while (!element.empty() && element.back() == ' ') element.pop_back();
        if (element.empty()) continue;
        const char last = element.back();
        const size_t length = element.size() + (last == '\\' || last == '/' || last == ':' || last == ')' ? 0 : 1);
        if (length >= sizeof settings.receiveDirectories) return true;
    }
    return false;
}

}  // namespace

void setDirectories(const char* text, char which) {
    if (!text || !*text) return;
    if (directoryTooLong(text)) return setError(14);
    // Normalisation may append a separator to every element.
    std::string list(text);
    list.resize(std::max<size_t>(sizeof settings.receiveDirectories, 2 * list.size() + 3), '\0');
    normaliseDirectories(list.data());
    std::string result = list.c_str();
    // A list that does not fit the field cannot be used whole; like a
    // directory that does not exist it is dropped.
    if (result.size() >= sizeof settings.receiveDirectories) result.clear();
    if (which == 0 || which == 'R')
        std::memcpy(settings.receiveDirectories, result.c_str(), result.size() + 1);
    if (which == 0 || which == 'S')
        std::memcpy(settings.sendDirectories, result.c_str(), result.size() + 1);
}

void parseOptions(int count, char** words) {
    // An error found before the words (an invalid DSZPORT) is reported with
    // no words shown.
    if (settings.errorCode) {
        reportCommandError(count, words, 0);
        programExit(1);
    }
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        if (settings.direction != 0) addName(word);
        else if (!parseOption(word) && !parseCommand(count, words, i)) setError(8);
        if (settings.errorCode) {
            reportCommandError(count, words, i + 1);
            programExit(1);
        }
    }
}

void printUsage() {
    pc::consoleWrite(msg(Msg::Banner));
    for (Msg id = Msg::UsageLine; id <= Msg::UsageViewCommand; id = id + 1) pc::consoleWrite(msg(id));
    // The pager stops a 25-row screen before the examples scroll the
    // options away; without a terminal there is nobody to press ENTER.
    bool pager = pc::consoleIsInteractive() && pc::consoleRows() == 25;
    if (pager && *msg(Msg::PressEnter)) {
        pc::consoleWrite(msg(Msg::PressEnter));
        if ((pc::readKey() & 0xFF) == 3) return;  // Ctrl-C ends the usage here
        newLine();
    }
    for (Msg id = Msg::UsageExamples; id <= Msg::UsageEnd; id = id + 1) pc::consoleWrite(msg(id));
}

void printHelp() {
    pc::consoleWrite(msg(Msg::Banner));
    for (Msg id = Msg::UsageLine; id <= Msg::UsageEnd; id = id + 1) pc::consoleWrite(msg(id));
    pc::consoleWrite(kHelpTrailer);
}

void reportCommandError(int count, char** words, int shown) {
    Msg id = errorMessage(settings.errorCode);
    if (id == Msg::None) return;
    pc::consoleWrite(msg(Msg::ReportCommand));
    for (int i = 0; i < shown && i < count; ++i) {
        pc::consoleWrite(words[i]);
        pc::consoleWrite(" ");
    }
    newLine();
    pc::consoleWrite(msg(Msg::ReportError));
    pc::consoleWrite(msg(id));
    newLine();
    if (id == Msg::ErrorBadCommand) pc::consoleWrite(kHelpPointer);
}

void setExitHook(ExitHook hook) { exitHook = hook; }

void programExit(int code) {
    if (exitHook) exitHook(code);
    pc::shutdown();
    std::exit(code);
}

}  // namespace pixvane

// The terminal program's configuration file (-qx), and the normalisation of
// directory lists given on the command line or in DIRRX.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/options.h"
#include "common/settings.h"
#include "pc/pc.h"
#include "serial/comm.h"

namespace pixvane {

namespace {

constexpr size_t kDirectoryField = sizeof(TransferSettings::receiveDirectories);  // 80

// The character at `index` of the line, or the empty text when the line is
// shorter: a short line must not lead the reader past its end.
const char* at(const char* line, size_t index) {
    return std::strlen(line) >= index ? line + index : "";
}

long decimalAt(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return std::strtol(text, nullptr, 10);
}

bool saysOff(const char* line) { return std::strstr(line, "Off") != nullptr; }

// A directory text in double quotes from `index` on: up to the next quote,
// or to the end of the line (line end included) when there is none. A text
// that does not fit the field is passed over, so no half directory is used.
void takeDirectory(char (&field)[kDirectoryField], const char* line, size_t index) {
    const char* start = at(line, index);
    const char* quote = std::strchr(start, '"');
    size_t length = quote ? size_t(quote - start) : std::strlen(start);
    if (length >= kDirectoryField) return;
    std::memcpy(field, start, length);
    field[length] = 0;
}

constexpr size_t kLineBuffer = 1024;  // lines of up to 1023 characters

// A line longer than the buffer is passed over whole, the rest of it read
// and dropped: its tail read as a line of its own could be taken for a key.
bool lineFits(const char* line, std::FILE* f) {
    const size_t length = std::strlen(line);
    if (length + 1 < kLineBuffer || line[length - 1] == '\n') return true;
    int c = std::fgetc(f);
    if (c == EOF || c == '\n') return true;  // exactly full: the line ended there
    while (c != EOF && c != '\n') c = std::fgetc(f);
    return false;
}

void applyLine(const char* line) {
    if (matchesOption(line, "UsageLog")) {
        settings.usageLogEnabled = !saysOff(line);
    } else if (matchesOption(line, "DirUpload")) {
        takeDirectory(settings.sendDirectories, line, 11);
    } else if (matchesOption(line, "DirDownload")) {
        takeDirectory(settings.receiveDirectories, line, 13);
    } else if (matchesOption(line, "DirLog")) {
        takeDirectory(settings.logDirectory, line, 8);
    } else if (matchesOption(line, "Connection")) {
        // Only the known connection types: anything else would leave the
        // line without a driver.
        connectionFromLetter((unsigned char)*at(line, 11), &settings.connection);
    } else if (matchesOption(line, "RtsCts")) {
        settings.rtsCts = !saysOff(line);
    } else if (matchesOption(line, "Fifo16550")) {
        settings.fifoEnabled = !saysOff(line);
    } else if (matchesOption(line, "Port")) {
        long port = decimalAt(at(line, 5));
        if (port >= 1 && port <= 8) settings.port = uint8_t(port);
    } else if (matchesOption(line, "ZRecovery")) {
        settings.resume = settings.gifRecovery = !saysOff(line);
    } else if (matchesOption(line, "Com")) {
        // Fixed places: the port number, the base address, the interrupt
        // line. A line too short to hold them all, or values the port table
        // cannot take, change nothing.
        if (std::strlen(line) < 13) return;
        long n = decimalAt(at(line, 3));
        long irq = decimalAt(at(line, 12));
        if (n < 1 || n > 8 || irq < 0 || irq > 15) return;
        setPortEntry(int(n - 1), readHex(at(line, 5)), int(irq));
    }
}

}  // namespace

void readConfiguration(const char* path) {
    std::string name = path ? path : "";
    if (name.empty()) {
        const char* env = std::getenv("QXCFG");
        name = (env && *env) ? env : "QX.CFG";
    }
    // Only an ordinary file: a device such as /dev/zero never ends, and a
    // pipe may never open.
    if (!pc::dosIsPlainFile(name.c_str())) return;
    std::FILE* f = pc::dosOpen(name.c_str(), "rt");
    if (!f) return;
    char line[kLineBuffer];
    while (std::fgets(line, sizeof line, f)) {
        if (!lineFits(line, f)) continue;
        applyLine(line);
    }
    pc::dosClose(f);
    settings.usageLogMode = true;
}

int directoryExists(const char* directory) {
    std::string dir = directory ? directory : "";
    // A directory named without its separator still means that directory,
    // not a file beside it.
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
    std::string nul = dir + "nul";
    if (std::FILE* f = pc::dosOpen(nul.c_str(), "rb")) {
        pc::dosClose(f);
        return 1;
    }
    std::string probe = dir + "nul$$$$$.$$$";
    if (std::FILE* f = pc::dosOpen(probe.c_str(), "wb")) {
        pc::dosClose(f);
        pc::dosDelete(probe.c_str());
        return 1;
    }
    return 0;
}

namespace {

// A directory keeps the user's spelling: on a host that tells case apart,
// /x/dl and a sibling /x/DL are two directories, and the DOS layer finds the
// exact one first. Only a drive letter, which has no case, is upper-cased.
void upperDriveLetter(std::string& dir) {
    if (dir.size() >= 2 && dir[1] == ':') dir[0] = char(std::toupper((unsigned char)dir[0]));
}

// One directory: trailing blanks off, a separator at its end, and empty
// when it does not exist (diskette drives are never asked). Returns whether
// it is kept.
bool normaliseOne(std::string& dir) {
    while (!dir.empty() && dir.back() == ' ') dir.pop_back();
    const std::string given = dir;
    // '/' separates as well as a backslash in our DOS paths, so it ends one too.
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
    if (dir.size() >= kDirectoryField) {  // no room for it in a directory field
        dir.clear();
        return false;
    }
    upperDriveLetter(dir);
    if (dir.empty()) return false;
    bool diskette = dir.size() >= 2 && dir[1] == ':' && (dir[0] == 'A' || dir[0] == 'B');
    if (!diskette && !directoryExists(dir.c_str())) {
        // Dropped as before, but not in silence: otherwise files land in the
        // current directory and nobody knows why.
        pc::consolePrintf("Directory %s does not exist: it is not used\n", given.c_str());
        dir.clear();
        return false;
    }
    return true;
}

}  // namespace

int normaliseDirectories(char* text) {
    std::string in = text;
    std::string out;
    bool kept = false;
    if (in.find(';') == std::string::npos) {
        kept = normaliseOne(in);
        out = in;
    } else {
        size_t start = 0;
        while (start <= in.size()) {
            size_t end = in.find(';', start);
            if (end == std::string::npos) end = in.size();
            std::string element = in.substr(start, end - start);
            start = end + 1;
            if (element.find('(') != std::string::npos) {
                // A directory with name patterns: taken as written, the
                // patterns in upper case.
                upperDriveLetter(element);
                for (size_t i = element.find('('); i < element.size(); ++i)
                    element[i] = char(std::toupper((unsigned char)element[i]));
                kept = !element.empty();
            } else {
                kept = normaliseOne(element);
            }
            if (element.empty()) continue;
            size_t length = out.size() + (out.empty() ? 0 : 1) + element.size();
            if (length >= kDirectoryField) continue;  // the list would not fit
            if (!out.empty()) out += ';';
            out += element;
        }
    }
    std::memcpy(text, out.c_str(), out.size() + 1);
    return kept ? 1 : 0;
}

}  // namespace pixvane

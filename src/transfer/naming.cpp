// Where received files go and what they are called: receive directories
// chosen by name patterns, DOS 8.3 names, free names, and the rule that
// keeps or deletes what a receive step left.
#include "transfer/naming.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/settings.h"
#include "pc/pc.h"
#include "transfer/hub.h"
#include "transfer/log.h"

namespace pixvane {

namespace {

// The compiled pattern: an 8.3 name, '?' any character, ' ' an empty place.
char pattern[13] = "        .   ";

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper((unsigned char)c));
    return s;
}

std::string cutAtBlank(const char* text) {
    std::string s = text ? text : "";
    size_t blank = s.find(' ');
    return blank == std::string::npos ? s : s.substr(0, blank);
}

// The directory a list text stands for: up to its first "(", then its first ";".
std::string directoryOf(std::string text) {
    text = text.substr(0, text.find('('));
    return text.substr(0, text.find(';'));
}

}  // namespace

void compilePattern(const char* text) {
    std::memcpy(pattern, "        .   ", 13);
    int pos = 0;
    for (const char* p = text ? text : ""; *p && pos <= 11; ++p) {
        if (*p == '.') {
            pos = 9;
        } else if (*p == '*') {
            if (pos <= 8) {
                for (; pos <= 7; ++pos) pattern[pos] = '?';
                pos = 8;
            } else {
                for (; pos <= 11; ++pos) pattern[pos] = '?';
                break;
            }
        } else {
            pattern[pos++] = char(std::toupper((unsigned char)*p));
        }
    }
}

int patternMatches(const char* name) {
    const char* s = name ? name : "";
    int t = 0;
    while (t < 12) {
        char c = *s;
        if (c == 0) {
            for (; t < 12; ++t)
                if (pattern[t] != '?' && pattern[t] != ' ' && pattern[t] != '.') return 0;
            return 1;
        }
        if (c == '.') {
            for (; t <= 7; ++t)
                if (pattern[t] != '?' && pattern[t] != ' ') return 0;
            t = 9;
            ++s;
            continue;
        }
        if (pattern[t] != '?' && pattern[t] != std::toupper((unsigned char)c)) return 0;
        ++t;
        ++s;
    }
    return 1;
}

const char* receiveDirectoryFor(const char* name, const char* extension) {
    static std::string answer;
    std::string list = settings.receiveDirectories;
    std::string n = name ? name : "", e = extension ? extension : "";
    if (n.empty() || n + e == "*.*") {
        answer = directoryOf(list);
        return answer.c_str();
    }
    std::string probe = upper(cutAtBlank(name) + cutAtBlank(extension));
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string element = list.substr(start, end - start);
        size_t open = element.find('(');
        if (open != std::string::npos) {
            size_t close = element.find(')', open);
            std::string patterns = element.substr(open + 1, close == std::string::npos
                                                                ? std::string::npos
                                                                : close - open - 1);
            size_t p = 0;
            while (p <= patterns.size()) {
                size_t comma = patterns.find(',', p);
                if (comma == std::string::npos) comma = patterns.size();
                std::string one = patterns.substr(p, comma - p);
                p = comma + 1;
                if (one.empty()) continue;
                compilePattern(one.c_str());
                if (patternMatches(probe.c_str())) {
                    answer = directoryOf(list.substr(start));
                    return answer.c_str();
                }
            }
        }
        start = end + 1;
    }
    answer = directoryOf(list);
    return answer.c_str();
}

namespace {

// The names uniqueName tries for a path, in order: the path itself (0), then
// 100 variants. One place at a time, the last digit kept when moving on: the
// extension's third, second and first character, then the name's eighth
// down to its second.
constexpr int kNameVariants = 101;

std::string nameVariant(const std::string& path, int variant) {
    if (variant == 0) return path;
    size_t slash = path.find_last_of("\\/:");
    std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string file = path.substr(directory.size());
    if (settings.longNames) return directory + longNameVariant(file, variant);
    size_t dot = file.find_last_of('.');
    std::string name = dot == std::string::npos ? file : file.substr(0, dot);
    std::string ext = dot == std::string::npos ? "." : file.substr(dot);
    while (ext.size() < 4) ext += '$';
    const int place = (variant - 1) / 10, digit = (variant - 1) % 10;
    // Places already passed hold their last digit, 9.
    for (int p = 0; p <= place; ++p) {
        if (p == 3)
            while (name.size() < 8) name += '$';
        char* slot = p < 3 ? &ext[size_t(3 - p)] : &name[size_t(7 - (p - 3))];
        *slot = char('0' + (p == place ? digit : 9));
    }
    return directory + name + ext;
}

}  // namespace

std::string uniqueName(const char* pathText) {
    const std::string path = pathText ? pathText : "";
    for (int variant = 0; variant < kNameVariants; ++variant) {
        std::string candidate = nameVariant(path, variant);
        if (!pc::dosExists(candidate.c_str()) && !pc::dosDirectoryExists(candidate.c_str()))
            return candidate;
    }
    // No fixed fallback name: a file already there under it would be
    // overwritten, and every later one after it.
    return "";
}

std::FILE* createReceivedFile(std::string& path) {
    const std::string wanted = path;
    // The log is opened by name after each file: a received file under
    // that name (in any case, as the DOS layer finds it) would take the log
    // records, or the log the file's data.
    const std::string log = logFilePath();
    const std::string logHost = log.empty() ? "" : pc::hostPath(log.c_str());
    for (int variant = 0; variant < kNameVariants; ++variant) {
        std::string candidate = nameVariant(wanted, variant);
        if (!logHost.empty() && strcasecmp(pc::hostPath(candidate.c_str()).c_str(), logHost.c_str()) == 0)
            continue;
        // Exclusive creation decides, not a look beforehand: a name taken
        // between the look and the open, or held by a link, is passed over.
        if (std::FILE* f = pc::dosCreateNew(candidate.c_str())) {
            path = candidate;
            return f;
        }
        if (errno != EEXIST) return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

void disposeReceivedFile(int result) {
    // Only a file this step received: not a viewed one, nor one B+ sent.
    if (settings.viewCommand || hub.currentDirection != 'R' || !hub.currentPath[0] || hub.currentFile.empty() ||
        hub.currentFileGone)
        return;
    bool failed = result == kResultFailed || result == kResultSkipped;
    if (settings.deleteReceived || (failed && !settings.keepPartial)) pc::dosDelete(hub.currentFile.c_str());
}

}  // namespace pixvane

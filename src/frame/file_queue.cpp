// The names after the command word: list files, wildcards and the send
// directories turned into the paths of the FileQueue.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/options.h"
#include "common/settings.h"
#include "pc/pc.h"
#include "transfer/naming.h"

namespace pixvane {

namespace {

// List files naming list files: deep enough for any real use, and a list
// that names itself ends with an error instead of running out of stack.
constexpr int kMaxListDepth = 16;
int listDepth = 0;

// Drive and directory of the last name given with one; a later name without
// a directory is looked for there. It lives for the run: a queue that is
// still empty (a new run, or a test's fresh queue) starts without one.
std::string carriedDirectory;

// A DOS name split the way the library does it: drive ("C:"), directory
// (up to its last separator), name, and extension from the last dot.
struct SplitName {
    std::string drive, directory, name, extension;
};

SplitName split(const std::string& word) {
    SplitName s;
    size_t i = 0;
    if (word.size() >= 2 && word[1] == ':') {
        s.drive = word.substr(0, 2);
        i = 2;
    }
    size_t slash = word.find_last_of("\\/");
    if (slash != std::string::npos && slash >= i) {
        s.directory = word.substr(i, slash + 1 - i);
        i = slash + 1;
    }
    std::string file = word.substr(i);
    size_t dot = file.find_last_of('.');
    if (dot == std::string::npos) {
        s.name = file;
    } else {
        s.name = file.substr(0, dot);
        s.extension = file.substr(dot);
    }
    return s;
}

std::string cutAtBlank(const char* text) {
    std::string s = text ? text : "";
    size_t blank = s.find(' ');
    return blank == std::string::npos ? s : s.substr(0, blank);
}

bool anyFileMatches(const std::string& pattern) {
    pc::FindData d;
    int r = pc::dosFindFirst(pattern.c_str(), d, 0);
    pc::dosFindClose(d);
    return r == 0;
}

uint32_t fileSize(const std::string& dosPath) {
    const long long size = pc::dosFileSize(dosPath.c_str());
    if (size < 0) return 0;
    return size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(size);
}

void setError(uint16_t code) {
    if (!settings.errorCode) settings.errorCode = code;
}

}  // namespace

void FileQueue::clear() {
    for (std::string& n : names) n.clear();
    names.resize(kFileQueueSize);
    count = 0;
    batchTotal = 0;
    carriedDirectory.clear();
}

void FileQueue::add(const char* wordText, char direction) {
    std::string word = wordText ? wordText : "";
    if (count == 0 && listDepth == 0) carriedDirectory.clear();
    direction = char(std::toupper((unsigned char)direction));

    auto append = [this](const std::string& path, uint32_t size) {
        // The queue grows past its DOS size rather than lose a name.
        if (count >= int(names.size())) names.resize(size_t(count) + 1);
        names[size_t(count++)] = path;
        uint64_t total = uint64_t(batchTotal) + size;
        batchTotal = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
    };

    // 1. A list file: its blank-separated words, each added in turn.
    if (!word.empty() && word[0] == '@') {
        if (direction == 'R') return setError(7);
        if (listDepth >= kMaxListDepth) return setError(5);
        std::FILE* f = pc::dosOpen(word.c_str() + 1, "rt");
        if (!f) return setError(5);
        ++listDepth;
        std::string item;
        for (int c = 0; c != EOF && !settings.errorCode;) {
            c = std::fgetc(f);
            if (c == EOF || std::isspace(c)) {
                if (!item.empty()) add(item.c_str(), direction);
                item.clear();
            } else {
                item += char(c);
            }
        }
        --listDepth;
        pc::dosClose(f);
        return;
    }

    // 2. A name with a drive or directory sets the carried directory.
    SplitName s = split(word);
    bool withPath = !s.drive.empty() || !s.directory.empty();
    if (withPath) carriedDirectory = s.drive + s.directory;
    std::string file = s.name + s.extension;

    auto prefixFor = [&](bool receiving) -> std::string {
        if (!carriedDirectory.empty()) return carriedDirectory;
        return receiving ? receiveDirectoryFor(s.name.c_str(), s.extension.c_str())
                         : findSendDirectory(s.name.c_str(), s.extension.c_str());
    };

    // 3. Wildcards.
    if (word.find_first_of("*?") != std::string::npos) {
        if (direction == 'R') return setError(6);
        if (withPath && !anyFileMatches(word)) return setError(5);
        std::string prefix = prefixFor(false);
        pc::FindData d;
        int r = pc::dosFindFirst((prefix + file).c_str(), d, 0);
        if (r != 0) {
            pc::dosFindClose(d);
            return setError(5);
        }
        for (; r == 0; r = pc::dosFindNext(d))
            if (!(d.attrib & 0x10)) append(prefix + d.name, d.size);
        pc::dosFindClose(d);
        return;
    }

    // 4. A plain name to send.
    if (direction == 'S') {
        if (pc::dosExists(word.c_str())) return append(word, fileSize(word));
        if (withPath) return setError(5);
        std::string path = prefixFor(false) + file;
        if (!pc::dosExists(path.c_str())) return setError(5);
        return append(path, fileSize(path));
    }

    // 5. The name under which the one Xmodem file is stored.
    if (withPath) return append(word, 0);
    append(prefixFor(true) + file, 0);
}

const char* findSendDirectory(const char* name, const char* extension) {
    static std::string answer;
    std::string list = settings.sendDirectories;
    std::string n = name ? name : "", e = extension ? extension : "";
    if (n.empty() || n + e == "*.*") {
        answer = list.substr(0, list.find(';'));
        return answer.c_str();
    }
    std::string probe = cutAtBlank(name) + cutAtBlank(extension);
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        if (anyFileMatches(dir + probe)) {
            answer = dir;
            return answer.c_str();
        }
    }
    answer.clear();
    return answer.c_str();
}

}  // namespace pixvane

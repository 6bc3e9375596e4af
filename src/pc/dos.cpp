// DOS file services over the host file system: DOS paths resolved without
// regard to case, drive letters mapped by PIXVANE_DRIVES, text-mode line
// ends, the NUL device, DOS stamps and find-first/find-next. Files are opened
// through a descriptor of their directory; what is done to an open file
// (its stamp, a cut, whether it still has its name) goes through its
// descriptor, never through its name again.
#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace pc {
namespace {

constexpr const char* kNullDevice = "/dev/null";

struct Drive {
    char letter;
    std::string root;  // host directory, no trailing '/' except for "/"
};

// PIXVANE_DRIVES is read on every call so a test (or a caller) that changes
// it is seen at once; the list is tiny.
std::vector<Drive> drives() {
    const char* env = std::getenv("PIXVANE_DRIVES");
    std::string spec = (env && *env) ? env : "C=/";
    std::vector<Drive> out;
    size_t start = 0;
    while (start <= spec.size()) {
        size_t end = spec.find(',', start);
        if (end == std::string::npos) end = spec.size();
        std::string item = spec.substr(start, end - start);
        start = end + 1;
        if (item.size() < 3 || item[1] != '=' || !std::isalpha((unsigned char)item[0])) continue;
        std::string root = item.substr(2);
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        if (root.empty()) continue;
        out.push_back({char(std::toupper((unsigned char)item[0])), root});
    }
    return out;
}

bool driveRoot(char letter, std::string& root) {
    letter = char(std::toupper((unsigned char)letter));
    for (const Drive& d : drives())
        if (d.letter == letter) {
            root = d.root;
            return true;
        }
    return false;
}

std::string hostCwd() {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return "/";
    return buf;
}

// `path` lies at or below `root` (component boundary).
bool under(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool isDirectory(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The entry of `dir` that `name` names: the exact spelling first, then the
// first (in byte order, so repeatable) that differs only in case.
bool findEntry(const std::string& dir, const std::string& name, std::string& found) {
    struct stat st;
    std::string exact = join(dir, name);
    if (lstat(exact.c_str(), &st) == 0) {
        found = name;
        return true;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (sameIgnoringCase(n, name) && (!any || n < found)) {
            found = n;
            any = true;
        }
    }
    closedir(d);
    return any;
}

struct Resolved {
    std::string host;  // "" when the drive is unknown
    bool nulDevice = false;
};

Resolved resolve(const char* dosPath) {
    Resolved r;
    std::string p = dosPath ? dosPath : "";
    std::replace(p.begin(), p.end(), '\\', '/');
    size_t i = 0;
    std::string start, clamp;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha((unsigned char)p[0])) {
        std::string root;
        if (!driveRoot(p[0], root)) return r;
        i = 2;
        clamp = root;
        if (i < p.size() && p[i] == '/') {
            start = root;
        } else {
            // "C:NAME": relative to the current directory when it is on that drive.
            std::string cwd = hostCwd();
            start = under(cwd, root) ? cwd : root;
        }
    } else {
        clamp = "/";
        start = (!p.empty() && p[0] == '/') ? "/" : hostCwd();
    }

    std::vector<std::string> parts;
    for (size_t j = i; j <= p.size();) {
        size_t end = p.find('/', j);
        if (end == std::string::npos) end = p.size();
        if (end > j) parts.push_back(p.substr(j, end - j));
        j = end + 1;
    }
    bool trailingSeparator = !p.empty() && p.back() == '/' && p.size() > i;

    // Each step remembers whether it still names something that exists, so
    // ".." can step back and the lookup stops at the first missing part.
    struct Step { std::string path; bool exists; };
    std::vector<Step> steps{{start, isDirectory(start)}};
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string c = parts[k];
        bool last = k + 1 == parts.size();
        if (c == ".") continue;
        if (c == "..") {
            if (steps.size() > 1) {
                steps.pop_back();
            } else if (steps.back().path != clamp && under(steps.back().path, clamp)) {
                // Above the starting directory, but still inside the drive.
                std::string up = steps.back().path;
                size_t slash = up.find_last_of('/');
                up = slash == 0 ? "/" : up.substr(0, slash);
                if (!under(up, clamp)) up = clamp;
                steps.back() = {up, isDirectory(up)};
            }
            continue;
        }
        // DOS ignores a trailing dot: "README." is README.
        while (c.size() > 1 && c.back() == '.' && c.find_first_not_of('.') != std::string::npos)
            c.pop_back();
        const Step& cur = steps.back();
        if (last && sameIgnoringCase(c, "NUL") && cur.exists && isDirectory(cur.path)) {
            r.host = kNullDevice;
            r.nulDevice = true;
            return r;
        }
        std::string found;
        if (cur.exists && findEntry(cur.path, c, found)) {
            steps.push_back({join(cur.path, found), true});
        } else {
            steps.push_back({join(cur.path, c), false});
        }
    }
    r.host = steps.back().path;
    if (trailingSeparator && r.host != "/") r.host += '/';
    return r;
}

// ---------------------------------------------------------------- streams
// Every DOS file is a cookie stream over a descriptor, so that each read and
// write marks the PC busy and text mode can translate line ends.
struct Cookie {
    int fd = -1;
    // A stream that writes keeps its directory and its name there, so that
    // its close can ask whether the file is still where it was made.
    int dirFd = -1;
    std::string entry;
    bool text = false;
    FILE* file = nullptr;
    // reading: raw bytes read ahead; in text mode also a CR waiting for its
    // LF, and the Ctrl-Z end mark
    std::vector<unsigned char> raw;
    size_t rawPos = 0, rawLen = 0;
    // Where the descriptor is, as binary reads and seeks left it; -1 when
    // unknown (after text reads and writes), then asked of the system.
    off_t fdPos = -1;
    bool pendingCr = false;
    bool textEof = false;
    char streamBuffer[256];  // the C library's buffer of a read-only stream
};

// Never destroyed: a file still open when the program exits stays reachable
// and is closed by nobody, as on DOS.
std::map<FILE*, Cookie*>& openFiles() {
    static auto* files = new std::map<FILE*, Cookie*>;
    return *files;
}

ssize_t readRaw(int fd, void* buf, size_t size) {
    ssize_t n;
    do n = ::read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    return n;
}

bool writeAll(int fd, const char* buf, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, buf, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buf += n;
        size -= size_t(n);
    }
    return true;
}

// Drops text-mode read-ahead, putting the descriptor back where the reader is.
void dropReadAhead(Cookie* c) {
    off_t ahead = off_t(c->rawLen - c->rawPos) + (c->pendingCr ? 1 : 0);
    if (ahead > 0) lseek(c->fd, -ahead, SEEK_CUR);
    c->fdPos = -1;
    c->rawPos = c->rawLen = 0;
    c->pendingCr = false;
    c->textEof = false;
}

ssize_t textRead(Cookie* c, char* out, size_t size) {
    c->fdPos = -1;
    if (c->raw.empty()) c->raw.resize(4096);
    size_t n = 0;
    while (n < size && !c->textEof) {
        if (c->rawPos == c->rawLen) {
            if (n > 0) break;
            ssize_t r = readRaw(c->fd, c->raw.data(), c->raw.size());
            if (r < 0) return -1;
            if (r == 0) {
                if (c->pendingCr) {
                    out[n++] = '\r';
                    c->pendingCr = false;
                }
                break;
            }
            c->rawPos = 0;
            c->rawLen = size_t(r);
        }
        unsigned char b = c->raw[c->rawPos++];
        if (b == 0x1A) {  // Ctrl-Z ends a text file
            c->textEof = true;
            if (c->pendingCr) {
                out[n++] = '\r';
                c->pendingCr = false;
            }
            break;
        }
        if (c->pendingCr) {
            c->pendingCr = false;
            if (b == '\n') {
                out[n++] = '\n';
                continue;
            }
            out[n++] = '\r';
            if (n == size) {
                c->rawPos--;
                break;
            }
        }
        if (b == '\r') {
            c->pendingCr = true;
            continue;
        }
        out[n++] = char(b);
    }
    return ssize_t(n);
}

// Binary reads go through a read-ahead of our own, so that a byte-at-a-time
// reader of an unbuffered stream costs no system call per byte.
// A binary stream reads ahead this much: the viewer's 256-byte pieces still
// reach the cookie one by one (each is activity), but the disk is read in
// far fewer calls.
constexpr size_t binaryReadAhead = 16384;

ssize_t binaryRead(Cookie* c, char* out, size_t size) {
    if (c->rawPos == c->rawLen) {
        const bool direct = size >= binaryReadAhead;
        if (!direct && c->raw.empty()) c->raw.resize(binaryReadAhead);
        ssize_t r = direct ? readRaw(c->fd, out, size) : readRaw(c->fd, c->raw.data(), c->raw.size());
        if (r < 0) c->fdPos = -1;
        if (r <= 0) return r;
        if (c->fdPos >= 0) c->fdPos += r;
        if (direct) return r;
        c->rawPos = 0;
        c->rawLen = size_t(r);
    }
    size_t n = std::min(size, c->rawLen - c->rawPos);
    std::memcpy(out, c->raw.data() + c->rawPos, n);
    c->rawPos += n;
    return ssize_t(n);
}

ssize_t cookieRead(void* cookie, char* buf, size_t size) {
    Cookie* c = static_cast<Cookie*>(cookie);
    ssize_t n = c->text ? textRead(c, buf, size) : binaryRead(c, buf, size);
    if (n > 0) noteActivity();
    return n;
}

ssize_t cookieWrite(void* cookie, const char* buf, size_t size) {
    Cookie* c = static_cast<Cookie*>(cookie);
    dropReadAhead(c);
    bool ok;
    if (c->text) {
        std::string out;
        out.reserve(size + size / 8);
        for (size_t i = 0; i < size; ++i) {
            if (buf[i] == '\n') out += '\r';
            out += buf[i];
        }
        ok = writeAll(c->fd, out.data(), out.size());
    } else {
        ok = writeAll(c->fd, buf, size);
    }
    noteActivity();
    return ok ? ssize_t(size) : -1;
}

int cookieSeek(void* cookie, off64_t* offset, int whence) {
    Cookie* c = static_cast<Cookie*>(cookie);
    // Asking where a binary reader is (ftell) keeps what was read ahead.
    if (whence == SEEK_CUR && *offset == 0 && !c->text) {
        if (c->fdPos < 0) c->fdPos = lseek(c->fd, 0, SEEK_CUR);
        if (c->fdPos < 0) return -1;
        *offset = c->fdPos - off_t(c->rawLen - c->rawPos);
        return 0;
    }
    dropReadAhead(c);
    off_t r = lseek(c->fd, off_t(*offset), whence);
    if (r < 0) return -1;
    c->fdPos = r;
    *offset = r;
    return 0;
}

int cookieClose(void* cookie) {
    Cookie* c = static_cast<Cookie*>(cookie);
    int r = ::close(c->fd);
    if (c->dirFd >= 0) ::close(c->dirFd);
    openFiles().erase(c->file);
    delete c;
    noteActivity();
    return r;
}

// ---------------------------------------------------------------- find
struct FoundEntry {
    std::string name;
    uint8_t attrib;
    DosStamp stamp;
    uint32_t size;
};

// One part (name or extension) of an 8.3 pattern: '*' fills the rest of the
// part, '?' is any one character or, past the end of the name, nothing.
bool matchPart(const std::string& pat, const std::string& s) {
    size_t j = 0;
    for (char p : pat) {
        if (p == '*') return true;
        if (j >= s.size()) {
            if (p == '?') continue;
            return false;
        }
        if (p != '?' && std::toupper((unsigned char)p) != std::toupper((unsigned char)s[j])) return false;
        ++j;
    }
    return j == s.size();
}

void splitAtLastDot(const std::string& s, std::string& base, std::string& ext) {
    size_t dot = s.find_last_of('.');
    if (dot == std::string::npos) {
        base = s;
        ext.clear();
    } else {
        base = s.substr(0, dot);
        ext = s.substr(dot + 1);
    }
}

bool wildcardMatches(const std::string& pattern, const std::string& name) {
    std::string pb, pe, nb, ne;
    splitAtLastDot(pattern, pb, pe);
    splitAtLastDot(name, nb, ne);
    return matchPart(pb, nb) && matchPart(pe, ne);
}

}  // namespace

// ---------------------------------------------------------------- paths
std::string hostPath(const char* dosPath) { return resolve(dosPath).host; }

namespace {

// The directory and the last component of a host path; false for a path
// that ends in a separator (a directory).
bool splitHost(const std::string& host, std::string& dir, std::string& entry) {
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == host.size()) return false;
    dir = slash == 0 ? "/" : host.substr(0, slash);
    entry = host.substr(slash + 1);
    return true;
}

// Opens the resolved path as a stream. The file is opened through a
// descriptor of its directory. `plainOnly`: only an ordinary file is taken
// (the NUL device aside); the open does not block, so a FIFO cannot hold
// the program, and the descriptor's own status decides, not a look at the
// name before. `stdioMode` is the mode without our own letters.
std::FILE* openStream(const Resolved& r, int flags, const std::string& stdioMode, bool text, bool plainOnly) {
    const bool guarded = plainOnly && !r.nulDevice;
    std::string dir, entry;
    int dirFd = -1;
    if (!r.nulDevice && splitHost(r.host, dir, entry)) {
        dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return nullptr;
    }
    const int openFlags = flags | O_CLOEXEC | (guarded ? O_NONBLOCK : 0);
    const int fd = dirFd >= 0 ? ::openat(dirFd, entry.c_str(), openFlags, 0666) : ::open(r.host.c_str(), openFlags, 0666);
    if (fd < 0) {
        const int error = errno;
        if (dirFd >= 0) ::close(dirFd);
        errno = error;
        return nullptr;
    }
    struct stat st;
    // DOS opens no directories; a name from the line or the user that is a
    // FIFO, a device or a socket is no file to read either.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (guarded && !S_ISREG(st.st_mode))) {
        ::close(fd);
        if (dirFd >= 0) ::close(dirFd);
        errno = EACCES;
        return nullptr;
    }
    if (guarded) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((flags & O_ACCMODE) == O_RDONLY && dirFd >= 0) {
        ::close(dirFd);
        dirFd = -1;
    }
    Cookie* c = new Cookie;
    c->fd = fd;
    c->dirFd = dirFd;
    c->entry = entry;
    c->text = text;
    cookie_io_functions_t io{cookieRead, cookieWrite, cookieSeek, cookieClose};
    FILE* f = fopencookie(c, stdioMode.c_str(), io);
    if (!f) {
        ::close(fd);
        if (dirFd >= 0) ::close(dirFd);
        delete c;
        return nullptr;
    }
    c->file = f;
    openFiles()[f] = c;
    // Read-only streams get a buffer of one viewer piece: every 256 bytes the
    // program reads reach the cookie and count as activity (the viewer feeds
    // from disk 256 bytes at a time), yet a read is never split into single
    // bytes as the C library does for unbuffered streams.
    if ((flags & O_ACCMODE) == O_RDONLY) setvbuf(f, c->streamBuffer, _IOFBF, sizeof c->streamBuffer);
    noteActivity();
    return f;
}

Cookie* cookieOf(std::FILE* f) {
    auto it = f ? openFiles().find(f) : openFiles().end();
    return it == openFiles().end() ? nullptr : it->second;
}

}  // namespace

std::FILE* dosOpen(const char* dosPath, const char* mode) {
    if (!dosPath || !mode || !*mode) {
        errno = EINVAL;
        return nullptr;
    }
    Resolved r = resolve(dosPath);
    if (r.host.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    bool plus = std::strchr(mode, '+') != nullptr;
    int flags;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    if (std::strchr(mode, 'x')) flags |= O_EXCL | O_NOFOLLOW;
    if (std::strchr(mode, 'n')) flags |= O_NOFOLLOW;
    std::string m;
    for (const char* q = mode; *q; ++q)
        if (*q != 't' && *q != 'x' && *q != 'n' && *q != 'p') m += *q;
    // Every file read by name is one the user or the peer named; "p" asks
    // the same of any other mode.
    const bool plainOnly = flags == O_RDONLY || std::strchr(mode, 'p') != nullptr;
    return openStream(r, flags, m, std::strchr(mode, 't') != nullptr, plainOnly);
}

std::FILE* dosCreateNew(const char* dosPath) {
    // NUL "exists" in every directory: nothing new can take its name.
    if (dosPath && resolve(dosPath).nulDevice) {
        errno = EEXIST;
        return nullptr;
    }
    return dosOpen(dosPath, "wbx");
}

std::FILE* dosAppendExisting(const char* dosPath) {
    const Resolved r = resolve(dosPath ? dosPath : "");
    if (r.host.empty() || r.nulDevice) {
        errno = ENOENT;
        return nullptr;
    }
    // Nothing is created, no link followed, and the open cannot block on a
    // FIFO: what the descriptor is decides.
    std::FILE* f = openStream(r, O_WRONLY | O_APPEND | O_NOFOLLOW, "ab", false, true);
    if (!f && errno != ENOENT) errno = EACCES;
    return f;
}

int dosClose(std::FILE* f) {
    if (!f) return EOF;
    return std::fclose(f);
}

bool dosExists(const char* dosPath) {
    Resolved r = resolve(dosPath);
    if (r.host.empty()) return false;
    if (r.nulDevice) return true;
    struct stat st;
    return stat(r.host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool dosDirectoryExists(const char* dosPath) {
    Resolved r = resolve(dosPath);
    return !r.host.empty() && !r.nulDevice && isDirectory(r.host);
}

long long dosFileSize(const char* dosPath) {
    const Resolved r = resolve(dosPath ? dosPath : "");
    struct stat st;
    if (r.host.empty() || r.nulDevice || stat(r.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return (long long)st.st_size;
}

int dosTruncate(std::FILE* f, long length) {
    Cookie* c = cookieOf(f);
    if (!c || std::fflush(f) != 0) {
        errno = EBADF;
        return -1;
    }
    noteActivity();
    return ::ftruncate(c->fd, off_t(length)) == 0 ? 0 : -1;
}

bool dosStillNamed(std::FILE* f) {
    Cookie* c = cookieOf(f);
    if (!c) return false;
    if (c->dirFd < 0) return true;
    struct stat mine, named;
    return fstat(c->fd, &mine) == 0 && mine.st_nlink > 0 &&
           fstatat(c->dirFd, c->entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == mine.st_dev &&
           named.st_ino == mine.st_ino;
}

bool dosIsPlainFile(const char* dosPath) {
    Resolved r = resolve(dosPath);
    struct stat st;
    return !r.host.empty() && !r.nulDevice && stat(r.host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int dosDelete(const char* dosPath) {
    Resolved r = resolve(dosPath);
    struct stat st;
    // Only plain files (or links to them) go: never a directory, never a device.
    if (r.host.empty() || r.nulDevice || lstat(r.host.c_str(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
        errno = r.host.empty() ? ENOENT : EACCES;
        return -1;
    }
    noteActivity();
    return ::unlink(r.host.c_str()) == 0 ? 0 : -1;
}

int dosRename(const char* from, const char* to) {
    Resolved a = resolve(from), b = resolve(to);
    struct stat st;
    if (a.host.empty() || b.host.empty() || a.nulDevice || b.nulDevice ||
        lstat(a.host.c_str(), &st) != 0) {
        errno = ENOENT;
        return -1;
    }
    if (lstat(b.host.c_str(), &st) == 0) {  // DOS never replaces a file by renaming
        errno = EEXIST;
        return -1;
    }
    noteActivity();
    return ::rename(a.host.c_str(), b.host.c_str()) == 0 ? 0 : -1;
}

long dosFileLength(std::FILE* f) {
    if (!f) return -1;
    const Cookie* c = cookieOf(f);
    const int fd = c ? c->fd : fileno(f);
    if (fd < 0) return -1;
    if (__fwriting(f)) std::fflush(f);
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return long(st.st_size);
}

std::string dosRealPath(std::FILE* f) {
    const Cookie* c = cookieOf(f);
    if (!c) return "";
    // The kernel's name for the descriptor: the file that is open, wherever
    // the links on the way to it pointed.
    const std::string link = "/proc/self/fd/" + std::to_string(c->fd);
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return "";
    return std::string(target, size_t(n));
}

std::string dosRealDirectory(const char* dosPath) {
    const Resolved r = resolve(dosPath ? dosPath : "");
    if (r.host.empty() || r.nulDevice) return "";
    char* real = ::realpath(r.host.c_str(), nullptr);
    if (!real) return "";
    std::string out = real;
    std::free(real);
    return isDirectory(out) ? out : "";
}

// ---------------------------------------------------------------- stamps
DosStamp dosStampFromUnix(long long seconds) {
    time_t t = time_t(seconds);
    struct tm tm;
    DosStamp s;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        s.date = (1 << 5) | 1;  // 1980-01-01, the earliest a DOS stamp holds
        return s;
    }
    if (tm.tm_year > 80 + 127) {
        s.date = uint16_t((127 << 9) | (12 << 5) | 31);
        s.time = uint16_t((23 << 11) | (59 << 5) | 29);
        return s;
    }
    s.date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    s.time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return s;
}

long long unixFromDosStamp(DosStamp stamp) {
    struct tm tm{};
    tm.tm_year = 80 + (stamp.date >> 9);
    tm.tm_mon = std::max(1, (stamp.date >> 5) & 15) - 1;
    tm.tm_mday = std::max(1, stamp.date & 31);
    tm.tm_hour = stamp.time >> 11;
    tm.tm_min = (stamp.time >> 5) & 63;
    tm.tm_sec = (stamp.time & 31) * 2;
    tm.tm_isdst = -1;
    return (long long)mktime(&tm);
}

bool dosGetStamp(const char* dosPath, DosStamp& stamp) {
    Resolved r = resolve(dosPath);
    struct stat st;
    if (r.host.empty() || r.nulDevice || stat(r.host.c_str(), &st) != 0) return false;
    stamp = dosStampFromUnix(st.st_mtime);
    return true;
}

bool dosGetStamp(std::FILE* f, DosStamp& stamp) {
    const Cookie* c = cookieOf(f);
    struct stat st;
    if (!c || fstat(c->fd, &st) != 0) return false;
    stamp = dosStampFromUnix(st.st_mtime);
    return true;
}

bool dosSetStamp(std::FILE* f, DosStamp stamp) {
    Cookie* c = cookieOf(f);
    // Written data still in the buffer would move the time on again.
    if (!c || std::fflush(f) != 0) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(unixFromDosStamp(stamp));
    times[1].tv_nsec = 0;
    noteActivity();
    return futimens(c->fd, times) == 0;
}

// ---------------------------------------------------------------- find
int dosFindFirst(const char* dosPattern, FindData& data, uint8_t attributes) {
    dosFindClose(data);
    std::string p = dosPattern ? dosPattern : "";
    size_t cut = p.find_last_of("\\/");
    if (cut == std::string::npos && p.size() >= 2 && p[1] == ':') cut = 1;
    std::string dir = cut == std::string::npos ? "" : p.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? p : p.substr(cut + 1);
    data.pattern = pattern;
    data.wanted = attributes;
    data.next = 0;
    if (pattern.empty()) return 18;
    Resolved r = resolve(dir.c_str());
    data.dirHost = r.host;
    if (r.host.empty() || r.nulDevice) return 3;
    DIR* d = opendir(r.host.c_str());
    if (!d) return 3;
    auto* found = new std::vector<FoundEntry>;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;  // ".", ".." and hidden files
        if (!wildcardMatches(pattern, name)) continue;
        struct stat st;
        std::string full = join(r.host, name);
        if (stat(full.c_str(), &st) != 0) continue;
        uint8_t attrib;
        if (S_ISDIR(st.st_mode)) {
            if (!(attributes & 0x10)) continue;
            attrib = 0x10;
        } else if (S_ISREG(st.st_mode)) {
            attrib = 0x20;
            if (access(full.c_str(), W_OK) != 0) attrib |= 0x01;
        } else {
            continue;  // devices, sockets and pipes are no DOS files
        }
        uint32_t size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(st.st_size);
        found->push_back({name, attrib, dosStampFromUnix(st.st_mtime), size});
    }
    closedir(d);
    std::sort(found->begin(), found->end(),
              [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
    data.impl = found;
    noteActivity();
    return dosFindNext(data) == 0 ? 0 : 2;
}

int dosFindNext(FindData& data) {
    auto* found = static_cast<std::vector<FoundEntry>*>(data.impl);
    if (!found) return 18;
    if (data.next >= found->size()) {
        dosFindClose(data);  // nothing more: free the search at once
        return 18;
    }
    const FoundEntry& e = (*found)[data.next++];
    data.name = e.name;
    data.attrib = e.attrib;
    data.stamp = e.stamp;
    data.size = e.size;
    return 0;
}

void dosFindClose(FindData& data) {
    delete static_cast<std::vector<FoundEntry>*>(data.impl);
    data.impl = nullptr;
}

std::string dosCurrentDirectory() {
    std::string cwd = hostCwd();
    const Drive* best = nullptr;
    std::vector<Drive> list = drives();
    for (const Drive& d : list)
        if (under(cwd, d.root) && (!best || d.root.size() > best->root.size())) best = &d;
    std::string rest = best ? cwd.substr(best->root == "/" ? 0 : best->root.size()) : cwd;
    std::string out = best ? std::string(1, best->letter) + ":" : "";
    for (char ch : rest) out += ch == '/' ? '\\' : char(std::toupper((unsigned char)ch));
    if (out.empty() || out.back() != '\\') out += '\\';
    return out;
}

}  // namespace pc

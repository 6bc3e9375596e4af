// Names from the line made safe and short: only the last component, never
// a device or an empty name, in DOS 8.3 form. Pure text work, apart from
// the rest of naming, so that it can be fuzzed on its own.
#include "transfer/peer_name.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace pixvane {

void dosShortName(char* text) {
    if (!text) return;
    std::string base, ext;
    bool inExtension = false;
    for (size_t i = 0; text[i]; ++i) {
        char c = text[i];
        if (i == 0 && c == '.') c = '$';
        if (c == ' ') c = '$';
        if (c == '.') {
            if (inExtension) {
                // A further dot: what was taken for the extension joins the base.
                if (base.size() < 8) base += '$';
                base += ext.substr(0, 8 - base.size());
                ext.clear();
            }
            inExtension = true;
        } else if (inExtension) {
            if (ext.size() < 8) ext += c;
        } else if (base.size() < 8) {
            base += c;
        }
    }
    std::string out = base + "." + ext.substr(0, 3);
    std::memcpy(text, out.c_str(), out.size() + 1);
}

std::string safePeerName(const char* peerName) {
    std::string name = peerName ? peerName : "";
    // Only the last component: no drive, no directory, either separator.
    size_t cut = name.find_last_of("\\/:");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    // Control characters would break the log record's one line per file.
    for (char& c : name)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '$';
    if (name.empty() || name == "." || name == "..") return "UNKNOWN.$$$";
    // "NUL" is the null device in every directory: a file of that name
    // would vanish while the log says it arrived.
    std::string bare = name;
    while (!bare.empty() && bare.back() == '.') bare.pop_back();
    if (bare.size() == 3 && strncasecmp(bare.c_str(), "NUL", 3) == 0) return "UNKNOWN.$$$";
    return name;
}

namespace {

constexpr const char* kUnknownName = "UNKNOWN.$$$";

bool isDeviceName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const char* const devices[] = {"NUL", "CON", "PRN", "AUX"};
    for (const char* d : devices)
        if (strcasecmp(base.c_str(), d) == 0) return true;
    return base.size() == 4 && (strncasecmp(base.c_str(), "COM", 3) == 0 || strncasecmp(base.c_str(), "LPT", 3) == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

// The name part and the extension (from the last dot that is not the first
// character); an extension too long to keep whole counts as name.
void splitName(const std::string& name, std::string& base, std::string& extension) {
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > 32) dot = name.size();
    base = name.substr(0, dot);
    extension = name.substr(dot);
}

// `base` cut to `room` bytes at the start of a UTF-8 character; a run of
// continuation bytes longer than a character's is no UTF-8, cut where it is.
std::string cutName(const std::string& base, size_t room) {
    if (base.size() <= room) return base;
    size_t cut = room;
    while (cut > room - 3 && ((unsigned char)base[cut] & 0xC0) == 0x80) --cut;
    if (((unsigned char)base[cut] & 0xC0) == 0x80) cut = room;
    return base.substr(0, cut);
}

std::string withinLimit(const std::string& base, const std::string& extension) {
    return cutName(base, kLongNameBytes - extension.size()) + extension;
}

}  // namespace

std::string longPeerName(const char* peerName) {
    std::string name = peerName ? peerName : "";
    size_t cut = name.find_last_of("\\/:");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    for (char& c : name)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '_';
    if (name.empty() || name == "." || name == ".." || isDeviceName(name)) return kUnknownName;
    // A leading dot would hide the file from a listing.
    if (name[0] == '.') name[0] = '_';
    std::string base, extension;
    splitName(name, base, extension);
    return withinLimit(base, extension);
}

std::string longNameVariant(const std::string& name, int variant) {
    if (variant == 0) return name;
    std::string base, extension;
    splitName(name, base, extension);
    return withinLimit(base, "." + std::to_string(variant) + extension);
}

}  // namespace pixvane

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

}  // namespace pixvane

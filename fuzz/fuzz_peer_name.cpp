// Fuzz target: a file name offered by the peer, through the peer-name rule
// and the 8.3 form, as every receiving engine takes it. What comes out stays
// in the receive directory: one component, no control character, no "." or
// "..", at most eight characters, a dot and three. The long-name rule
// (PIXVANE_LONGNAMES=1) and its numbered variants keep to their own bounds:
// one component, no control character, no leading dot, at most 255 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "transfer/peer_name.h"

using namespace pixvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The name as the engines pass it: up to its NUL.
    const std::string offered(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const std::string safe = safePeerName(offered.c_str());
    if (safe.empty() || safe == "." || safe == "..") std::abort();
    for (const char c : safe)
        if (c == '/' || c == '\\' || c == ':' || (unsigned char)c < 0x20 || c == 0x7F) std::abort();

    // Exactly the room the header promises, so that an overrun is caught.
    std::unique_ptr<char[]> text(new char[safe.size() + 2]);
    std::memcpy(text.get(), safe.c_str(), safe.size() + 1);
    dosShortName(text.get());
    const std::string shortName(text.get());
    const size_t dot = shortName.find('.');
    if (shortName.size() > 12 || dot == std::string::npos || dot > 8 || shortName.size() - dot - 1 > 3)
        std::abort();
    if (shortName.find('.', dot + 1) != std::string::npos || shortName.find(' ') != std::string::npos) std::abort();
    for (const char c : shortName)
        if (c == '/' || c == '\\' || c == ':' || (unsigned char)c < 0x20) std::abort();
    // Not the null device, in any case, with or without its dot.
    std::string bare = shortName;
    while (!bare.empty() && bare.back() == '.') bare.pop_back();
    if (bare.size() == 3 && (bare[0] | 0x20) == 'n' && (bare[1] | 0x20) == 'u' && (bare[2] | 0x20) == 'l')
        std::abort();

    const std::string longName = longPeerName(offered.c_str());
    for (int variant : {0, 1, 100}) {
        const std::string name = longNameVariant(longName, variant);
        if (name.empty() || name.size() > kLongNameBytes || name[0] == '.') std::abort();
        for (const char c : name)
            if (c == '/' || c == '\\' || c == ':' || (unsigned char)c < 0x20 || c == 0x7F) std::abort();
    }
    return 0;
}

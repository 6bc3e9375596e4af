// Names from the line made safe and short (see peer_name.cpp).
#pragma once

#include <string>

namespace pixvane {

// A file name that came from the line: only its last component, never "."
// or ".." or empty (then "UNKNOWN.$$$"). Every receiving engine uses it
// before dosShortName.
std::string safePeerName(const char* peerName);
// In place, DOS 8.3: at most eight characters, a dot and three; blanks and
// a leading dot become '$'. The buffer needs room for the name plus two.
void dosShortName(char* text);

// With long names (PIXVANE_LONGNAMES=1): the name as the sender spelled it,
// case and all, made safe for a Linux directory. Only its last component;
// control characters become '_', a leading dot '_'; ".", ".." and empty
// give "UNKNOWN.$$$", and so does a DOS device name (NUL, CON, PRN, AUX,
// COM1-9, LPT1-9, with any extension); at most kLongNameBytes bytes, cut
// inside the name part and never inside a UTF-8 character.
constexpr size_t kLongNameBytes = 255;
std::string longPeerName(const char* peerName);
// The free-name variants of a long name: "photo.gif" gives "photo.1.gif",
// "photo.2.gif", ...; "README" gives "README.1". Variant 0 is the name.
std::string longNameVariant(const std::string& name, int variant);

}  // namespace pixvane

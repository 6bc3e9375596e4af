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

}  // namespace pixvane

// How the program reaches the serial line. Each kind keeps the letter the
// user types after -c and writes in the configuration file, so the letter
// converts at those edges; inside, the kind is typed, and the BIOS
// connection cannot be taken for the batch Ymodem protocol that shares its
// letter.
#pragma once

#include <cctype>

namespace pixvane {

enum class Connection : char {
    Modem = 'M',     // the UART, carrier watched
    Computer = 'C',  // the UART over a direct cable: no carrier to watch
    Fossil = 'F',    // a resident FOSSIL driver
    Bios = 'B',      // the BIOS serial services
};

// The kind a letter names (either case); false for a letter that names none.
inline bool connectionFromLetter(int letter, Connection* out) {
    switch (std::toupper(letter)) {
    case 'M': *out = Connection::Modem; return true;
    case 'C': *out = Connection::Computer; return true;
    case 'F': *out = Connection::Fossil; return true;
    case 'B': *out = Connection::Bios; return true;
    default: return false;
    }
}

inline char connectionLetter(Connection connection) { return char(connection); }

}  // namespace pixvane

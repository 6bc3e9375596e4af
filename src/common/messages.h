// Every user-visible text of the program, by 16-bit id.
#pragma once

#include <cstdint>

namespace MessageTable {
// Never fails: an unknown id gives " Internal Load String Error: id = N ".
const char* lookup(uint16_t id);
}

inline const char* msg(uint16_t id) { return MessageTable::lookup(id); }

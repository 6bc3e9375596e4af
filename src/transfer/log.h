// The transfer log and the usage log.
#pragma once

#include <cstdint>
#include <string>

#include "common/transfer_state.h"

namespace pixvane {

// After the record, the file's end is told to the transfer listeners.
void logTransfer(const char* name, int sending, uint16_t protocol, int success);
void writeLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The DOS path of the log in force; "" when nothing is logged.
std::string logFilePath();

}  // namespace pixvane

// The one process-wide settings record and the queue of names to send or view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/connection.h"

namespace pixvane {

struct TransferSettings {
    char direction = 0;           // 'R' receive, 'S' send (also for view)
    uint16_t protocol = 0;        // Z B G Y X O C
    bool viewCommand = false;
    uint8_t port = 1;             // COM 1..8; 5 after -pBASE,IRQ
    uint16_t baudHundreds = 0;    // 0: the port's present speed
    uint32_t effectiveBaud = 0;
    Connection connection = Connection::Modem;
    bool fifoEnabled = true;
    bool rtsCts = true;
    bool xonXoff = false;
    bool slowHandshake = false;
    char sendDirectories[80] = "";
    char receiveDirectories[80] = "";
    char logDirectory[80] = "";
    std::string dszLogPath;       // empty: none
    bool hasDszLog = false;
    bool usageLogEnabled = true;
    bool usageLogMode = false;
    bool keepPartial = true;
    bool deleteReceived = false;
    bool resume = false;
    bool gifRecovery = false;
    bool longNames = false;       // PIXVANE_LONGNAMES=1: received names as the sender spelled them
    uint16_t viewDelay = 1;
    bool greyScale = false;
    bool fullColour = true;
    uint16_t svga256Mode = 2;
    uint16_t svga16Mode = 3;
    uint16_t errorCode = 0;
};

extern TransferSettings settings;

// Up to 1024 paths to send or view, with the batch total of their sizes.
constexpr int kFileQueueSize = 1024;
struct FileQueue {
    std::vector<std::string> names;   // kFileQueueSize entries, "" when unused
    int count = 0;
    uint32_t batchTotal = 0;
    FileQueue() : names(kFileQueueSize) {}
    // Adds a word after the command (list files "@", wildcards, send
    // directories). May set settings.errorCode 5, 6 or 7.
    void add(const char* word, char direction);
    void clear();
};

extern FileQueue fileQueue;

// Resets settings and queue to their built-in defaults (tests, start-up).
void resetSettings();

}  // namespace pixvane

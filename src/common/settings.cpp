// The process-wide settings record and the queue of names.
#include "common/settings.h"

TransferSettings settings;
FileQueue fileQueue;

void resetSettings() {
    settings = TransferSettings();
    fileQueue = FileQueue();
}

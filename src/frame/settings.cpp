// The process-wide settings record and the queue of names.
#include "frame/settings.h"

TransferSettings settings;
FileQueue fileQueue;

void resetSettings() {
    settings = TransferSettings();
    fileQueue = FileQueue();
}

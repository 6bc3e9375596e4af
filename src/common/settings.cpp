// The process-wide settings record and the queue of names.
#include "common/settings.h"

namespace pixvane {

TransferSettings settings;
FileQueue fileQueue;

void resetSettings() {
    settings = TransferSettings();
    fileQueue = FileQueue();
}

}  // namespace pixvane

// What every engine's step returns to the dispatcher, kept below the
// engines and the transfer layer so each engine's interface can name it.
#pragma once

namespace pixvane {

// The values are fixed: the driver and the logs rely on them, and the
// X/Ymodem engine still hands them over as an int.
enum EngineResult : int {
    kResultFailed = -1,      // the file did not go through
    kResultEnd = 0,          // the step is over (a file done, or a batch)
    kResultSkipped = 5,      // this file was passed over; a batch goes on
    kResultFileArrived = 11, // a batch receiver has a file and wants the next
};

}  // namespace pixvane

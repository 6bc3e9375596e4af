// The one reset: after it, nothing a previous test (or run) left behind
// shows, in the program's records or in the virtual PC.
#include "frame/program_state.h"

#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/transfer_events.h"
#include "common/transfer_state.h"
#include "gif/gif_view.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "serial/comm.h"
#include "transfer/zm_options.h"
#include "bplus/bplus_packet.h"
#include "xymodem/xyblocks.h"
#include "zmodem/zmframe.h"

using namespace pixvane;

namespace {

// Just a non-null address to leave in the vector; the test does not call it.
void handler() {}

// A listener left over from a test before: it must not hear the next run.
struct CountingListener : TransferListener {
    int told = 0;
    void fileNamed(const char*) override { ++told; }
};

TEST(ProgramState, ResetLeavesNothingBehind) {
    pc::boot();
    pc::setvect(0x0C, &handler);
    settings.resume = true;
    setPortEntry(0, 0x2E8, 5);
    line.speed = 19200;
    hub.abortFlag = 1;
    std::snprintf(logFacts.name, sizeof logFacts.name, "%s", "OLD.BIN");
    logFacts.errors = 7;
    CountingListener stale;
    addTransferListener(&stale);
    hub.skipRequested = true;
    zmOptions.conversion = 3;
    zmOptions.reportSkipAfterEof = true;
    xyBlock.blockSize = 1024;
    zmState.readyReceiver.ready = true;   // a batch send that was cut short
    zmState.pendingCancels = 4;
    ASSERT_TRUE(bpEnsureBuffers());
    bp.sequence = 7;
    bpSetSendLookup([](const char*, const char*) { return "OLD/"; });
    FittedGifView::pictureReport = nullptr;

    resetProgramState();

    EXPECT_EQ(pc::getvect(0x0C), nullptr) << "a handler outlived the machine";
    EXPECT_FALSE(settings.resume);
    EXPECT_EQ(portTable[0].base, 0x3F8);
    EXPECT_EQ(portTable[0].irq, 4);
    EXPECT_EQ(line.speed, 0u);
    EXPECT_EQ(hub.abortFlag, 0);
    EXPECT_STREQ(logFacts.name, "");
    EXPECT_EQ(logFacts.errors, 0u);
    transferEvent::fileNamed("NEW.BIN");
    EXPECT_EQ(stale.told, 0);
    EXPECT_FALSE(hub.skipRequested);
    EXPECT_EQ(zmOptions.conversion, 0);
    EXPECT_FALSE(zmOptions.reportSkipAfterEof);
    EXPECT_EQ(xyBlock.blockSize, 128u);
    EXPECT_FALSE(zmState.readyReceiver.ready) << "the next run's first file would skip the handshake";
    EXPECT_EQ(zmState.pendingCancels, 0);
    EXPECT_FALSE(bp.allocated);
    EXPECT_EQ(bp.sequence, 0);
    EXPECT_EQ(bp.sendLookup, nullptr);
    EXPECT_NE(FittedGifView::pictureReport, nullptr) << "the set-up hooks are back";
}

}  // namespace

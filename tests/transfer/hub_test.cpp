// The hub: bytes with time-outs, the abort check, waits and the keys.
#include <algorithm>
#include <fstream>

#include "support/fake_screen.h"
#include "gif/gif_view.h"
#include "gif/viewer.h"
#include "support/line_fixture.h"
#include "serial/timing.h"
#include "frame/dispatch.h"
#include "transfer/zm_options.h"

using namespace pixvane;

namespace {

class Hub : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        hub.skipRequested = false;
        zmOptions.reportSkipAfterEof = false;
    }
};

}  // namespace

// A time-out of 0 only looks at what has already arrived: -1 on an empty ring without a tick
// passing, otherwise the bytes in the order they were sent.
TEST_F(Hub, ReceiveByteWithoutWaiting) {
    const uint32_t before = tickCount();
    EXPECT_EQ(hubReceiveByte(0), -1);
    EXPECT_EQ(tickCount(), before);
    peer->answer({0x5A, 0x5B});
    settle();  // the bytes cross the emulated UART into the receive ring
    EXPECT_EQ(hubReceiveByte(0), 0x5A);
    EXPECT_EQ(hubReceiveByte(0), 0x5B);
    EXPECT_EQ(hubReceiveByte(0), -1);
}

TEST_F(Hub, ReceiveByteWaitsForALateByte) {
    // Due 30 ticks from now, well inside the 91 allowed. The second call has nothing left to find
    // and runs out its 10 ticks.
    peer->answerAfter(30, {0x42});
    EXPECT_EQ(hubReceiveByte(91), 0x42);
    EXPECT_EQ(hubReceiveByte(10), -1);
}

TEST_F(Hub, LostCarrierEndsTheWaitAtOnce) {
    peer->gone = true;
    const uint32_t before = tickCount();
    EXPECT_EQ(hubReceiveByte(500), -1);
    // A few ticks are allowed for noticing the loss, far fewer than the 500 asked for.
    EXPECT_LT(tickCount() - before, 5u);
}

// A wait with a deadline sleeps through it: one idle wait for the whole
// time-out (and the simulated clock jumps, as the host's would sleep), and a
// byte, a key or a dropped carrier still ends it when it happens. On a link
// whose carrier tells no event the port still looks at it each tick.
TEST_F(Hub, AByteWaitSleepsToItsDeadlineAndStillSeesWhatEndsItEarly) {
    enum class Then { Nothing, Byte, Key, CarrierDrops };
    struct Case {
        Then then;
        bool tellsEvents;
        int result;
        HubNoByte why;
        uint32_t minTicks, maxTicks;
        uint64_t maxIdleWaits;
    } cases[] = {
        {Then::Nothing, true, -1, HubNoByte::TimedOut, 91, 92, 3},
        {Then::Byte, true, 0x42, HubNoByte::TimedOut, 30, 31, 3},
        {Then::Key, true, -1, HubNoByte::Aborted, 30, 31, 3},
        {Then::CarrierDrops, true, -1, HubNoByte::CarrierLost, 30, 31, 4},
        // A carrier looked at each tick: the drop is seen within a tick.
        {Then::CarrierDrops, false, -1, HubNoByte::CarrierLost, 30, 32, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.then) * 2 + c.tellsEvents);
        hub.abortFlag = 0;
        peer->tellsEvents = c.tellsEvents;
        const uint64_t in30 = pc::nowNanos() + pc::nanosForTicks(30);
        switch (c.then) {
        case Then::Nothing: break;
        case Then::Byte: pc::scheduleAt(in30, [this] { peer->answer(0x42); }); break;
        case Then::Key: pc::scheduleAt(in30, [] { pc::pushKey(pc::kKeyEsc); }); break;
        case Then::CarrierDrops: pc::scheduleAt(in30, [this] { peer->lines.dcd = false; }); break;
        }
        const uint32_t before = tickCount();
        const uint64_t waitsBefore = pc::sliceStats().idleWaits;
        EXPECT_EQ(hubReceiveByte(91), c.result);
        if (c.result < 0) {
            EXPECT_EQ(hubWhyNoByte(), c.why);
        }
        EXPECT_GE(tickCount() - before, c.minTicks);
        EXPECT_LE(tickCount() - before, c.maxTicks);
        EXPECT_LE(pc::sliceStats().idleWaits - waitsBefore, c.maxIdleWaits);
        peer->lines.dcd = true;
        settle();
    }
}

// An engine that looks at the keys before it reads what is already in the
// ring (a stream's last bytes, an EOT) must not sleep to its deadline there.
TEST_F(Hub, BytesInTheRingKeepTheIdlePollToATick) {
    peer->tellsEvents = true;
    peer->answer(0x04);
    settle();
    ASSERT_EQ(rxAvailable(), 1u);
    const uint32_t deadline = hubDeadline(91);
    const uint32_t before = tickCount();
    EXPECT_FALSE(hubExpired(deadline));
    EXPECT_FALSE(hubAbortCheck());
    EXPECT_LE(tickCount() - before, 1u);
    EXPECT_EQ(hubReceiveByte(0), 0x04);
}

TEST_F(Hub, NoByteSaysWhy) {
    EXPECT_EQ(hubReceiveByte(10), -1);
    EXPECT_EQ(hubWhyNoByte(), HubNoByte::TimedOut);
    // 100 ms is about two ticks, so the key comes early in the 500-tick wait and the abort, not
    // the time-out, has to end it.
    pc::scheduleAt(pc::nowNanos() + 100'000'000ull, [] { pc::pushKey(pc::kKeyEsc); });
    EXPECT_EQ(hubReceiveByte(500), -1);
    EXPECT_EQ(hubWhyNoByte(), HubNoByte::Aborted);
    // The flag stays set after an Esc; left at 1 it would end the next wait as another abort and
    // hide the lost carrier.
    hub.abortFlag = 0;
    peer->gone = true;
    settle();
    EXPECT_EQ(hubReceiveByte(500), -1);
    EXPECT_EQ(hubWhyNoByte(), HubNoByte::CarrierLost);
}

TEST_F(Hub, CancelSendsItsSequenceAndTheDrainLetsItOut) {
    // Without a sequence of its own the call sends five 0x18. The second call adds the five bytes
    // given to it, which makes the ten compared below: eight 0x18, then two 0x08.
    hubCancelPeer(false);
    const uint8_t zmodemStyle[] = {0x18, 0x18, 0x18, 0x08, 0x08};
    hubCancelPeer(false, zmodemStyle);
    hubDrainOutput();
    // An empty transmit ring does not yet mean that the peer has everything, hence the settle
    // before its bytes are compared.
    EXPECT_EQ(txPending(), 0);
    settle();
    EXPECT_EQ(peer->sent, ScriptedPeer::Bytes({0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x08, 0x08}));
    // After a hang-up the drain does not wait.
    peer->gone = true;
    settle();
    for (int i = 0; i < 100; ++i) hubSendByte(0x55);
    const uint32_t before = tickCount();
    hubDrainOutput();
    EXPECT_EQ(tickCount(), before);
}

// After the last bytes went out, the drain waits for a peer that is still
// sending (it has not acted on them yet), not for an answer already in the
// receive ring (a batch receiver's request for the next file).
TEST_F(Hub, DrainWaitsOutAStreamButNotAnAnswerAlreadyGiven) {
    peer->queued = 0;  // the far end has read everything: the line is empty
    peer->answer({'C'});
    settle();
    ASSERT_EQ(rxAvailable(), 1);
    const uint64_t quiet = pc::nowNanos();
    hubDrainOutput();
    EXPECT_LT(pc::nowNanos() - quiet, pc::nanosForTicks(1));

    // A stream at about the line's rate, a piece a millisecond, for longer
    // than the drain's bound.
    const uint64_t from = pc::nowNanos();
    for (uint64_t ms = 0; ms < 300; ++ms)
        pc::scheduleAt(from + ms * 1'000'000, [this] { peer->answer(pattern(11)); });
    hubSendByte(0x18);
    const uint32_t streaming = tickCount();
    hubDrainOutput();
    EXPECT_GE(tickCount() - streaming, 2u);
    settle();  // the rest of the stream while the peer is there
}

// PIXVANE_TRACE: the line both ways in hex, time-stamped, and the
// protocol's events between the bytes.
TEST_F(Hub, TraceShowsTheLineBothWaysAndTheEvents) {
    const std::string trace = hostFile("line.trace");
    setenv("PIXVANE_TRACE", trace.c_str(), 1);
    pc::boot();   // again: it opens the trace the setting names
    // Boot has read the setting by now; removing it keeps a later boot in this process from
    // opening the trace again.
    unsetenv("PIXVANE_TRACE");
    ASSERT_TRUE(pc::traceActive());
    const ScriptedPeer::Bytes data = pattern(128);
    // An EOT is taken at the second asking.
    peer->react = playSteps({{'C', xyBlockBytes(1, data)}, {kAck, {kEot}}, {kNak, {kEot}}});
    EXPECT_EQ(runTransfer('r', "got.bin", 'x'), kResultEnd);
    // Ends the trace before the file is read back below.
    pc::shutdown();
    EXPECT_FALSE(pc::traceActive());

    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    auto find = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    };
    ASSERT_NE(find("> 43"), lines.end()) << "the receiver's C";
    ASSERT_NE(find("< 01 01 FE"), lines.end()) << "the block from the sender";
    ASSERT_NE(find("* block 1 received, 128 bytes stored"), lines.end());
    ASSERT_NE(find("> 06"), lines.end()) << "the ACK";
    // Both are iterators into the same vector, so the smaller one is the earlier line. The
    // assertions above have made sure that both were found.
    EXPECT_LT(find("< 01 01 FE"), find("* block 1 received")) << "events stand between the bytes";
    for (const std::string& l : lines) {
        // Must stop the test when it fails, as the next checks index into the line: six characters
        // of seconds, the point at 6, six digits, a blank, and the mark at 14.
        ASSERT_GE(l.size(), 16u) << l;
        EXPECT_EQ(l[6], '.') << l;   // seconds.microseconds, then the mark
        EXPECT_NE(std::string("<>*").find(l[14]), std::string::npos) << l;
    }
}

// The quiet that ends a burst is counted in byte times at the line's speed
// (10 bits a byte), a tick at most: a byte inside it is taken, the wait
// ends when the quiet is over rather than at the next tick, and a byte
// after it is left for the next read.
TEST_F(Hub, ReceiveByteWithinWaitsByteTimesAtTheLineSpeed) {
    const uint64_t tick = pc::nanosForTicks(1);
    const std::pair<uint32_t, uint64_t> cases[] = {
        {115200, 32 * 10'000'000'000ull / 115200}, {9600, 32 * 10'000'000'000ull / 9600}, {2400, tick}};
    for (const auto& [speed, quiet] : cases) {
        SCOPED_TRACE(speed);
        setLineSettings(speed, 3);
        pc::scheduleAt(pc::nowNanos() + quiet / 2, [this] { peer->answer(0x41); });
        EXPECT_EQ(hubReceiveByteWithin(32), 0x41);
        const uint64_t before = pc::nowNanos();
        pc::scheduleAt(before + quiet + quiet / 4, [this] { peer->answer(0x42); });
        EXPECT_EQ(hubReceiveByteWithin(32), -1);
        EXPECT_EQ(hubWhyNoByte(), HubNoByte::TimedOut);
        EXPECT_GE(pc::nowNanos() - before, quiet);
        EXPECT_LT(pc::nowNanos() - before, quiet + quiet / 4);
        EXPECT_EQ(hubReceiveByte(5), 0x42);
    }
}

TEST_F(Hub, EscAbortsAndTheNextCheckDoesNotPollAgain) {
    EXPECT_EQ(hubAbortCheck(), 0);
    pc::pushKey(pc::kKeyEsc);
    EXPECT_EQ(hubAbortCheck(), 1);
    // With the abort flag already set the check answers from the flag alone, so this key has to
    // stay in the keyboard buffer.
    pc::pushKey(pc::kKeySpace);
    EXPECT_EQ(hubAbortCheck(), 1);
    EXPECT_EQ(hub.continueFlag, 0);   // the space bar was not read
    EXPECT_TRUE(pc::keyWaiting());
}

TEST_F(Hub, AbortCutsALongByteWait) {
    // One second is about 18 ticks. The limit of 100 leaves room for polling yet stays far below
    // the full 500.
    pc::scheduleAt(pc::nowNanos() + 1'000'000'000ull, [] { pc::pushKey(pc::kKeyEsc); });
    const uint32_t before = tickCount();
    EXPECT_EQ(hubReceiveByte(500), -1);
    EXPECT_LT(tickCount() - before, 100u);
    EXPECT_EQ(hub.abortFlag, 1);
}

TEST_F(Hub, WaitTenths) {
    // A tenth of a second is about 1.82 ticks and the expected counts are the nearest whole ones:
    // 1 gives 2, 4 gives 7 (7.28), 10 gives 18 (18.2) and 20 gives 36 (36.4).
    for (auto [tenths, ticks] : {std::pair{10, 18u}, {1, 2u}, {20, 36u}, {4, 7u}}) {
        const uint32_t before = tickCount();
        hubWaitTenths(int16_t(tenths));
        EXPECT_EQ(tickCount() - before, ticks) << tenths;
    }
}

// A deadline of 3 still holds on the third tick and expires on the fourth. Set late in a tick, it
// therefore never gives less than three full ticks.
TEST_F(Hub, DeadlineExpiresAfterItsTick) {
    const uint32_t deadline = hubDeadline(3);
    EXPECT_FALSE(hubExpired(deadline));
    pc::advanceSimulatedTicks(3);
    EXPECT_FALSE(hubExpired(deadline));
    pc::advanceSimulatedTicks(1);
    EXPECT_TRUE(hubExpired(deadline));
}

TEST_F(Hub, ToggleKeysDuringATransferAndInView) {
    struct Case {
        bool view;
        uint16_t key;
        bool keep, del, resume, skip;
    };
    // Starting from keep on, delete off, resume off, no skip.
    const Case cases[] = {
        {false, 'K', false, false, false, false}, {false, 'k', false, false, false, false},
        {false, 'd', true, true, false, false},   {false, 'R', true, false, true, false},
        {false, 's', true, false, false, true},   {true, 'k', true, false, false, false},
        {true, 'D', true, false, false, false},   {true, 'r', true, false, false, false},
        {true, 'S', true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, char(c.key)) + (c.view ? " view" : ""));
        settings.viewCommand = c.view;
        settings.keepPartial = true;
        settings.deleteReceived = false;
        settings.resume = false;
        hub.skipRequested = false;
        pc::pushKey(c.key);
        hubIdlePoll();
        EXPECT_EQ(settings.keepPartial, c.keep);
        EXPECT_EQ(settings.deleteReceived, c.del);
        EXPECT_EQ(settings.resume, c.resume);
        EXPECT_EQ(hub.skipRequested, c.skip);
        EXPECT_EQ(hub.abortFlag, 0);
    }
    settings.viewCommand = true;
    pc::pushKey(pc::kKeySpace);
    pc::pushKey(pc::kKeyEsc);
    hubIdlePoll();
    EXPECT_EQ(hub.continueFlag, 1);
    EXPECT_EQ(hub.abortFlag, 1);
}

TEST_F(Hub, CtrlCAbortsLikeEscDuringATransferAndInView) {
    // From the window or the PIXVANE_KEYS script (scan code and all), and as
    // the bare byte a raw terminal gives.
    for (bool view : {false, true})
        for (uint16_t key : {pc::kKeyCtrlC, uint16_t(0x0003)}) {
            SCOPED_TRACE(std::to_string(key) + (view ? " view" : ""));
            settings.viewCommand = view;
            hub.abortFlag = 0;
            pc::pushKey(key, pc::kShiftCtrl);
            hubIdlePoll();
            EXPECT_EQ(hub.abortFlag, 1);
        }
}

TEST_F(Hub, ShiftShiftF8FlipsTheReportSkipToggle) {
    const unsigned beeps = pc::lastBeep().count;
    pc::pushKey(pc::kKeyShiftF8, pc::kShiftRight);  // one Shift: nothing
    hubIdlePoll();
    EXPECT_EQ(hub.reportSkipToggle, 0);
    EXPECT_FALSE(zmOptions.reportSkipAfterEof);

    pc::pushKey(pc::kKeyShiftF8, pc::kShiftRight | pc::kShiftLeft);
    hubIdlePoll();
    EXPECT_EQ(hub.reportSkipToggle, 1);
    EXPECT_TRUE(zmOptions.reportSkipAfterEof);
    EXPECT_EQ(pc::lastBeep().count, beeps + 1);
    EXPECT_EQ(pc::lastBeep().hertz, 250u);

    pc::pushKey(pc::kKeyShiftF8, pc::kShiftRight | pc::kShiftLeft);
    hubIdlePoll();
    EXPECT_EQ(hub.reportSkipToggle, 0);
    EXPECT_FALSE(zmOptions.reportSkipAfterEof);
    EXPECT_EQ(pc::lastBeep().count, beeps + 1);  // no beep when it turns off

    settings.viewCommand = true;  // not while viewing
    pc::pushKey(pc::kKeyShiftF8, pc::kShiftRight | pc::kShiftLeft);
    hubIdlePoll();
    EXPECT_EQ(hub.reportSkipToggle, 0);
    EXPECT_FALSE(zmOptions.reportSkipAfterEof);
}

TEST_F(Hub, FileBeingSentIsOpenedForTheViewer) {
    writeFile(hostFile("p.gif"), pattern(700));
    hub.viewingFlag = 1;
    hubFileStarted('s', hostFile("p.gif").c_str(), 0);
    ASSERT_NE(hub.localFile, nullptr);
    std::string upper = hostFile("p.gif");
    // The cast matters: toupper is undefined for a negative char.
    for (char& ch : upper) ch = char(std::toupper((unsigned char)ch));
    EXPECT_STREQ(hub.currentPath, upper.c_str());
    // Without a viewer the pieces go nowhere; the file ends on the fourth poll.
    for (int i = 0; i < 4; ++i) hubIdlePoll();
    EXPECT_EQ(hub.viewingFlag, 0);
    EXPECT_EQ(hub.localFile, nullptr);

    hub.viewingFlag = 1;
    // A file that cannot be opened has to end the viewing as well, or the flag would stay up with
    // no file behind it.
    hubFileStarted('S', hostFile("missing.gif").c_str(), 0);
    EXPECT_EQ(hub.localFile, nullptr);
    EXPECT_EQ(hub.viewingFlag, 0);
}

TEST_F(Hub, SlowHandshakeHoldsTheSenderWhileABlockIsWritten) {
    const uint8_t data[4] = {1, 2, 3, 4};
    // Off: nothing is held and no time passes.
    uint64_t start = pc::nowNanos();
    // With 1 as the last argument the hold, when enabled, is still on at return; the call with 0
    // further down lifts it.
    hubDataArrived(data, 4, 1);
    EXPECT_FALSE(line.throttled);
    EXPECT_EQ(pc::nowNanos(), start);

    // On, from the middle of a tick, where the next tick would come too soon.
    settings.slowHandshake = true;
    // A tick lasts about 55 ms. From 40 ms into one, the next boundary is only some 15 ms away, so
    // a hold that merely waited for it would fall short of the 50 ms demanded below.
    const uint64_t mid = pc::nowNanos() + 40'000'000ull;
    pc::scheduleAt(mid, [] {});
    while (pc::nowNanos() < mid) releaseTimeSlice();
    start = pc::nowNanos();
    hubDataArrived(data, 4, 1);
    EXPECT_TRUE(line.throttled);
    EXPECT_GE(pc::nowNanos() - start, 50'000'000ull) << "the sender had no time to see the hold";
    hubDataArrived(data, 4, 0);
    EXPECT_FALSE(line.throttled);
}

TEST_F(Hub, TransferRunsWithItsOwnFlowModeAndIsLogged) {
    settings.rtsCts = false;
    settings.xonXoff = true;
    settings.dszLogPath = hostFile("dsz.log");
    // The transfer has to drop this leftover abort; if it were kept, the receive could not reach
    // kResultEnd with the whole file stored.
    hub.abortFlag = 1;  // an Esc during the previous file
    const ScriptedPeer::Bytes data = pattern(128);
    int flowDuring = -1;
    auto steps = playSteps({{'C', xyBlockBytes(1, data)}, {kAck, {kEot}}, {kNak, {kEot}}});
    // Wraps the scripted steps to sample the flow mode at the first byte the program sends, when
    // the transfer is surely under way. The -1 marks that no sample has been taken.
    peer->react = [&](ScriptedPeer& p, uint8_t byte) {
        if (flowDuring < 0) flowDuring = line.flowMode;
        steps(p, byte);
    };
    EXPECT_EQ(runTransfer('r', "got.bin", 'x'), kResultEnd);
    EXPECT_EQ(flowDuring, 0) << "XON/XOFF is for Zmodem only";
    EXPECT_EQ(line.flowMode, 2) << "the configured mode afterwards";
    EXPECT_EQ(readFile(hostFile("got.bin")), data);
    EXPECT_TRUE(std::filesystem::exists(hostFile("dsz.log")));

    // A step that names no file leaves no entry, also after one that did.
    std::filesystem::remove(hostFile("dsz.log"));
    // Follows a logged transfer on purpose: facts left over from got.bin must not produce an entry
    // for a step without a name.
    EXPECT_EQ(runTransfer('S', "", 'Z'), kResultEnd);
    EXPECT_FALSE(std::filesystem::exists(hostFile("dsz.log")));
}

TEST_F(Hub, ResumedReceiveShowsThePartOnDiskOnlyWithGifRecovery) {
    // A whole 2x1 picture: the viewer is done with it once it has seen it all.
    writeFile(hostFile("r.gif"), {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,
                                  0, 0, 0, 255, 255, 255,
                                  0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0,
                                  2, 2, 0x44, 0x0A, 0, 0x3B});
    FakeScreen screen(640, 480);
    // A static member that outlives the test, so it is saved here and put back at the end.
    const auto report = FittedGifView::pictureReport;
    FittedGifView::pictureReport = nullptr;  // no panel here
    createFittedView(&screen, true);
    // The picture is exactly 35 bytes long. Offset 35 with recovery on feeds the viewer all of it,
    // which finishes the viewing and clears the flag. With recovery off, or at offset 0, nothing
    // is shown from disk and the flag stays 1.
    struct Case { bool recovery; uint32_t offset; int16_t viewing; };
    for (Case c : {Case{true, 35, 0}, Case{false, 35, 1}, Case{true, 0, 1}}) {
        SCOPED_TRACE(std::to_string(c.recovery) + " " + std::to_string(c.offset));
        settings.gifRecovery = c.recovery;
        // Each row needs a viewer that has seen nothing, since the first row leaves a finished
        // picture behind.
        viewerReset();
        hub.viewingFlag = 1;
        hubFileStarted('R', hostFile("r.gif").c_str(), c.offset);
        EXPECT_EQ(hub.viewingFlag, c.viewing);
        // No row may leave the partial file open, whether or not it was shown.
        EXPECT_EQ(hub.localFile, nullptr);
    }
    destroyFittedView();
    FittedGifView::pictureReport = report;
}

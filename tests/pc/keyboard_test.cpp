/*
 * Checks keyboard input along three paths: a timed key script, keys pushed straight into the
 * queue, and raw bytes decoded as a terminal sends them. The script is first parsed on its own,
 * then handed over in the PIXVANE_KEYS environment variable, which is set before booting. Queued
 * keys come out through pc::readKey or interrupt 16h, and the shift state is checked alongside
 * them. Tests that compare exact times boot with a simulated clock.
 */
#include "pc/core_fixture.h"
#include "host/terminal.h"
#include "pc/pc.h"

namespace {

using KeyboardTest = CoreTest;

TEST(KeyScript, ParsesTimesAndKeys) {
    std::vector<pc::ScriptedKey> keys;
    std::string error;
    // A blank before an entry and a name in capitals are both accepted. Four entries share second
    // 3 and must keep their written order. Fractions become whole nanoseconds, so 4.25 gives
    // 4250000000.
    ASSERT_TRUE(pc::parseKeyScript(" 0:esc, 1.5:space,2:ENTER,3:k,3:d,3:r,3:s,4.25:shift-f8,10:ctrl-c",
                                   keys, error))
        << error;
    ASSERT_EQ(keys.size(), 9u);
    EXPECT_EQ(keys[0].code, pc::kKeyEsc);
    EXPECT_EQ(keys[1].nanos, 1500000000u);
    EXPECT_EQ(keys[1].code, pc::kKeySpace);
    EXPECT_EQ(keys[2].code, pc::kKeyEnter);
    // The scan code is in the high byte and the character in the low byte: 0x256B is scan code
    // 0x25 with 0x6B, the letter k.
    EXPECT_EQ(keys[3].code, 0x256B);
    EXPECT_EQ(keys[4].code, 0x2064);
    EXPECT_EQ(keys[5].code, 0x1372);
    EXPECT_EQ(keys[6].code, 0x1F73);
    EXPECT_EQ(keys[7].nanos, 4250000000u);
    EXPECT_EQ(keys[7].code, 0x5B00);
    EXPECT_EQ(keys[7].shift, 0x03);
    EXPECT_EQ(keys[8].code, 0x2E03);
    // The vector still holds nine keys here, so an empty script must clear it as well as succeed.
    ASSERT_TRUE(pc::parseKeyScript("", keys, error));
    EXPECT_TRUE(keys.empty());
}

TEST(KeyScript, RejectsMalformedScripts) {
    // The last entry fails on range, not form: 99999999999 seconds is about 1e20 nanoseconds, more
    // than 64 bits can hold.
    for (const char* bad : {"esc", "1:", ":esc", "1:foo", "-1:esc", "1:esc,", "1.2.3:k", "abc:k",
                            "1:esc;2:k", "99999999999:esc"}) {
        std::vector<pc::ScriptedKey> keys;
        std::string error;
        EXPECT_FALSE(pc::parseKeyScript(bad, keys, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST_F(KeyboardTest, MalformedScriptEndsTheProgram) {
    // The first entry is valid, so the message has to name the variable and the one key that
    // failed. The boot runs in the death test's child process, which leaves this process unbooted.
    setenv("PIXVANE_KEYS", "1:esc,2:f9", 1);
    // The console is standard output; the death test reads standard error.
    EXPECT_EXIT((pc::setConsoleToStderr(true), pc::boot()), ::testing::ExitedWithCode(1),
                "PIXVANE_KEYS.*f9");
}

TEST_F(KeyboardTest, ScriptedKeysArriveAtTheirTime) {
    setenv("PIXVANE_KEYS", "0.5:k,0.5:s,2:shift-f8,3:esc", 1);
    bootSimulated();
    std::vector<std::pair<uint64_t, uint16_t>> seen;
    // Waiting keys are drained before time is released again, so each is stamped with the moment
    // it arrived. Two keys due at 0.5 s get the same stamp.
    while (seen.size() < 4) {
        while (pc::keyWaiting()) seen.emplace_back(pc::nowNanos(), pc::readKey());
        releaseTimeSlice();
        // Ends the loop if a key never arrives; the last one is due at 3 s.
        ASSERT_LT(pc::nowNanos(), 10000000000u);
    }
    EXPECT_EQ(seen[0], std::make_pair(uint64_t(500000000), pc::kKeyK));
    EXPECT_EQ(seen[1], std::make_pair(uint64_t(500000000), pc::kKeyS));
    EXPECT_EQ(seen[2], std::make_pair(uint64_t(2000000000), pc::kKeyShiftF8));
    EXPECT_EQ(seen[3], std::make_pair(uint64_t(3000000000), pc::kKeyEsc));
}

TEST_F(KeyboardTest, ShiftF8HoldsBothShiftsWhileItIsRead) {
    bootSimulated();
    // The shift bits travel with the queued key and take effect when it is read, not when it is
    // pushed. They last until the next key is read.
    pc::pushKey(pc::kKeyShiftF8, pc::kShiftLeft | pc::kShiftRight);
    pc::pushKey(pc::kKeyK);
    EXPECT_EQ(pc::shiftState() & 3, 0);  // not yet read
    EXPECT_EQ(pc::readKey(), pc::kKeyShiftF8);
    EXPECT_EQ(pc::shiftState() & 3, 3);
    EXPECT_TRUE(pc::keyWaiting());
    EXPECT_EQ(pc::shiftState() & 3, 3) << "still held while the hub looks at it";
    EXPECT_EQ(pc::readKey(), pc::kKeyK);
    EXPECT_EQ(pc::shiftState(), 0);

    pc::setShiftState(pc::kShiftLeft);  // one Shift held by the window
    // Without shift bits of its own, the key leaves the held Shift as it was.
    pc::pushKey(pc::kKeyShiftF8);
    pc::readKey();
    EXPECT_EQ(pc::shiftState(), pc::kShiftLeft);
}

TEST_F(KeyboardTest, Interrupt16) {
    bootSimulated();
    pc::Regs r;
    r.ax = 0x0100;
    pc::int86(0x16, r);
    // Bit 6 of the flags is the zero flag, which function 1 sets when the queue is empty.
    EXPECT_TRUE(r.flags & 0x40) << "ZF: no key";

    pc::pushKey(pc::kKeyEsc);
    pc::setShiftState(pc::kShiftCtrl);
    for (int i = 0; i < 2; ++i) {  // looking does not take it
        // Registers are cleared on each pass so that the first answer cannot pass for the second.
        r = {};
        r.ax = 0x0100;
        pc::int86(0x16, r);
        EXPECT_FALSE(r.flags & 0x40);
        EXPECT_EQ(r.ax, pc::kKeyEsc);
    }
    r.ax = 0x0000;
    pc::int86(0x16, r);
    EXPECT_EQ(r.ax, pc::kKeyEsc);
    EXPECT_FALSE(pc::keyWaiting());
    r.ax = 0x0200;
    pc::int86(0x16, r);
    EXPECT_EQ(r.al(), pc::kShiftCtrl);
}

TEST_F(KeyboardTest, ReadKeyWaitsForAScheduledKey) {
    bootSimulated();
    // Nothing is queued yet, so readKey has to let simulated time run to tick 40 and return
    // exactly then.
    pc::scheduleAt(pc::nanosForTicks(40), [] { pc::pushKey(pc::kKeySpace); });
    EXPECT_EQ(pc::readKey(), pc::kKeySpace);
    EXPECT_EQ(pc::nowNanos(), pc::nanosForTicks(40));
}

TEST(TerminalKeys, DecodesWhatTerminalsSend) {
    struct Case {
        // Each string is one feed call, which lets a case cut an escape sequence in two.
        std::vector<std::string> reads;
        std::vector<host::TerminalKey> keys;
    };
    // Shift values are bits: 2 for a capital letter, 4 for Ctrl, 3 for both Shifts on function
    // keys. Carriage return and line feed both decode to Enter.
    const Case cases[] = {
        {{"\x1b"}, {{0x011B, 0}}},
        {{"kK"}, {{0x256B, 0}, {0x254B, 2}}},
        {{" \r\n"}, {{0x3920, 0}, {0x1C0D, 0}, {0x1C0D, 0}}},
        {{"\x03"}, {{0x2E03, 4}}},
        {{"dRs"}, {{0x2064, 0}, {0x1352, 2}, {0x1F73, 0}}},
        {{"\x1b[19~"}, {{0x4200, 0}}},
        {{"\x1b[19;2~"}, {{0x5B00, 3}}},             // Shift-F8: both Shifts
        {{"\x1b[19", ";2~"}, {{0x5B00, 3}}},        // split across reads
        {{"\x1bOP\x1b[1;2Q"}, {{0x3B00, 0}, {0x5500, 3}}},
        {{"\x1b[A\x1b[6~"}, {{0x4800, 0}, {0x5100, 0}}},
        {{"\x1b[99~x"}, {{0x2D78, 0}}},              // unknown sequence dropped
        {{"\x1bk"}, {{0x011B, 0}, {0x256B, 0}}},     // Alt-k: Esc, then k
    };
    for (const Case& c : cases) {
        // One decoder serves all reads of a case, since it must remember an unfinished sequence
        // between them.
        host::TerminalDecoder decoder;
        std::vector<host::TerminalKey> keys;
        std::string all;
        for (const std::string& r : c.reads) {
            decoder.feed(reinterpret_cast<const uint8_t*>(r.data()), r.size(), keys);
            all += r;
        }
        ASSERT_EQ(keys.size(), c.keys.size()) << testing::PrintToString(all);
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].code, c.keys[i].code) << testing::PrintToString(all) << " key " << i;
            EXPECT_EQ(keys[i].shift, c.keys[i].shift) << testing::PrintToString(all) << " key " << i;
        }
    }
}

}  // namespace

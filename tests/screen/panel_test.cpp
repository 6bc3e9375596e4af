// The status panel: layout texts, the transfer events and their field
// formats, the rate and time work on the simulated clock, the picture frame.
#include <cstring>

#include "common/messages.h"
#include "common/transfer_events.h"
#include "gif/viewer.h"
#include "screen/status_panel.h"
#include "support/screen_fixture.h"

using namespace pixvane;

namespace {

// Where the panel's lines are: (x + 5, y + 12 n + 2) of each box.
constexpr int kLeft = 20;
int protocolLine(int n) { return 132 + 12 * n; }
int fileLine(int n) { return 226 + 12 * n; }
int timeLine(int n) { return 322 + 12 * n; }
int dimensionLine(int n) { return 418 + 12 * n; }
int keysLine(int n) { return 502 + 12 * n; }
int settingsLine(int n) { return 25 + 12 * n; }
const std::initializer_list<int> kLabel = {15, 14};

class PanelTest : public ScreenTest {
protected:
    // A receive over a 2400 bit/s line, as the engines start one.
    void receiving(uint16_t protocol = 'Z') {
        line.speed = 2400;
        settings.direction = 'R';
        settings.protocol = protocol;
        up();
        transferEvent::batchStarted();
        transferEvent::started(TransferDirection::Receive, protocol);
    }
    void seconds(int s) { pc::advanceSimulatedTicks(uint32_t(s * 182 / 10 + 1)); }
    std::string rateText() { return readText(448, 25, 16); }
    std::string percentText() { return readText(448, 49, 8); }
};

TEST_F(PanelTest, LayoutTitlesLabelsAndKeyLegend) {
    struct Case {
        const char* name;
        bool view;
        char direction, protocol;
        std::vector<std::string> legend;
    };
    const Case cases[] = {
        {"view", true, 'S', 'Z', {"[Esc] Abort", "Skip file"}},
        {"sz", false, 'S', 'Z', {"[Esc] Abort", "Keep partial", "Delete rcv'd"}},
        {"rz", false, 'R', 'Z', {"[Esc] Abort", "Keep partial", "Delete rcv'd", "Resume abt'd", "Skip file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSettings();
        settings.viewCommand = c.view;
        settings.direction = c.direction;
        settings.protocol = uint16_t(c.protocol);
        settings.svga256Mode = 3;  // the keys box lies below a 480-line screen
        up();
        EXPECT_EQ(readText(kLeft, protocolLine(-1), 12, kLabel), "Protocol");
        EXPECT_EQ(readText(kLeft, protocolLine(2), 12, kLabel), "Status:");
        EXPECT_EQ(readText(kLeft, timeLine(2), 12, kLabel), "Remaining:");
        EXPECT_EQ(readText(kLeft, dimensionLine(2), 12, kLabel), "Color:");
        EXPECT_EQ(readText(155, 13, 14, kLabel), "Pixvane 1.20");
        EXPECT_EQ(readText(256, settingsLine(3), 16, kLabel), " Resume aborted:");
        for (size_t i = 0; i < c.legend.size(); ++i)
            EXPECT_EQ(readText(kLeft, keysLine(int(i)), 12, kLabel), c.legend[i]);
        // The hot keys are yellow: "[Esc]" and each further first letter.
        EXPECT_EQ(readText(kLeft, keysLine(0), 12, {14}), "[Esc]");
        EXPECT_EQ(readText(kLeft, keysLine(1), 12, {14}), c.legend[1].substr(0, 1));
        // The keys box ends below its last line (frame 4 below the inside).
        int bottom = 500 + 12 * int(c.legend.size());
        EXPECT_EQ(pc::getPixel(60, bottom - 1), 8);
        EXPECT_NE(pc::getPixel(60, bottom + 1), 8);
        shutDownGraphics();
    }
}

TEST_F(PanelTest, NameSizeAndLineSpeedEstimate) {
    receiving();
    transferEvent::fileNamed("PICTURE1.GIF");
    transferEvent::fileSize(12345);
    EXPECT_EQ(readText(kLeft, fileLine(0), 12), "PICTURE1.GIF");
    EXPECT_EQ(readText(kLeft, fileLine(1), 12), "12345");
    // 12345 bytes x 11 bits / 2400 bit/s = 56 s.
    EXPECT_EQ(readText(kLeft, timeLine(1), 12), "00:00:56");
    EXPECT_EQ(readText(kLeft, protocolLine(0), 12), "Zmodem");
    EXPECT_EQ(readText(kLeft, protocolLine(1), 12), "Receiving");
    EXPECT_EQ(readText(kLeft, fileLine(2), 12, kLabel), "Received:");
    // Texts in the left column are cut to 12 characters.
    transferEvent::fileNamed("AVERYLONGNAME.GIF");
    EXPECT_EQ(readText(kLeft, fileLine(0), 14), "AVERYLONGNAM");
}

TEST_F(PanelTest, XmodemEstimateCountsTwelveBitsAByte) {
    receiving('X');
    transferEvent::fileSize(12000);
    EXPECT_EQ(readText(kLeft, timeLine(1), 12), "00:01:00");
    EXPECT_EQ(readText(kLeft, protocolLine(0), 12), "Xmodem");
}

TEST_F(PanelTest, RetriesAndStatusShareALine) {
    receiving();
    transferEvent::retried(3);
    EXPECT_EQ(readText(kLeft, protocolLine(3), 12), "Retry #3");
    EXPECT_EQ(logFacts.errors, 3);
    transferEvent::status("Retry 4");
    EXPECT_EQ(readText(kLeft, protocolLine(3), 12), "Retry #3");
    transferEvent::status("Timeout");
    EXPECT_EQ(readText(kLeft, protocolLine(3), 12), "Timeout");
}

// The check in use has no place on the panel.
TEST_F(PanelTest, CheckInUseDrawsNothing) {
    receiving();
    std::vector<uint8_t> before = screenPixels();
    transferEvent::checkInUse(CheckKind::Crc32);
    transferEvent::checkInUse(CheckKind::Crc16);
    EXPECT_EQ(screenPixels(), before);
}

TEST_F(PanelTest, LargeNumbersGiveThePercentageInThousands) {
    receiving();
    transferEvent::fileSize(2000000);
    transferEvent::bytesDone(120000);
    EXPECT_EQ(percentText(), "6%");
    // 120 of 2000 on a 148-pixel bar: 8 pixels filled.
    EXPECT_EQ(pc::getPixel(448 + 7, 59), 10);
    EXPECT_EQ(pc::getPixel(448 + 8, 59), 2);
    EXPECT_EQ(pc::getPixel(448 + 147, 66), 2);
    EXPECT_NE(pc::getPixel(448 + 148, 59), 2);
}

TEST_F(PanelTest, ShownRateOnlyRisesDuringTheFirst10K) {
    receiving();
    transferEvent::fileSize(1000000);
    transferEvent::bytesDone(0);
    seconds(2);
    transferEvent::bytesDone(8000);
    int32_t e1 = logFacts.elapsedSeconds;
    ASSERT_GT(e1, 0);
    int32_t r1 = 8000 / e1;
    EXPECT_EQ(rateText(), std::to_string(r1) + " cps");
    seconds(4);
    transferEvent::bytesDone(9000);
    ASSERT_LT(9000 / logFacts.elapsedSeconds, r1);
    EXPECT_EQ(rateText(), std::to_string(r1) + " cps");
    seconds(4);
    transferEvent::bytesDone(20000);
    int32_t r3 = 20000 / logFacts.elapsedSeconds;
    ASSERT_LT(r3, r1);
    EXPECT_EQ(rateText(), std::to_string(r3) + " cps");
    // Remaining at that rate: (1000000 - 20000) / r3.
    int32_t left = (1000000 - 20000) / r3;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02d:%02d:%02d", left / 3600, left / 60 % 60, left % 60);
    EXPECT_EQ(readText(kLeft, timeLine(3), 12), expected);
}

// A new file of a batch starts with no rate: the last file's figure is
// neither shown nor kept as the floor the new rate has to pass.
TEST_F(PanelTest, ANewFileForgetsTheLastFilesRate) {
    receiving();
    transferEvent::fileSize(1000000);
    transferEvent::bytesDone(0);
    seconds(2);
    transferEvent::bytesDone(9000);
    ASSERT_NE(rateText().find(" cps"), std::string::npos);
    transferEvent::fileStarted();
    EXPECT_EQ(rateText().find_first_not_of(' '), std::string::npos) << rateText();
    transferEvent::fileSize(1000000);
    transferEvent::bytesDone(0);
    seconds(10);
    transferEvent::bytesDone(2000);
    const int32_t slower = 2000 / logFacts.elapsedSeconds;
    EXPECT_EQ(rateText(), std::to_string(slower) + " cps");
}

// The rate bar's whole: the effective rate x 10 / 84 when one is given
// (16-bit at most), else the line speed x 10 / 128 but at most 3500.
TEST_F(PanelTest, RateBarAgainstTheMaximumRate) {
    struct Case {
        uint32_t speed, effective;
        int32_t rate;
        int filled;  // of 148 pixels
    };
    const Case cases[] = {
        {2400, 0, 90, 90 * 148 / 187},
        {115200, 0, 1750, 74},      // 9000 cut to 3500
        {2400, 38400, 2286, 74},    // 4571
        {2400, 551343, 5000, 11},   // 65636 held at 65535, not wrapped to 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effective ? c.effective : c.speed);
        resetSettings();
        settings.effectiveBaud = c.effective;
        line.speed = c.speed;
        settings.direction = 'R';
        settings.protocol = 'Z';
        up();
        transferEvent::started(TransferDirection::Receive, 'Z');
        transferEvent::fileSize(100000000);
        transferEvent::bytesDone(0);
        seconds(3);
        elapsedTime(1);
        transferEvent::bytesDone(c.rate * logFacts.elapsedSeconds);
        ASSERT_EQ(rateText(), std::to_string(c.rate) + " cps");
        EXPECT_EQ(pc::getPixel(448 + c.filled - 1, 35), 10);
        EXPECT_EQ(pc::getPixel(448 + c.filled, 35), 8);
        shutDownGraphics();
    }
}

// A rate-based estimate replaces the shown one only when it is more than
// 20 s off, or more than 2 s off once less than a minute remains.
TEST_F(PanelTest, EstimateFollowsTheRateWithSomeSlack) {
    receiving();
    transferEvent::fileSize(1000000);
    transferEvent::bytesDone(0);
    auto at = [&](int s, int32_t rate) {
        seconds(s);
        elapsedTime(1);
        transferEvent::bytesDone(rate * logFacts.elapsedSeconds);
        return readText(kLeft, timeLine(1), 12);
    };
    EXPECT_EQ(at(10, 5000), "00:03:20");   // 200 s against 4583 s from the line speed
    EXPECT_EQ(at(5, 4750), "00:03:20");    // 210 s: within 20 s while minutes remain
    EXPECT_EQ(at(185, 4800), "00:03:28");  // 208 s, seconds before the end: more than 2 s
}

TEST_F(PanelTest, MeasurementStartsAtTheFirstCountAbove1K) {
    receiving();
    transferEvent::fileSize(1000000);
    transferEvent::bytesDone(50000);  // a resumed file: these bytes were on disk already
    seconds(3);
    transferEvent::bytesDone(56000);
    EXPECT_EQ(rateText(), std::to_string(6000 / logFacts.elapsedSeconds) + " cps");
}

TEST_F(PanelTest, WithoutAFileSizeTheEstimateShowsTheElapsedTime) {
    receiving();
    transferEvent::fileStarted();
    seconds(3);
    transferEvent::bytesDone(500);
    char expected[16];
    std::snprintf(expected, sizeof expected, "00:00:%02d", logFacts.elapsedSeconds);
    ASSERT_GE(logFacts.elapsedSeconds, 3);
    EXPECT_EQ(readText(kLeft, timeLine(1), 12), expected);
}

TEST_F(PanelTest, ViewCommandShowsNoRate) {
    settings.viewCommand = true;
    settings.direction = 'S';
    up();
    showTransferStart(0, msg(1720), msg(1726));
    transferEvent::fileStarted();
    transferEvent::fileSize(100000);
    transferEvent::bytesDone(0);
    seconds(2);
    transferEvent::bytesDone(50000);
    EXPECT_EQ(rateText(), "");
    EXPECT_EQ(pc::getPixel(448, 35), 8);
    EXPECT_EQ(percentText(), "50%");
    EXPECT_EQ(readText(kLeft, protocolLine(0), 12), "");
    EXPECT_EQ(readText(kLeft, protocolLine(1), 12), "Viewing");
    EXPECT_EQ(readText(kLeft, fileLine(2), 12, kLabel), "View:");
}

// The one viewer on the real screen: a file that cannot be drawn says why on
// the status line; one that is no GIF at all only when it was to be viewed.
TEST_F(PanelTest, PictureThatCannotBeShownSaysWhyOnTheStatusLine) {
    const std::string text = "This is a letter, not a picture.";
    const std::string damaged = std::string("GIF89a\x10\0\x10\0\0\0\0", 13) + "\x55";
    struct Case { bool view; std::string data; const char* status; } cases[] = {
        {true, text, "Not a GIF"},
        {false, text, ""},  // any file may be received; most are no pictures
        {false, damaged, "Bad GIF data"},
        {true, damaged, "Bad GIF data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        settings.viewCommand = c.view;
        settings.direction = c.view ? 'S' : 'R';
        up();
        showTransferStart(c.view ? 0 : 'X', msg(c.view ? 1720 : 1714), msg(c.view ? 1726 : 1725));
        viewerReset();
        EXPECT_EQ(viewerFeed(reinterpret_cast<const uint8_t*>(c.data.data()), unsigned(c.data.size())), 0);
        EXPECT_EQ(readText(kLeft, protocolLine(3), 12), c.status);
        shutDownGraphics();
    }
}

TEST_F(PanelTest, BatchTotalDrivesTimesAndProgress) {
    receiving();
    transferEvent::batchTotal(3000);
    transferEvent::batchTotal(9999);  // only the first total counts
    transferEvent::fileStarted();
    transferEvent::fileSize(1000);
    // The batch estimate replaces the file's: 3000 x 11 / 2400 = 13 s.
    EXPECT_EQ(readText(kLeft, timeLine(1), 12), "00:00:13");
    transferEvent::bytesDone(500);
    EXPECT_EQ(percentText(), "16%");
    transferEvent::fileStarted();
    transferEvent::fileSize(1000);
    transferEvent::bytesDone(1000);
    EXPECT_EQ(percentText(), "66%");
    // The batch remaining time: 1000 bytes at the line speed.
    EXPECT_EQ(readText(kLeft, timeLine(3), 12), "00:00:04");
    // More bytes than announced make the total grow.
    transferEvent::fileStarted();
    transferEvent::fileSize(2000);
    transferEvent::bytesDone(2000);
    EXPECT_EQ(percentText(), "100%");
}

TEST_F(PanelTest, SettingsValues) {
    struct Case {
        uint32_t speed;
        char connection;
        bool slow, rtsCts, resume;
        const char* baud;
        const char* flow;
        const char* link;
        const char* resumeText;
    };
    const Case cases[] = {
        {57600, 'M', false, true, true, " 57600", " On", " Modem", " On"},
        {115200, 'F', true, true, false, "115200", " Slow", "Fossil", " Off"},
        {2400, 'B', false, false, true, " 2400", " Off", " BIOS", " On"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        resetSettings();
        settings.direction = 'R';
        settings.protocol = 'Z';
        settings.port = 2;
        settings.fifoEnabled = false;
        settings.connection = Connection(c.connection);
        settings.slowHandshake = c.slow;
        settings.rtsCts = c.rtsCts;
        settings.resume = c.resume;
        settings.deleteReceived = true;
        line.speed = c.speed;
        up();
        showSettings();
        EXPECT_EQ(readText(200, settingsLine(0), 6), " COM2");
        EXPECT_EQ(readText(200, settingsLine(1), 6), c.baud);
        EXPECT_EQ(readText(200, settingsLine(2), 6), c.flow);
        EXPECT_EQ(readText(200, settingsLine(3), 6), " Off");
        EXPECT_EQ(readText(384, settingsLine(0), 6), c.link);
        EXPECT_EQ(readText(384, settingsLine(2), 6), " On");
        EXPECT_EQ(readText(384, settingsLine(3), 6), c.resumeText);
        shutDownGraphics();
    }
}

TEST_F(PanelTest, PictureDimensionsAndNameInTheFrame) {
    up();
    std::strcpy(hub.currentPath, "C:\\PICS\\SUNSET.GIF");
    PictureRect rect = viewerPictureRect();
    showPicture(640, 480, 256);
    EXPECT_EQ(readText(84, dimensionLine(0), 4), "640");
    EXPECT_EQ(readText(84, dimensionLine(1), 4), "480");
    EXPECT_EQ(readText(84, dimensionLine(2), 4), "256");
    EXPECT_EQ(readText(rect.x + 5, rect.y - 10, 12, {15}), "SUNSET.GIF");
    // The picture rectangle is cleared, the frame lies outside it.
    EXPECT_EQ(pc::getPixel(rect.x, rect.y), 8);
    EXPECT_EQ(pc::getPixel(rect.x - 1, rect.y + 5), 5);
    EXPECT_EQ(pc::getPixel(rect.x - 4, rect.y + 5), 9);
    // A smaller picture's numbers do not leave digits of the larger one.
    showPicture(64, 48, 16);
    EXPECT_EQ(readText(84, dimensionLine(0), 4), "64");
    EXPECT_EQ(readText(84, dimensionLine(2), 4), "16");
    // Five-digit sizes stay inside the box, and a shorter one that follows
    // leaves none of their digits behind.
    auto yellowFrom = [](int x0, int y) {
        int lit = 0;
        for (int x = x0; x < 128; ++x)
            for (int r = 0; r < 8; ++r) lit += pc::getPixel(x, y + r) == 14;
        return lit;
    };
    showPicture(10000, 65535, 256);
    EXPECT_EQ(readText(80, dimensionLine(0), 5), "10000");
    EXPECT_EQ(readText(80, dimensionLine(1), 5), "65535");
    for (int n : {0, 1}) EXPECT_EQ(yellowFrom(120, dimensionLine(n)), 0) << n;
    showPicture(640, 480, 16);
    for (int n : {0, 1}) EXPECT_EQ(yellowFrom(116, dimensionLine(n)), 0) << n;
    EXPECT_EQ(readText(84, dimensionLine(0), 4), "640");
    showPicture(20000, 10, 2);
    clearFields();
    EXPECT_EQ(yellowFrom(76, dimensionLine(0)), 0);
    // A name wider than the frame is left out.
    std::strcpy(hub.currentPath, std::string(70, 'N').c_str());
    showPicture(64, 48, 16);
    EXPECT_EQ(readText(rect.x + 5, rect.y - 10, 12, {15}), "");
}

TEST_F(PanelTest, ClearFieldsBlanksTheValues) {
    receiving();
    transferEvent::fileNamed("A.GIF");
    transferEvent::fileSize(5000);
    transferEvent::bytesDone(100);
    transferEvent::status("Timeout");
    clearFields();
    for (int y : {fileLine(0), fileLine(1), fileLine(3), timeLine(1), timeLine(3), protocolLine(3)})
        EXPECT_EQ(readText(kLeft, y, 12), "") << y;
    EXPECT_EQ(percentText(), "");
    EXPECT_EQ(pc::getPixel(448, 59), 8);
}

// A count told at every block draws only what changed: told again with
// nothing new, not a pixel; after something else drew over the fields, all
// of it again.
TEST_F(PanelTest, FieldsAreDrawnAgainOnlyWhenTheyChange) {
    receiving();
    transferEvent::fileSize(300000);
    transferEvent::bytesDone(262144);
    EXPECT_EQ(readText(kLeft, fileLine(3), 12), "262144");
    EXPECT_EQ(percentText(), "87%");
    const uint64_t version = pc::screenVersion();
    transferEvent::bytesDone(262144);
    EXPECT_EQ(pc::screenVersion(), version);
    // A shorter number leaves no digit of the longer one behind.
    transferEvent::bytesDone(99);
    EXPECT_EQ(readText(kLeft, fileLine(3), 12), "99");
    EXPECT_EQ(percentText(), "0%");
    clearFields();
    transferEvent::fileSize(300000);
    transferEvent::bytesDone(99);
    EXPECT_EQ(readText(kLeft, fileLine(1), 12), "300000");
    EXPECT_EQ(readText(kLeft, fileLine(3), 12), "99");
    EXPECT_EQ(percentText(), "0%");
    EXPECT_EQ(readText(kLeft, timeLine(3), 12), "00:22:54");
}

TEST_F(PanelTest, LargeLayoutOn600And768LineScreens) {
    struct Case {
        uint16_t mode;
        int barWidth, settingsWidth, frame;
    };
    for (const Case& c : {Case{2, 148, 460, 4}, Case{3, 248, 560, 8}, Case{4, 248, 560, 8}}) {
        SCOPED_TRACE(c.mode);
        resetSettings();
        settings.svga256Mode = c.mode;
        line.speed = 9600;
        up();
        transferEvent::started(TransferDirection::Receive, 'Y');
        transferEvent::fileSize(100);
        transferEvent::bytesDone(100);
        EXPECT_EQ(percentText(), "100%");
        EXPECT_EQ(pc::getPixel(448 + c.barWidth - 1, 59), 10);
        EXPECT_EQ(pc::getPixel(448 + c.barWidth, 59), 8);
        EXPECT_EQ(pc::getPixel(150 + c.settingsWidth - 1, 40), 8);
        EXPECT_EQ(pc::getPixel(150 + c.settingsWidth, 40), 9);  // the innermost band is light on the right
        PictureRect rect = viewerPictureRect();
        int y = rect.y + rect.height / 2;
        EXPECT_EQ(pc::getPixel(rect.x - c.frame, y), 9);
        EXPECT_EQ(pc::getPixel(rect.x - 1, y), 5);
        int outside = pc::getPixel(rect.x - c.frame - 1, y);
        EXPECT_TRUE(outside == 0 || outside == 1) << outside;
        shutDownGraphics();
    }
}

}  // namespace

// The console report's end line says why a file failed in the program's own
// words, also for an engine whose cancel has the last word on the panel.
#include "screen/console_report.h"

#include "common/messages.h"
#include "common/transfer_events.h"
#include "common/transfer_state.h"
#include "support/screen_fixture.h"

using namespace pixvane;

namespace {

class ConsoleReportTest : public ScreenTest {};

}  // namespace

TEST_F(ConsoleReportTest, FailureReasonSurvivesTheCancelsWord) {
    const struct {
        const char* status;   // the engine's reason, then the cancel's word
        bool aborted;
        const char* expected;
    } cases[] = {
        {"Lost carrier", false, "F.BIN: Failed (Lost carrier), "},
        {"", true, "F.BIN: Failed (Aborted), "},
        {"Retry", false, "F.BIN: Failed (Retry), "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TearDown();
        SetUp();
        installConsoleReport();
        testing::internal::CaptureStdout();
        transferEvent::started(TransferDirection::Receive, 'Z');
        transferEvent::fileNamed("F.BIN");
        transferEvent::fileSize(100);
        if (*c.status) transferEvent::status(c.status);
        transferEvent::status(Msg::ZmEnding, StatusRole::Passing);
        hub.abortFlag = c.aborted;
        std::snprintf(logFacts.name, sizeof logFacts.name, "%s", "F.BIN");
        transferEvent::fileEnded(false, false);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find(c.expected), std::string::npos) << console;
    }
}

// On a pipe or file (as here: the console is captured) each tenth of the
// file, or a pause of five seconds, gives one progress line with a newline;
// none repeats a tenth, none comes at the end (the end line follows), and
// PIXVANE_PROGRESS=0 leaves only the start and end lines.
TEST_F(ConsoleReportTest, ProgressLinesOnAPipeAtEachTenthOrAfterAPause) {
    auto run = [&](bool progress) {
        TearDown();
        if (progress) unsetenv("PIXVANE_PROGRESS");
        else setenv("PIXVANE_PROGRESS", "0", 1);
        SetUp();
        unsetenv("PIXVANE_PROGRESS");
        installConsoleReport();
        testing::internal::CaptureStdout();
        transferEvent::started(TransferDirection::Receive, 'Z');
        transferEvent::fileNamed("F.BIN");
        transferEvent::fileSize(1000);
        for (int done : {50, 99, 100, 150, 199}) transferEvent::bytesDone(done);
        pc::advanceSimulatedTicks(110);  // six seconds without a new tenth
        transferEvent::bytesDone(210);
        transferEvent::bytesDone(250);
        transferEvent::bytesDone(1000);
        logFacts.bytes = 1000;
        std::snprintf(logFacts.name, sizeof logFacts.name, "%s", "F.BIN");
        transferEvent::fileEnded(false, true);
        return testing::internal::GetCapturedStdout();
    };
    const std::string with = run(true);
    EXPECT_EQ(with.find('\r'), std::string::npos) << with;
    EXPECT_EQ(with.find('\033'), std::string::npos) << with;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = with.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(with.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << with;
    EXPECT_EQ(lines[0].rfind("Receiving F.BIN (1000 bytes) with Zmodem", 0), 0u) << with;
    EXPECT_EQ(lines[1].rfind("  100 of 1000 bytes  10%", 0), 0u) << with;
    EXPECT_EQ(lines[2].rfind("  210 of 1000 bytes  21%", 0), 0u) << with;
    EXPECT_EQ(lines[3].rfind("F.BIN: Completed, 1000 bytes", 0), 0u) << with;

    const std::string without = run(false);
    EXPECT_EQ(without.find(" of 1000 bytes"), std::string::npos) << without;
    EXPECT_NE(without.find("F.BIN: Completed"), std::string::npos) << without;
}

// The console report's end line says why a file failed in the program's own
// words, also for an engine whose cancel has the last word on the panel.
#include "screen/console_report.h"

#include "common/messages.h"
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
        consoleReport("r", {PanelValue(unsigned('Z'))});
        consoleReport("\x01" "f", {PanelValue("F.BIN"), PanelValue(unsigned(100))});
        if (*c.status) consoleReport("m", {PanelValue(c.status)});
        consoleReport("m", {PanelValue(msg(Msg::ZmEnding))});
        hub.abortFlag = c.aborted;
        std::snprintf(logFacts.name, sizeof logFacts.name, "%s", "F.BIN");
        logHook()(0, 0);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find(c.expected), std::string::npos) << console;
    }
}

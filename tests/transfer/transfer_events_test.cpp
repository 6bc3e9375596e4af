// The transfer events: what the log writes is kept as they are told, with
// or without a screen listening, and each listener hears every event once.
#include "common/transfer_events.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/transfer_state.h"

using namespace pixvane;

namespace {

// Writes down what it hears, tagged, into a shared journal.
struct Recorder : TransferListener {
    std::vector<std::string>* journal;
    char tag;
    std::string endReason;
    Msg endId = Msg::None;
    Recorder(std::vector<std::string>* j, char t) : journal(j), tag(t) {}
    void fileNamed(const char* name) override { journal->push_back(std::string(1, tag) + name); }
    void fileEnded(const FileEnd& end) override {
        endReason = end.reason.text;
        endId = end.reason.id;
    }
};

class TransferEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearTransferListeners();
        logFacts = LogFacts{};
    }
    void TearDown() override { clearTransferListeners(); }
};

TEST_F(TransferEventsTest, ErrorCountIsKeptWithNoListener) {
    transferEvent::retried(4);
    EXPECT_EQ(logFacts.errors, 4u);
    transferEvent::retried(5000000000LL);  // held at the largest count, not wrapped
    EXPECT_EQ(logFacts.errors, uint32_t(INT32_MAX));
    transferEvent::retried(-2);
    EXPECT_EQ(logFacts.errors, 0u);
    transferEvent::retried(3);
    transferEvent::fileStarted();  // a new file counts its own errors
    EXPECT_EQ(logFacts.errors, 0u);
}

// The reason a file ended with: the last status word that can be one, kept
// in its own copy (an engine's status text may be a buffer it reuses), and
// forgotten when the next transfer starts.
TEST_F(TransferEventsTest, FileEndCarriesTheLastReason) {
    std::vector<std::string> journal;
    Recorder listener(&journal, 'a');
    addTransferListener(&listener);
    struct Case {
        const char* name;
        void (*tell)();
        const char* reason;
        Msg id;
    };
    const Case cases[] = {
        {"none", [] {}, "", Msg::None},
        {"passing word after the reason",
         [] {
             transferEvent::status(Msg::ZmSendLostCarrier);
             transferEvent::status(Msg::ZmEnding, StatusRole::Passing);
         },
         msg(Msg::ZmSendLostCarrier), Msg::ZmSendLostCarrier},
        {"text from a reused buffer",
         [] {
             char buffer[16];
             std::snprintf(buffer, sizeof buffer, "NAK %d", 12);
             transferEvent::status(buffer);
             std::snprintf(buffer, sizeof buffer, "overwritten");
         },
         "NAK 12", Msg::None},
        {"a later word replaces an earlier one",
         [] {
             transferEvent::status(Msg::ZmSendRetry);
             transferEvent::status(Msg::ZmSendSkipped);
         },
         msg(Msg::ZmSendSkipped), Msg::ZmSendSkipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transferEvent::status(Msg::BpAborted);  // the run before: forgotten at the start
        transferEvent::started(TransferDirection::Send, 'Z');
        c.tell();
        transferEvent::fileEnded(true, false);
        EXPECT_EQ(listener.endReason, c.reason);
        EXPECT_EQ(listener.endId, c.id);
        EXPECT_STREQ(lastTransferReason().text, c.reason);
    }
}

TEST_F(TransferEventsTest, ListenersHearInTheOrderAddedAndOnce) {
    std::vector<std::string> journal;
    Recorder first(&journal, 'a'), second(&journal, 'b');
    addTransferListener(&first);
    addTransferListener(&second);
    addTransferListener(&first);  // set-up run twice registers nothing new
    transferEvent::fileNamed("X.GIF");
    EXPECT_EQ(journal, (std::vector<std::string>{"aX.GIF", "bX.GIF"}));
    clearTransferListeners();
    transferEvent::fileNamed("Y.GIF");
    EXPECT_EQ(journal.size(), 2u);
}

}  // namespace

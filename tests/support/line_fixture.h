// A test with COM1 open through the real serial front end, UART driver and
// emulated UART, its far end a ScriptedPeer, on the simulated clock, and a
// fresh receive directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "frame/program_state.h"
#include "pc/machine.h"
#include "serial/comm.h"
#include "screen/screen.h"
#include "support/screen_fixture.h"
#include "serial/timing.h"
#include "transfer/hub.h"
#include "transfer/log.h"
#include "support/scripted_peer.h"
#include "support/test_files.h"

using namespace pixvane;

class LineTest : public ::testing::Test {
protected:
    ScriptedPeer* peer = nullptr;
    std::filesystem::path dir;

    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        char pattern[] = "/tmp/pixvane-xy-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        resetProgramState();
        pc::boot();
        pc::useSimulatedClock(0);
        auto link = std::make_unique<ScriptedPeer>();
        peer = link.get();
        pc::attachLink(1, std::move(link));
        const std::string receive = dir.string() + "/";
        std::snprintf(settings.receiveDirectories, sizeof settings.receiveDirectories, "%s",
                      receive.c_str());
        settings.port = 1;
        selectConnection('M');
        setPort(1);
        openLine(1, 115200, 3);
    }

    void TearDown() override {
        resetProgramState();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Lets the emulated UART put out what is still in its FIFO.
    void settle() {
        for (int i = 0; i < 20; ++i) pc::advanceSimulatedTicks(1);
        for (int i = 0; i < 20; ++i) releaseTimeSlice();
    }

    // The status panel on a screen without a window, and the count it shows.
    static void showPanel() {
        setenv("PIXVANE_SCREEN", "none", 1);
        pc::setCardModes("");
        ASSERT_EQ(setUpGraphics(), 1);
    }
    static std::string panelCount() { return readText(20, 262, 13); }
    static std::string panelStatus() { return readText(20, 168, 12); }

    std::string hostFile(const std::string& name) const { return (dir / name).string(); }

    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

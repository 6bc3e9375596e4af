// The B+ tests' line: COM1 through the real front end and UART driver, its
// far end a scripted peer that our host plays, on the simulated clock.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/bp_host.h"
#include "bplus/bplus_packet.h"
#include "support/line_fixture.h"

using namespace pixvane;

class BplusLine : public LineTest {
protected:
    using Bytes = BpHost::Bytes;
    BpHost host;

    void SetUp() override {
        LineTest::SetUp();
        bpReleaseBuffers();
        ASSERT_TRUE(bpEnsureBuffers());
        host.emit = [this](const Bytes& bytes) { peer->answer(bytes); };
        peer->react = [this](ScriptedPeer&, uint8_t byte) { host.feed(byte); };
    }
    void TearDown() override {
        bpReleaseBuffers();
        LineTest::TearDown();
    }

    // What the terminal sent from `from` on, once the UART has put it out.
    Bytes sentSince(size_t from) {
        settle();
        return Bytes(peer->sent.begin() + long(from), peer->sent.end());
    }
    // Where the terminal's output stands once the UART has put it out.
    size_t mark() {
        settle();
        return peer->sent.size();
    }
    static size_t count(const Bytes& bytes, const Bytes& what) {
        size_t n = 0;
        for (size_t i = 0; i + what.size() <= bytes.size(); ++i)
            n += std::equal(what.begin(), what.end(), bytes.begin() + long(i));
        return n;
    }
};

// A whole `qb` session as the program runs it: from no buffers, logging each
// file to transfer.log, uploads allowed from one send directory (the test's
// own unless a test names another).
class BplusSession : public BplusLine {
protected:
    void SetUp() override {
        BplusLine::SetUp();
        // bpRun starts from no buffers, as the program does.
        bpReleaseBuffers();
        bpSetSendLookup(nullptr);
        logPath = hostFile("transfer.log");
        settings.dszLogPath = logPath;
        settings.hasDszLog = true;
        settings.protocol = 'C';
        setSendDirectory(dir);
    }
    void TearDown() override {
        bpSetSendLookup(nullptr);
        BplusLine::TearDown();
    }
    void setSendDirectory(const std::string& path) {
        std::snprintf(settings.sendDirectories, sizeof settings.sendDirectories, "%s/", path.c_str());
    }
    std::string logText() const {
        std::ifstream in(logPath, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The log's last line without its CR LF.
    std::string lastLogLine() const {
        std::string text = logText();
        if (text.size() >= 2) text.resize(text.size() - 2);
        return text.substr(text.find_last_of('\n') + 1);
    }
    std::string logPath;
};

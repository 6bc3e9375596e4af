// Start-up, the four run loops (receive, send, B+, view) and shut-down.
#include "frame/driver.h"

#include "frame/program_state.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bplus/bplus.h"
#include "common/messages.h"
#include "common/protocol.h"
#include "frame/options.h"
#include "common/settings.h"
#include "common/transfer_events.h"
#include "gif/viewer.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "screen/console_report.h"
#include "screen/screen.h"
#include "screen/status_panel.h"
#include "serial/comm.h"
#include "serial/timing.h"
#include "frame/dispatch.h"
#include "transfer/hub.h"
#include "transfer/naming.h"
#include "transfer/zm_options.h"

namespace pixvane {

namespace {

bool lineOpened = false;
bool graphicsUp = false;
// Given back to the allocator when memory runs out, so that leaving
// graphics mode and printing the message still have room.
char* memoryReserve = nullptr;

void outOfMemoryHandler() { outOfMemory(); }

// The words of PIXVANE, cut at runs of blanks; any other character,
// a tab too, belongs to a word.
std::vector<std::string> environmentWords(const char* value) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = value;; ++p) {
        if (*p == ' ' || *p == 0) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*p == 0) break;
        } else {
            word += *p;
        }
    }
    return words;
}

// When a port's far side is standard output, the reports of the start-up
// go to standard error too, so they never reach the remote as line noise.
// The port is not known yet then: any port set up that way counts.
void consoleAwayFromTheLine() {
    for (int com = 1; com <= 8; ++com)
        if (pc::comLinkWritesStdout(com)) pc::setConsoleToStderr(true);
}

bool isSendBatch() {
    const ProtocolInfo* info = protocolInfo(settings.protocol);
    return info && info->batch;
}

// Opens the serial line in the order the drivers expect; false when the
// port's link cannot be had (the reason is on the console).
bool openSerialLine() {
    if (!pc::ensureLink(settings.port)) return false;
    setPort(settings.port);
    uint8_t port = settings.port, format = 3;
    uint32_t speed = 0;
    queryPort(&port, &speed, &format);
    if (settings.baudHundreds == 0) settings.baudHundreds = uint16_t(speed / 100);
    setFifoEnabled(settings.fifoEnabled);
    uint32_t bits = uint32_t(settings.baudHundreds) * 100;
    settings.connection = uint16_t(chooseConnection(char(settings.connection), settings.port, bits));
    selectConnection(char(settings.connection));
    openLine(settings.port, bits, 3);
    lineOpened = true;
    uint16_t xon = settings.xonXoff ? 2 : 0;
    setFlowControl(uint16_t((settings.rtsCts ? 1 : 0) | xon));
    setInterruptTransmit(!windowsEnhancedMode());
    if (settings.rtsCts && !ctsPresent()) {
        // Nothing would ever be sent with CTS low under hardware flow control.
        settings.rtsCts = false;
        settings.slowHandshake = false;
        setFlowControl(xon);
    }
    if (pc::Link* link = pc::linkFor(settings.port)) {
        const uint32_t pace = link->pacedBitsPerSecond();
        consoleReportLine(settings.port, link->describeUnpaced().c_str(), pace ? pace : lineBaud(), pace != 0);
    }
    return true;
}

bool runHadFailedFile() { return hub.filesFailed > hub.filesSkippedHere; }

bool isReceiveRun() {
    return settings.direction == 'R' && !settings.viewCommand && settings.protocol != 'C';
}

// Before the first byte of a receive: the port and what it waits for, so
// that a quiet line is not taken for a hang.
void reportWaitingForSender() {
    std::string port = "COM" + std::to_string(settings.port);
    if (const pc::Link* link = pc::linkFor(settings.port)) port += " (" + link->describe() + ")";
    consoleReportWaiting(uint16_t(settings.protocol), port.c_str());
}

// The name and extension of a path, for the panel.
const char* baseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    return base;
}

// Shows one file from disk through the idle poll; false when it could not
// be opened (it is passed over without a message).
bool viewFile(const char* name) {
    hubFileStarted('S', name, 0);
    if (!hub.localFile) return false;
    long length = pc::dosFileLength(hub.localFile);
    if (length < 0) length = 0;
    showTransferStart(0, msg(Msg::PanelView), msg(Msg::PanelViewing));
    transferEvent::fileStarted();
    transferEvent::fileNamed(baseName(name));
    transferEvent::fileSize(length);
    transferEvent::bytesDone(0);
    hub.skipRequested = false;
    for (unsigned polls = 1; !hub.abortFlag && hub.viewingFlag && !hub.skipRequested; ++polls) {
        hubIdlePoll();
        if (polls % 16 == 0 && hub.localFile) {
            long position = std::ftell(hub.localFile);
            if (position >= 0) transferEvent::bytesDone(position);
        }
    }
    if (!hub.abortFlag && !hub.skipRequested) transferEvent::bytesDone(length);
    return true;
}

// The pause after a received file or a viewed picture: the view delay, or
// until space, Esc or S.
void pauseAfterFile() {
    hub.continueFlag = 0;
    hub.skipRequested = false;
    if (settings.viewDelay == 0) return;
    uint32_t deadline = hubDeadline(uint32_t(settings.viewDelay) * 18);
    while (!hubExpired(deadline) && !hub.continueFlag && !hub.abortFlag && !hub.skipRequested)
        hubIdlePoll();
}

// The run loop, one step per file; returns the last result.
int runCommand() {
    bool receiving = settings.direction == 'R' && !settings.viewCommand;
    hub.abortFlag = 0;
    hub.continueFlag = 0;
    hub.skipRequested = false;
    transferEvent::batchStarted();
    // Pictures are viewed one by one, each drawn whole before the next:
    // their progress is their own, not that of the list.
    if (fileQueue.count > 1 && settings.direction == 'S' && !settings.viewCommand)
        transferEvent::batchTotal(fileQueue.batchTotal);
    int index = 0, result = 1, fileNumber = 0;
    bool done = false;
    while (!done && !hub.abortFlag) {
        hub.viewingFlag = 1;
        viewerReset();
        // What this step received is known by the path it starts.
        hub.currentPath[0] = 0;
        hub.currentFile.clear();
        hub.currentDirection = 0;
        bool handledFile = false;
        if (isProtocol(settings.protocol, Protocol::QuickB)) {
            bpSetSendLookup(findSendDirectory);
            result = bpRun();
            done = true;
            handledFile = hub.currentPath[0] != 0;
        } else if (settings.viewCommand) {
            if (index >= fileQueue.count) {
                result = 0;
                done = true;
            } else {
                handledFile = viewFile(fileQueue.names[index++].c_str());
            }
        } else if (settings.direction == 'S') {
            result = runTransfer('S', fileQueue.names[index++].c_str(), settings.protocol);
            done = index >= fileQueue.count || result == kResultFailed;
            handledFile = hub.currentPath[0] != 0;
        } else {
            result = runTransfer('R', fileQueue.names[0].c_str(), settings.protocol);
            done = result == kResultEnd || result == kResultFailed;
            handledFile = hub.currentPath[0] != 0;
        }
        viewerRelease();
        if (hub.localFile) hubCloseLocalFile();
        if (receiving) disposeReceivedFile(result);
        // A name that could not be opened for viewing keeps the step's
        // result, so the pause follows it as it follows a picture.
        if (result != kResultEnd && result != kResultFailed && !hub.abortFlag && !hub.skipRequested)
            pauseAfterFile();
        if (handledFile) snapshotScreen(++fileNumber);
    }
    // Esc or a hang-up signal between two files leaves a transfer unfinished:
    // that is a failure for whoever started us, not a success.
    if (!done && !settings.viewCommand) result = kResultFailed;
    return result;
}

}  // namespace

void outOfMemory() {
    // A failure while we leave would come back here: let it end the program.
    std::set_new_handler(nullptr);
    delete[] memoryReserve;
    memoryReserve = nullptr;
    if (!settings.viewCommand && lineOpened) closeLine(0);
    lineOpened = false;
    // Leaving graphics mode may want memory too (the last snapshot); when
    // even the reserve is not enough, the text screen still comes back.
    try {
        if (graphicsUp) shutDownGraphics();
    } catch (const std::bad_alloc&) {
    }
    graphicsUp = false;
    pc::consoleWrite(msg(Msg::NotEnoughMemory));
    pc::consoleWrite("\n");
    programExit(1);
}

void readStartupSettings(int argc, char** argv) {
    resetSettings();
    std::set_new_handler(outOfMemoryHandler);
    // Ctrl-Break (SIGINT) is ignored by the virtual PC itself.
    if (const char* log = std::getenv("DSZLOG"); log && *log) {
        settings.dszLogPath = log;
        settings.hasDszLog = true;
    }
    if (const char* port = std::getenv("DSZPORT")) setPortArgument(port);
    if (const char* receive = std::getenv("DIRRX")) setDirectories(receive, 'R');
    if (const char* longNames = std::getenv("PIXVANE_LONGNAMES"); longNames && *longNames) {
        const std::string value = longNames;
        if (value != "0" && value != "1") {
            pc::consolePrintf("Error - PIXVANE_LONGNAMES: \"%s\" is neither 0 nor 1\n", longNames);
            programExit(1);
        }
        settings.longNames = value == "1";
    }
    if (const char* words = std::getenv("PIXVANE")) {
        std::vector<std::string> texts = environmentWords(words);
        std::vector<char*> pointers;
        for (std::string& text : texts) pointers.push_back(text.data());
        parseOptions(int(pointers.size()), pointers.data());
    }
    // Names after a command word in PIXVANE stay queued: they are sent or
    // viewed before the names of the command line.
    parseOptions(argc - 1, argv + 1);
}

int checkCommand(int argc, char** argv) {
    if (settings.errorCode == 0) {
        if (settings.direction == 0) {
            if (argc <= 1) {
                printUsage();
                return 1;
            }
            settings.errorCode = 2;
        } else if (settings.direction == 'R' && (settings.protocol == 'X' || settings.protocol == 'O')) {
            if (fileQueue.count == 0) settings.errorCode = 4;
        } else if (settings.direction == 'S') {
            if (fileQueue.count == 0) settings.errorCode = 4;
            else if (!settings.viewCommand && fileQueue.count > 1 &&
                     (settings.protocol == 'X' || settings.protocol == 'O' || settings.protocol == 'Y'))
                settings.errorCode = 1;
        }
    }
    if (settings.errorCode == 0) return 0;
    reportCommandError(argc - 1, argv + 1, argc - 1);
    return 1;
}

int pixvaneMain(int argc, char** argv) {
    // The Linux conventions, only as the one word: any other word keeps its
    // meaning (and "--help" among others is still a bad command).
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printHelp();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        pc::consoleWrite(kVersionText);
        return 0;
    }
    installProgramHooks();
    pc::boot();
    installConsoleReport();
    consoleAwayFromTheLine();
    lineOpened = graphicsUp = false;
    // Untouched, so it costs address space only; enough for the last
    // snapshot. Without room for it the program runs without a reserve.
    std::set_new_handler(nullptr);
    if (!memoryReserve) memoryReserve = new (std::nothrow) char[8 << 20];
    readStartupSettings(argc, argv);
    if (checkCommand(argc, argv)) {
        pc::shutdown();
        return 1;
    }
    if (!settings.viewCommand && !openSerialLine()) {
        pc::shutdown();
        return 1;
    }
    int result = kResultFailed;
    hub.filesLogged = hub.filesFailed = hub.filesSkippedHere = 0;
    if (setUpGraphics()) {
        graphicsUp = true;
        if (isReceiveRun() || (!settings.viewCommand && settings.protocol == 'C')) reportWaitingForSender();
        result = runCommand();
        if (!settings.viewCommand && settings.direction == 'S' && result != kResultFailed && isSendBatch()) {
            result = runTransfer('S', "", settings.protocol);
            // Every file was acknowledged before the batch's closing
            // exchange: a peer that hangs up or goes quiet during it has
            // them all.
            if (result == kResultFailed && hub.filesLogged > 0 && !runHadFailedFile()) result = kResultEnd;
        }
        consoleReportRunEnded(result == kResultFailed);
        shutDownGraphics();
        graphicsUp = false;
    }
    if (!settings.viewCommand && lineOpened) closeLine(0);
    lineOpened = false;
    pc::shutdown();
    // A file that failed or was refused fails the run, whatever came after
    // it: the log says which one.
    return result == kResultFailed || runHadFailedFile() ? 1 : 0;
}

}  // namespace pixvane

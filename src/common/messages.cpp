// The message table: every text the user sees, fetched by id.
#include "common/messages.h"

#include <cstdio>

namespace pixvane {

namespace {

// Turns a message id into its text through one switch and guarantees the caller a string, never
// null. The public lookup passes the raw 16-bit id to knownText, whose literals live as long as
// the program; when that yields null, lookup writes a numbered error text into one shared buffer.
// Nothing has to be set up first, and only this fallback path changes shared state. Some texts are
// printf formats returned with their placeholders unfilled, so the caller must supply arguments of
// the matching number and types.
const char* knownText(Msg id) {
    switch (id) {
    // Banner of the usage text.
    case Msg::Banner: return "Pixvane 1.20  Serial file transfer that shows GIF pictures as they travel\r\n";

    // Usage text.
    case Msg::UsageLine: return "\r\nUsage: PIXVANE [Options] Command [Files] [@ListFile]\r\n";
    // Usage lines end in their own \r\n, so they can be printed back to back; the extra \r\n in
    // front of a heading leaves a blank line above it.
    case Msg::UsageBasicOptions: return "\r\nBasic options:\r\n";
    case Msg::UsagePortOption: return "    -pP              Define the COM port that you are using\r\n";
    case Msg::UsageDirectoryOption: return "    -fDIR            Define the file directory\r\n";
    case Msg::UsageSlowHandshakeOption: return "    -hs              Use slow handshake\r\n";
    case Msg::UsageVgaModeOption: return "    -vW,H,C          Set the VGA mode\r\n";
    case Msg::UsageBasicCommands: return "\r\nBasic commands:\r\n";
    case Msg::UsageReceiveCommands: return "    rz/rb/rx/qb      Receive files using Zmodem/Batch Ymodem/Xmodem/QuickB\r\n";
    case Msg::UsageSendCommands: return "    sz/sb/sx/qb      Send files using Zmodem/Batch Ymodem/Xmodem/QuickB\r\n";
    case Msg::UsageQuickBCommand: return "    qb               Send or receive file using CompuServe QuickB\r\n";
    case Msg::UsageViewCommand: return "    view             View GIF files\r\n";
    case Msg::UsageExamples: return "\r\nExamples:\r\n";
    case Msg::UsageExampleZmodem:
        // The compiler joins adjacent literals into one text, so each piece must carry its own
        // line break.
        return "\r\nPIXVANE -p2 rz -rg\r\n"
               "    Receive files using Zmodem with crash recovery and GIF recovery. \r\n"
               "    COM2 will be used at current speed.\r\n";
    case Msg::UsageExampleYmodemG:
        // The closing remark on COM1 holds because TransferSettings starts with port 1; the two
        // must change together.
        return "\r\nPIXVANE -hs -fD:\\DOWNLOAD -k -e14400 rb -g\r\n"
               "    Receive files using Ymodem-G with slow handshake. Received files \r\n"
               "    go to D:\\DOWNLOAD. Do not keep partially received files. Set \r\n"
               "    effective baud rate to 14400. COM1 will be used by default.\r\n";
    case Msg::UsageExampleQuickB:
        return "\r\nPIXVANE -qx -b2400 -cF -m -d qb\r\n"
               "    Transfer file using CompuServe QuickB. Direct Corvatel support. \r\n"
               "    Use 2400 baud through the Fossil driver and SuperVGA 64 grey-scale \r\n"
               "    display mode. Delete received files!\r\n";
    case Msg::UsageExampleXmodem:
        return "\r\nPIXVANE -v640,480,16 -fifo sx D:\\UPLOAD\\PIXVANE.GIF\r\n"
               "    Send D:\\UPLOAD\\PIXVANE.GIF using Xmodem. VGA 640x480 16 grey-scale \r\n"
               "    display mode will be used. The 16550 FIFO buffer will be disabled.\r\n";
    case Msg::UsageExampleView:
        return "\r\nPIXVANE -v800 -w5 view @GIFLIST.TXT\r\n"
               "    View all GIF files in the GIFLIST.TXT list file. SuperVGA 800x600 \r\n"
               "    256 color display mode will be used. Delay 5 seconds between files. \r\n";
    case Msg::UsageEnd: return "";

    // Settings labels and values, key legend.
    case Msg::LabelPort: return "Port:";
    case Msg::LabelBaud: return "Baud:";
    case Msg::LabelFlow: return "Flow:";
    case Msg::LabelFifo: return "Fifo:";
    // These four labels are padded in front to 16 characters so that their colons line up: five
    // spaces before the 11 of "Connection:", none before "Delete received:".
    case Msg::LabelConnection: return "     Connection:";
    case Msg::LabelKeepPartial: return "   Keep partial:";
    case Msg::LabelDeleteReceived: return "Delete received:";
    case Msg::LabelResumeAborted: return " Resume aborted:";
    // The seven values are six characters wide, padding included, so one drawn over another at the
    // same spot covers it completely. "Fossil" fills the width by itself; a longer word would
    // break this.
    case Msg::ValueOn: return " On   ";
    case Msg::ValueOff: return " Off  ";
    case Msg::ValueSlow: return " Slow ";
    case Msg::ValueModem: return " Modem";
    case Msg::ValueComputer: return " Comp ";
    case Msg::ValueFossil: return "Fossil";
    case Msg::ValueBios: return " BIOS ";
    case Msg::KeyTitle: return "Key";
    case Msg::KeyAbort: return "[Esc] Abort";
    case Msg::KeyKeepPartial: return "Keep partial";
    case Msg::KeyDeleteReceived: return "Delete rcv'd";
    case Msg::KeyResumeAborted: return "Resume abt'd";
    case Msg::KeySkipFile: return "Skip file";

    // Console messages of the frame.
    case Msg::NotEnoughMemory: return "\n\nError - Not enough memory";
    case Msg::PressEnter: return "\r\nPress ENTER to continue ";
    // The console report without a window: a receiver that waits for its
    // sender says so (the article, the protocol's name, the port), and a
    // resumed file where it goes on.
    case Msg::ConsoleWaiting: return "Waiting for %s %s sender on %s...";
    // %lu takes an unsigned long. Variadic arguments are not converted to suit the format, so an
    // offset of another integer type has to be cast first.
    case Msg::ConsoleResuming: return "Resuming at %lu bytes";
    // B+ is the terminal side: the host starts every transfer.
    case Msg::ConsoleWaitingHost: return "Waiting for the %s host on %s...";

    // Status panel labels and words.
    case Msg::PanelFile: return "File";
    case Msg::PanelSent: return "Sent:";
    case Msg::PanelReceived: return "Received:";
    case Msg::PanelResume: return "Resume:";
    case Msg::PanelTime: return "Time";
    case Msg::PanelEstimated: return "Estimated:";
    case Msg::PanelRemaining: return "Remaining:";
    case Msg::PanelView: return "View:";
    case Msg::PanelProtocol: return "Protocol";
    // %-5d takes an int and pads on the right: 7 gives "Retry #7" plus four spaces, 12 characters
    // in all, so a smaller number drawn later wipes out the digits of a larger one. From 100000 on
    // the text outgrows 12.
    case Msg::PanelRetryNumber: return "Retry #%-5d";
    case Msg::PanelStatus: return "Status:";
    case Msg::PanelSending: return "Sending";
    case Msg::PanelReceiving: return "Receiving";
    case Msg::PanelViewing: return "Viewing";
    case Msg::PanelDimension: return "Dimension";
    case Msg::PanelWidth: return "Width:";
    case Msg::PanelHeight: return "Height:";
    case Msg::PanelColor: return "Color:";
    case Msg::NoGraphicMode: return "Cannot switch to graphic mode. Program aborted.";
    // Why a picture cannot be shown, on the panel's status line (at most 12
    // characters, the width of the line).
    case Msg::NotAGif: return "Not a GIF";
    case Msg::BadGifData: return "Bad GIF data";
    case Msg::CannotShow: return "Cannot show";
    case Msg::BadPicture: return "Bad picture";

    // Xmodem/Ymodem receiver.
    case Msg::XyRecvCreateError: return "Create error";
    case Msg::XyRecvLostCarrier: return "Lost carrier";
    case Msg::XyRecvBadPacket: return "Bad packet";
    case Msg::XyRecvAborted: return "Aborted";
    case Msg::XyRecvWaiting: return "Waiting";
    case Msg::XyRecvTimeout: return "Timeout";
    case Msg::XyRecvWriteError: return "Write error";
    case Msg::XyRecvHeaderError: return "Header error";
    case Msg::XyRecvEndOfFile: return "End of file";
    case Msg::XyRecvCompleted: return "Completed";
    // Same word as XyRecvAborted under a separate id. Status events carry the id beside the text,
    // so compare ids, not words, to tell the two apart.
    case Msg::XyRecvAbortedByPeer: return "Aborted";
    // Why the receiver gave up asking: silence, bytes that never made a
    // block, or blocks that kept failing (12 characters: the panel's line).
    case Msg::XyRecvNoAnswer: return "No answer";
    case Msg::XyRecvGarbage: return "Only garbage";
    case Msg::XyRecvTooManyErrors: return "Error limit";
    case Msg::XyRecvFileGone: return "File removed or replaced";
    // Xmodem/Ymodem sender.
    case Msg::XySendAborted: return "Aborted";
    case Msg::XySendLostCarrier: return "Lost carrier";
    case Msg::XySendUnknownFile: return "Unknown file";
    case Msg::XySendAbortedByPeer: return "Aborted";
    case Msg::XySendTimeout: return "Timeout";
    case Msg::XySendError: return "Send error";
    case Msg::XySendAbortedOther: return "Aborted";
    case Msg::XySendEndOfFile: return "End of file";
    case Msg::XySendCompleted: return "Completed";
    case Msg::XySendFileTooLarge: return "File too large";
    case Msg::XySendLineHeld: return "Line held by flow control";
    // Zmodem receiver.
    case Msg::ZmRecvWaiting: return "Waiting";
    case Msg::ZmRecvLostCarrier: return "Lost carrier";
    case Msg::ZmRecvRetry: return "Retry";
    case Msg::ZmRecvFileError: return "File error";
    case Msg::ZmRecvOpenError: return "Open error";
    case Msg::ZmRecvCompleted: return "Completed";
    case Msg::ZmRecvCloseError: return "Close error";
    case Msg::ZmRecvNoSender: return "No answer from the sender";
    case Msg::ZmRecvNameTooLong: return "Name too long";
    case Msg::ZmRecvProtected: return "Protected: file exists";
    case Msg::ZmRecvCancelled: return "Cancelled by the sender";
    case Msg::ZmRecvFileTooLarge: return "File too large";
    case Msg::ZmRecvFileGone: return "File removed or replaced";
    // "NAME is no ordinary file: stored as NEWNAME"
    case Msg::ZmRecvStoredAnew: return "is no ordinary file: stored as";
    // Zmodem sender.
    case Msg::ZmSendLostCarrier: return "Lost carrier";
    case Msg::ZmSendCompleted: return "Completed";
    case Msg::ZmSendUnknownFile: return "Unknown file";
    case Msg::ZmSendRetry: return "Retry";
    case Msg::ZmSendNoReceiver: return "No answer from the receiver";
    case Msg::ZmSendSkipped: return "Skipped by the receiver";
    case Msg::ZmSendCancelled: return "Cancelled by the receiver";
    case Msg::ZmSendLineHeld: return "Line held by flow control";
    case Msg::ZmRecvCreateError: return "Create error";
    // Told with StatusRole::Passing, this word leaves the stored reason alone, and
    // lastTransferReason still gives the earlier cause, such as ZmSendCancelled. Told with the
    // default role, it would replace that cause.
    case Msg::ZmEnding: return "Ending";
    // CompuServe B+.
    case Msg::BpAborted: return "Aborted";
    case Msg::BpUnknownFile: return "Unknown file";
    case Msg::BpReadError: return "Read error";
    case Msg::BpCreateError: return "Create error";
    case Msg::BpWriteError: return "Write error";
    case Msg::BpBadPacket: return "Bad packet";
    case Msg::BpBadPacketFailure: return "Bad packet";
    case Msg::BpFileTooLarge: return "File too large";
    case Msg::BpLostCarrier: return "Lost carrier";
    case Msg::BpNoHost: return "No transfer from the host";
    case Msg::BpTooManyErrors: return "Too many errors";
    case Msg::BpLineHeld: return "Line held by flow control";

    // Command-line errors and the error report.
    case Msg::ErrorNotBatch: return "This is not a batch protocol.";
    case Msg::ErrorNoCommand: return "A command is required (try rz/rb/rx/sz/sb/sx/view)";
    case Msg::ErrorNoLogFile: return "Log file is required (try -lDSZ.LOG)";
    case Msg::ErrorNoFile: return "No file is specified.";
    case Msg::ErrorNoDirectory: return "A directory is required (try -fD:\\DOWNLOAD)";
    case Msg::ErrorFileNotFound: return "File not found.";
    case Msg::ErrorWildcard: return "Wildcard is not allowed here.";
    case Msg::ErrorListFile: return "List file is not allowed here.";
    case Msg::ErrorBadCommand: return "Bad command.";
    case Msg::ErrorComPort: return "Invalid COM port (try -p1/.../-p8/-p3f8,4/-p2f8,3/-p3e8,4/-p2e8,3/...)";
    case Msg::ErrorBaudRate: return "Invalid baud rate (try -b300/-b1200/-b2400/-b4800/-b9600/-b19200/-b38400/-b57600/-b115200)";
    // The four letters go with the values Modem, Comp, Fossil and BIOS above; a new connection
    // kind needs its text in both places.
    case Msg::ErrorConnection: return "Invalid connection (try -cM/-cC/-cF/-cB)";
    case Msg::ErrorResolution: return "Invalid resolution (try -v800,600,256/-v1024,768,16/...)";
    // The 79 follows from the char[80] directory fields in TransferSettings, less one for the
    // terminating null. If those fields are resized, this number has to follow.
    case Msg::ErrorDirectoryTooLong: return "Directory name is too long (at most 79 characters)";
    // Ends in a space and no line break, so the command can be printed straight after it; the
    // error label below does the same.
    case Msg::ReportCommand: return "Command: ";
    case Msg::ReportError: return "Error: ";
    // An id without a case ends here, Msg::None included. With a default label present, the usual
    // compiler warning about an unhandled enumerator stays silent, so a new id that lacks its case
    // shows up only at run time, as the numbered fallback text.
    default: return nullptr;
    }
}

// Holds the text made for an unknown id until the next one.
char unknownBuffer[48];

}  // namespace

namespace MessageTable {

// For a known id the pointer stays valid for the whole run and must not be freed. The fallback
// pointer refers to unknownBuffer, whose content changes with the next unknown id, so copy the
// text to keep it, as transfer_events.cpp does with its reason.
const char* lookup(uint16_t id) {
    // Msg(id) is a plain cast that checks nothing; the switch sorts out numbers that match no
    // case. The test is for a null pointer, so an entry with an empty text would still count as
    // known.
    if (const char* text = knownText(Msg(id))) return text;
    // The longest result fits: 34 characters before the number, five digits for 65535, one space
    // and the terminating null make 41 of the 48 bytes. A longer wording would be cut off by
    // snprintf, not written past the end.
    std::snprintf(unknownBuffer, sizeof unknownBuffer, " Internal Load String Error: id = %d ", int(id));
    return unknownBuffer;
}

}  // namespace MessageTable

}  // namespace pixvane

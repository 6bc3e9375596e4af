// The message table: every text the user sees, fetched by id.
#include "common/messages.h"

#include <cstdio>

namespace {

const char* knownText(uint16_t id) {
    switch (id) {
    // Banner of the usage text.
    case 20: return "Pixvane 1.20  Serial file transfer that shows GIF pictures as they travel\r\n";

    // Usage text.
    case 1008: return "\r\nUsage: PIXVANE [Options] Command [Files] [@ListFile]\r\n";
    case 1009: return "\r\nBasic options:\r\n";
    case 1010: return "    -pP              Define the COM port that you are using\r\n";
    case 1011: return "    -fDIR            Define the file directory\r\n";
    case 1012: return "    -hs              Use slow handshake\r\n";
    case 1013: return "    -vW,H,C          Set the VGA mode\r\n";
    case 1014: return "\r\nBasic commands:\r\n";
    case 1015: return "    rz/rb/rx/qb      Receive files using Zmodem/Batch Ymodem/Xmodem/QuickB\r\n";
    case 1016: return "    sz/sb/sx/qb      Send files using Zmodem/Batch Ymodem/Xmodem/QuickB\r\n";
    case 1017: return "    qb               Send or receive file using CompuServe QuickB\r\n";
    case 1018: return "    view             View GIF files\r\n";
    case 1019: return "\r\nExamples:\r\n";
    case 1020:
        return "\r\nPIXVANE -p2 rz -rg\r\n"
               "    Receive files using Zmodem with crash recovery and GIF recovery. \r\n"
               "    COM2 will be used at current speed.\r\n";
    case 1021:
        return "\r\nPIXVANE -hs -fD:\\DOWNLOAD -k -e14400 rb -g\r\n"
               "    Receive files using Ymodem-G with slow handshake. Received files \r\n"
               "    go to D:\\DOWNLOAD. Do not keep partially received files. Set \r\n"
               "    effective baud rate to 14400. COM1 will be used by default.\r\n";
    case 1022:
        return "\r\nPIXVANE -qx -b2400 -cF -m -d qb\r\n"
               "    Transfer file using CompuServe QuickB. Direct Corvatel support. \r\n"
               "    Use 2400 baud through the Fossil driver and SuperVGA 64 grey-scale \r\n"
               "    display mode. Delete received files!\r\n";
    case 1023:
        return "\r\nPIXVANE -v640,480,16 -fifo sx D:\\UPLOAD\\PIXVANE.GIF\r\n"
               "    Send D:\\UPLOAD\\PIXVANE.GIF using Xmodem. VGA 640x480 16 grey-scale \r\n"
               "    display mode will be used. The 16550 FIFO buffer will be disabled.\r\n";
    case 1024:
        return "\r\nPIXVANE -v800 -w5 view @GIFLIST.TXT\r\n"
               "    View all GIF files in the GIFLIST.TXT list file. SuperVGA 800x600 \r\n"
               "    256 color display mode will be used. Delay 5 seconds between files. \r\n";
    case 1025: return "";

    // Settings labels and values, key legend.
    case 1200: return "Port:";
    case 1201: return "Baud:";
    case 1202: return "Flow:";
    case 1203: return "Fifo:";
    case 1205: return "     Connection:";
    case 1206: return "   Keep partial:";
    case 1207: return "Delete received:";
    case 1208: return " Resume aborted:";
    case 1210: return " On   ";
    case 1211: return " Off  ";
    case 1212: return " Slow ";
    case 1215: return " Modem";
    case 1216: return " Comp ";
    case 1217: return "Fossil";
    case 1218: return " BIOS ";
    case 1220: return "Key";
    case 1221: return "[Esc] Abort";
    case 1222: return "Keep partial";
    case 1223: return "Delete rcv'd";
    case 1224: return "Resume abt'd";
    case 1225: return "Skip file";

    // Console messages of the frame.
    case 1229: return "\n\nError - Not enough memory";
    case 1239: return "\r\nPress ENTER to continue ";

    // Status panel labels and words.
    case 1712: return "File";
    case 1713: return "Sent:";
    case 1714: return "Received:";
    case 1715: return "Resume:";
    case 1717: return "Time";
    case 1718: return "Estimated:";
    case 1719: return "Remaining:";
    case 1720: return "View:";
    case 1721: return "Protocol";
    case 1722: return "Retry #%-5d";
    case 1723: return "Status:";
    case 1724: return "Sending";
    case 1725: return "Receiving";
    case 1726: return "Viewing";
    case 1727: return "Dimension";
    case 1728: return "Width:";
    case 1729: return "Height:";
    case 1730: return "Color:";
    case 1732: return "Cannot switch to graphic mode. Program aborted.";
    // Why a picture cannot be shown, on the panel's status line (at most 12
    // characters, the width of the line).
    case 1733: return "Not a GIF";
    case 1734: return "Bad GIF data";
    case 1735: return "Cannot show";
    case 1736: return "Bad picture";

    // Xmodem/Ymodem receiver.
    case 1760: return "Create error";
    case 1761: return "Lost carrier";
    case 1762: return "Bad packet";
    case 1763: return "Aborted";
    case 1764: return "Waiting";
    case 1765: return "Timeout";
    case 1766: return "Write error";
    case 1767: return "Header error";
    case 1768: return "End of file";
    case 1769: return "Completed";
    case 1770: return "Aborted";
    // Xmodem/Ymodem sender.
    case 1792: return "Aborted";
    case 1793: return "Lost carrier";
    case 1794: return "Unknown file";
    case 1795: return "Aborted";
    case 1796: return "Timeout";
    case 1797: return "Send error";
    case 1798: return "Aborted";
    case 1799: return "End of file";
    case 1800: return "Completed";
    case 1801: return "File too large";
    // Zmodem receiver.
    case 1824: return "Waiting";
    case 1825: return "Lost carrier";
    case 1826: return "Retry";
    case 1827: return "File error";
    case 1828: return "Open error";
    case 1829: return "Completed";
    case 1830: return "Close error";
    // Zmodem sender.
    case 1856: return "Lost carrier";
    case 1857: return "Completed";
    case 1858: return "Unknown file";
    case 1859: return "Retry";
    case 1889: return "Create error";
    case 1920: return "Ending";
    // CompuServe B+.
    case 1952: return "Aborted";
    case 1953: return "Unknown file";
    case 1954: return "Read error";
    case 1955: return "Create error";
    case 1956: return "Write error";
    case 1957: return "Bad packet";
    case 1958: return "Bad packet";

    // Command-line errors and the error report.
    case 2000: return "This is not a batch protocol.";
    case 2001: return "A command is required (try rz/rb/rx/sz/sb/sx/view)";
    case 2002: return "Log file is required (try -lDSZ.LOG)";
    case 2003: return "No file is specified.";
    case 2004: return "A directory is required (try -fD:\\DOWNLOAD)";
    case 2005: return "File not found.";
    case 2006: return "Wildcard is not allowed here.";
    case 2007: return "List file is not allowed here.";
    case 2008: return "Bad command.";
    case 2009: return "Invalid COM port (try -p1/.../-p8/-p3f8,4/-p2f8,3/-p3e8,4/-p2e8,3/...)";
    case 2010: return "Invalid baud rate (try -b1200/-b2400/-b9600/-b19200/-b38400/-b57600)";
    case 2011: return "Invalid connection (try -cM/-cC/-cF/-cB)";
    case 2012: return "Invalid resolution (try -v800,600,256/-v1024,768,16/...)";
    case 2013: return "Directory name is too long (at most 79 characters)";
    case 2044: return "Command: ";
    case 2045: return "Error: ";
    default: return nullptr;
    }
}

// Holds the text made for an unknown id until the next one.
char unknownBuffer[48];

}  // namespace

namespace MessageTable {

const char* lookup(uint16_t id) {
    if (const char* text = knownText(id)) return text;
    std::snprintf(unknownBuffer, sizeof unknownBuffer, " Internal Load String Error: id = %d ", int(id));
    return unknownBuffer;
}

}  // namespace MessageTable

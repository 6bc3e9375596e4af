// The virtual PC as the program sees it: the DOS, BIOS and hardware services
// the program was written against. Everything here is single-threaded; the
// host side lives in src/host and is wired in by pc::boot().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pc {

// ---------------------------------------------------------------- registers
// Register block for software interrupts (int86 style). Only the 16-bit
// halves are stored; the 8-bit accessors split them.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, es = 0;
    uint16_t flags = 0;  // bit 0: carry
    uint8_t al() const { return ax & 0xFF; }
    uint8_t ah() const { return ax >> 8; }
    uint8_t bl() const { return bx & 0xFF; }
    uint8_t bh() const { return bx >> 8; }
    void setAl(uint8_t v) { ax = (ax & 0xFF00) | v; }
    void setAh(uint8_t v) { ax = (ax & 0x00FF) | (uint16_t(v) << 8); }
    void setBl(uint8_t v) { bx = (bx & 0xFF00) | v; }
    void setBh(uint8_t v) { bx = (bx & 0x00FF) | (uint16_t(v) << 8); }
};

// Software interrupt. Served: 10h (fn 0Fh video mode), 14h (FOSSIL and BIOS
// serial), 15h (AX=1000h time-slice release), 16h (keyboard), 1Ah (fn 00h
// tick count), 21h (2Ah/2Ch/2Dh date and time, 2B01h multitasker check),
// 2Fh (1600h Windows check). Anything else returns the registers unchanged.
// `far` pointers for FOSSIL block reads/writes (18h/19h) go in `buffer`.
void int86(int intNo, Regs& regs, void* buffer = nullptr);

// ---------------------------------------------------------------- CPU/ports
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
// REP OUTSB: `count` bytes to one port, as that many outportb calls would
// write them (a driver filling a UART's transmit FIFO in one go).
void outportsb(uint16_t port, const uint8_t* data, size_t count);
// A receive routine's loop in one call: reads the data port `dataPort`, then
// its line status (dataPort + 5), again while the status says another byte
// is ready, `max` bytes at most (1 or more). Returns the bytes read; *status
// is the last status read. The same bytes, registers and interrupts as the
// loop of single reads.
size_t inportsbReady(uint16_t dataPort, uint8_t* dst, size_t max, uint8_t* status);
void disable();  // clear the virtual interrupt flag
void enable();   // set it; pending IRQs are delivered at once
bool interruptsEnabled();

// Interrupt vector table (256 entries). A vector is a plain function.
using InterruptHandler = void (*)();
InterruptHandler getvect(int vector);
void setvect(int vector, InterruptHandler handler);

// BIOS data area: the low byte of the tick count at 0040:006C.
uint8_t biosTickLowByte();

// Speaker (no sound on the host; recorded for tests).
void beep(unsigned hertz, unsigned milliseconds);

// ---------------------------------------------------------------- keyboard
// BIOS keyboard (int 16h functions 00h/01h/02h as plain calls).
bool keyWaiting();             // fn 01h
uint16_t readKey();            // fn 00h: scan code high, character low; waits
uint8_t shiftState();          // fn 02h: bit 0 right shift, bit 1 left shift, bit 2 ctrl, bit 3 alt

// ---------------------------------------------------------------- trace
// PIXVANE_TRACE=FILE: the line both ways in hex and one line per protocol
// event, time-stamped. Callers test traceActive() first, so a run without a
// trace pays one pointer load per byte.
extern std::FILE* traceFile;
inline bool traceActive() { return traceFile != nullptr; }
// A byte on the line: 'S' sent to it, 'R' received from it.
void traceLineByte(char direction, uint8_t byte);
// One protocol event (a block, a header, a retry, a cancel), printf style.
void traceEventText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, and nothing at all while no trace is written.
#define PC_TRACE_EVENT(...) \
    do { \
        if (::pc::traceActive()) ::pc::traceEventText(__VA_ARGS__); \
    } while (0)

// ---------------------------------------------------------------- COM cards
// Where the UART of port `com` (1-8) sits: the program's port table puts it
// there. Until then the usual addresses (COM1 0x3F8 IRQ 4, COM2 0x2F8 IRQ 3,
// COM3 0x3E8 IRQ 4, COM4 0x2E8 IRQ 3, COM5-8 0x3220/0x3228/0x4220/0x4228 IRQ 3).
void placeComPort(int com, uint16_t base, int irq);

// ---------------------------------------------------------------- DOS files
// DOS paths: '\' or '/', drive letters from PIXVANE_DRIVES, components
// matched without regard to case. `NUL` exists in every existing directory.
// Returns the host path ("" when a drive is unknown). A component that does
// not exist is kept as written, so a new file can be created.
std::string hostPath(const char* dosPath);

// C-stdio style open of a DOS path. Modes as fopen ("rb", "wb", "ab", "r+b",
// "wt"...). A "t" mode turns LF into CR LF on write. Opening NUL gives a sink.
// A read-only open (or one with "p" in its mode) takes only an ordinary file
// (or NUL) and never blocks in the open: a FIFO, a device or a directory is
// refused with EACCES, without waiting for a writer.
std::FILE* dosOpen(const char* dosPath, const char* mode);
int dosClose(std::FILE* f);
// Creates a new file for writing (binary) and never opens one that is there:
// any entry of that name, a dangling symbolic link or a case twin included,
// makes it fail with EEXIST. A link is never followed, so what a name from
// the line creates stays where the name says.
std::FILE* dosCreateNew(const char* dosPath);
// Opens an existing ordinary file to write at its end: never a device, pipe,
// directory or symbolic link (EACCES), never creates one (ENOENT).
std::FILE* dosAppendExisting(const char* dosPath);
bool dosExists(const char* dosPath);          // a file or device of that name
bool dosDirectoryExists(const char* dosPath); // trailing separator allowed
bool dosIsPlainFile(const char* dosPath);     // an ordinary file: no device, pipe or directory
int dosDelete(const char* dosPath);           // 0 on success
int dosRename(const char* from, const char* to);
long dosFileLength(std::FILE* f);             // -1 when unknown
// The host path of the file open on `f` with every link resolved: where the
// file really is ("" when unknown). Checks of where a file lies use this,
// never the name it was opened by, which may have changed since.
std::string dosRealPath(std::FILE* f);
// The host path of a directory with every link resolved ("" for none).
std::string dosRealDirectory(const char* dosPath);
// The size of an ordinary file by name; -1 for no file, a device or a directory.
long long dosFileSize(const char* dosPath);
int dosTruncate(std::FILE* f, long length);   // through the open file; 0 on success
// A file opened for writing still has its name in the directory it was
// opened in: not deleted (nor its directory), not replaced by another file
// or a link. true for NUL; false for a stream that is no DOS file.
bool dosStillNamed(std::FILE* f);

// DOS date/time stamp: date = (year-1980)<<9 | month<<5 | day,
// time = hour<<11 | minute<<5 | second/2.
struct DosStamp { uint16_t date = 0, time = 0; };
bool dosGetStamp(const char* dosPath, DosStamp& stamp);
bool dosGetStamp(std::FILE* f, DosStamp& stamp);
// Through the open file (written data flushed first), never by its name.
bool dosSetStamp(std::FILE* f, DosStamp stamp);
DosStamp dosStampFromUnix(long long seconds);
long long unixFromDosStamp(DosStamp stamp);

// find-first / find-next with DOS wildcards (* and ?, 8.3 rules) and
// attributes (0x10 directory, 0x01 read-only, 0x20 archive).
struct FindData {
    std::string name;   // the host name of the entry (as the host spells it)
    uint8_t attrib = 0;
    DosStamp stamp;
    uint32_t size = 0;
    // search state
    std::string dirHost;
    std::string pattern;
    uint8_t wanted = 0;
    size_t next = 0;
    void* impl = nullptr;
};
int dosFindFirst(const char* dosPattern, FindData& data, uint8_t attributes);  // 0 found
int dosFindNext(FindData& data);                                                  // 0 found
void dosFindClose(FindData& data);

// Current directory as a DOS path ("C:\HOME\ME\").
std::string dosCurrentDirectory();

// DOS clock (local time).
struct DosDateTime { int year, month, day, hour, minute, second, hundredths; };
DosDateTime dosNow();
void dosSetClockSeconds(long long seconds);  // as dosClockSeconds counts; the date repair sets an offset
long long dosClockSeconds();                      // seconds since the epoch as DOS sees it

// ---------------------------------------------------------------- console
// The DOS text screen: stdout, or stderr when stdout is the serial line.
void consoleWrite(const char* text);
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int consoleRows();  // 25 when there is no terminal to ask
bool consoleIsTerminal();  // whether a line redrawn in place would be seen as one
// Whether someone sits at the console: standard input and output are both a
// terminal (a pager may wait for a key).
bool consoleIsInteractive();

// ---------------------------------------------------------------- activity
// Anything that did work (a byte moved, a file touched, a pixel drawn, a key)
// marks the PC busy; releasing the time slice sleeps only when it was idle.
extern bool activitySinceRelease;
// Inline: the serial rings call it for every byte.
inline void noteActivity() { activitySinceRelease = true; }
void releaseTimeSlice();  // also reached through int 15h AX=1000h

}  // namespace pc

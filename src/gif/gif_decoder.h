// The resumable GIF 87a/89a decoder: bytes go in through feed() in pieces of
// any size, rows of colour indices come out through putRow(), and everything
// the stream announces is reported through the on...() hooks. The drawing
// classes derive from GifDecoder and override the hooks; the decoder itself
// never draws, never shows a message and never touches the serial line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace pixvane {

// 256 RGB entries, 8 bits per component (768 bytes). Created by the first
// GifDecoder and never freed; the default onScreenDescriptor copies every
// global colour table into it. Entries 0-15 start as the EGA/VGA colours,
// 16-231 as a 6x6x6 colour cube and 232-255 as a grey ramp.
extern uint8_t* defaultPalette;

struct ScreenDescriptor {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t packed = 0;        // bit 7 global table, bits 0-2 size n (2^(n+1) entries)
    uint8_t background = 0;
    uint8_t aspect = 0;
    std::unique_ptr<uint8_t[]> globalTable;   // 3 x colours() bytes R,G,B, or none

    bool hasGlobalTable() const { return packed & 0x80; }
    unsigned sizeField() const { return packed & 7; }
    unsigned colours() const { return 2u << (packed & 7); }
};

struct ImageDescriptor {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t packed = 0;        // bit 7 local table, bit 6 interlaced, bits 0-2 size n
    std::unique_ptr<uint8_t[]> localTable;    // 3 x colours() bytes, or none

    bool hasLocalTable() const { return packed & 0x80; }
    bool interlaced() const { return packed & 0x40; }
    unsigned sizeField() const { return packed & 7; }
    unsigned colours() const { return 2u << (packed & 7); }
};

struct GraphicControl {
    uint16_t disposal = 0;          // packed bits 2-4
    uint16_t userInput = 0;         // packed bit 1
    uint16_t transparent = 0;       // packed bit 0
    uint16_t delay = 0;             // hundredths of a second
    uint16_t transparentIndex = 0;
};

// Sees the data sub-blocks of the current extension: (data, length) for each
// one, then (nullptr, 0) at its terminator. Zero refuses (error 13).
using SubBlockReceiver = int (*)(const uint8_t* data, unsigned length);

class ImageReader {
public:
    virtual ~ImageReader() = default;
    virtual int queryInfo(const char* name, int& width, int& height, int& colours,
                          char* text, int textFlag, uint8_t* palette) = 0;
    virtual int reset(const char* name = nullptr) = 0;
    virtual int release() = 0;
    virtual int decodeAll() = 0;
    virtual int decodeNextPiece() = 0;
    virtual int putRow(int x, int y, const uint8_t* pixels, int count) = 0;
    virtual int getRow(int x, int y, uint8_t* buffer, int count) = 0;
};

class GifDecoder : public ImageReader {
public:
    // What feed() returns.
    enum State : int {
        Stopped = 0, Header = 1, ScreenDesc = 2, GlobalTable = 3, ScreenReady = 4,
        ImageDesc = 5, LocalTable = 6, ImageStart = 7, ImageData = 8, ImageEnd = 9,
        Extension = 10, Trailer = 11, Scan = 12, SkipBlocks = 13
    };
    // error(): why decoding stopped (0 after a complete stream).
    enum Error : int {
        errNone = 0,
        errSignature = 1,       // not "GIF", or a version not accepted
        errScreen = 2,          // global table allocation; onScreenDescriptor refused
        errImage = 3,           // local table allocation; onImageStart refused
        errData = 5,            // buffer overflow, end of data, bad LZW data, row hooks refused
        errGraphicControl = 6,
        errComment = 7,
        errPlainText = 8,
        errApplication = 9,
        errTrailer = 10,
        errBlock = 11,          // a byte that starts no block
        errFile = 12,
        errSubBlock = 13,       // the SubBlockReceiver refused
    };
    static constexpr unsigned inputSize = 16384;   // most bytes pending at once
    static constexpr unsigned maxCodes = 4096;     // LZW codes have at most 12 bits
    static constexpr unsigned pieceSize = 8192;    // what decodeNextPiece reads

    GifDecoder();
    ~GifDecoder() override;
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    // Appends a piece and decodes as far as it goes. Returns the state; 0
    // (Stopped) means stop feeding this stream: complete when error() is 0.
    // length 0 marks the end of the data. A piece that would leave more than
    // inputSize bytes pending is refused whole (error 5).
    int feed(const uint8_t* data, unsigned length);

    int queryInfo(const char* name, int& width, int& height, int& colours,
                  char* text, int textFlag, uint8_t* palette) override;
    // Drops everything of the previous stream and waits for a header. With a
    // name (a DOS path), the stream is that file, read by decodeNextPiece.
    int reset(const char* name = nullptr) override;
    int release() override;
    int decodeAll() override;
    int decodeNextPiece() override;
    // Rows in logical-screen coordinates; pixels are colour indices.
    int putRow(int x, int y, const uint8_t* pixels, int count) override;
    int getRow(int x, int y, uint8_t* buffer, int count) override;

    virtual int versionSupported(const char* version);   // "87a", "89a"
    // Hooks: non-zero continues, zero refuses and stops decoding.
    virtual int onScreenDescriptor(const ScreenDescriptor& screen);
    virtual int onImageStart(const ImageDescriptor& image, const GraphicControl* control);
    virtual int onImageEnd(const ImageDescriptor& image, const GraphicControl* control);
    virtual int onTrailer();
    virtual int onGraphicControl(const GraphicControl& control);
    virtual int onComment();
    virtual int onPlainText(const uint8_t* header);      // the 12 header bytes
    virtual int onApplication(const char* identifier, const char* authCode);

    int state() const { return state_; }
    int error() const { return error_; }
    // Why decoding stopped, in a few words ("" while there is no error):
    // the failure's own reason where the code covers several.
    const char* errorReason() const;
    const ScreenDescriptor& screenDescriptor() const { return screen_; }
    const ImageDescriptor& imageDescriptor() const { return image_; }
    const GraphicControl* graphicControl() const { return control_.get(); }

protected:
    // For the extension hooks: see this extension's data sub-blocks.
    void setSubBlockReceiver(SubBlockReceiver receiver) { receiver_ = receiver; }

private:
    void decodeStep();
    bool need(unsigned count);
    void fail(int code, const char* reason = nullptr);
    void blockScan();
    void stepExtension();
    void stepSkipBlocks();
    void startImage();
    void endImage();
    void stepImageData();
    // LZW (gif_lzw.cpp).
    bool startCodes();
    void refill();
    void compactCodes();
    unsigned refillCodes(unsigned bitPos);
    int decodeCall();
    int skipCodes();
    void clearTable();
    unsigned slideOutput(unsigned pos, unsigned rowStart, unsigned nextFree);
    unsigned copyFromChain(unsigned code, uint8_t* to);
    void emitRow(const uint8_t* row);
    void nextRow();

    int state_ = Stopped;
    int error_ = errNone;
    const char* reason_ = "";
    ScreenDescriptor screen_;
    ImageDescriptor image_;
    std::unique_ptr<GraphicControl> control_;
    SubBlockReceiver receiver_ = nullptr;

    // Input: bytes waiting to be parsed.
    std::unique_ptr<uint8_t[]> input_;
    unsigned readPos_ = 0;
    unsigned fill_ = 0;
    bool needMore_ = false;
    bool screenSeen_ = false;

    std::FILE* file_ = nullptr;
    std::unique_ptr<uint8_t[]> piece_;

    // LZW.
    unsigned initialWidth_ = 0, width_ = 0;
    unsigned clearCode_ = 0, nextFree_ = 0, codeMask_ = 0;
    unsigned bitPos_ = 0;
    unsigned codeCount_ = 0;
    bool terminatorSeen_ = false;
    bool imageEnded_ = false;        // end code met (or the codes ran out)
    uint8_t pixelMask_ = 0;
    unsigned oldCode_ = 0;
    // The table, the code bytes and the output window, in one block so that
    // the decoding loop reaches all of them from one pointer (gif_lzw.cpp).
    // Every table string is copied whole from where it was written in the
    // window; only one that slid out of it is built from its prefix chain.
    struct LzwWork;
    struct LzwFree {
        void operator()(LzwWork* work) const;
    };
    std::unique_ptr<LzwWork, LzwFree> lzw_;
    // The window holds the pixels decoded lately, one stream in the order
    // the codes gave them (rows follow each other whatever the interlace).
    unsigned outPos_ = 0;            // where the next string goes
    unsigned prevAt_ = 0;            // where the previous code's string went
    unsigned rowStart_ = 0;          // where the row being decoded starts

    // Rows.
    unsigned row_ = 0, pass_ = 0;
    bool rowsDone_ = false;
    std::unique_ptr<uint8_t[]> scratch_;
    std::unique_ptr<uint8_t[]> saved_;      // disposal 3: the rows under the image
    unsigned savedRows_ = 0;                // how many of them fitted
    std::unique_ptr<uint8_t[]> drawn_;                      // disposal 2, 3: rows drawn
};

}  // namespace pixvane

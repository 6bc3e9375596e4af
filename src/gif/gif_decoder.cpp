/*
 * Decodes a GIF stream that arrives in pieces, either read from a file or handed to feed(). Bytes
 * collect in one input buffer, and a state machine consumes a block or table once enough of it is
 * there, otherwise waiting in the same state for the next piece. Pictures leave through hooks:
 * rows go out by putRow() and come back by getRow(), and a hook that returns 0 stops the stream
 * with an error. A graphic control extension is kept until the next image has ended, as it decides
 * that image's transparency and what happens to its area afterwards. reset() comes first, and once
 * the state is Stopped further input is ignored until the next reset().
 */
#include "gif/gif_decoder.h"

#include <algorithm>
#include <cstring>

#include "pc/pc.h"

namespace pixvane {

// Shared by every decoder: the first constructor creates it, and the default onScreenDescriptor()
// overwrites its leading entries with a picture's global table.
uint8_t* defaultPalette = nullptr;

namespace {

// Spare bytes added to the width of scratch and saved rows. startImage() and endImage() must use
// the same sum, since it is also the distance between saved rows.
constexpr unsigned rowSlack = 100;
// Disposal method 3 saves the area under an image before drawing it. A tiny
// stream can announce a 65535 x 65535 image; rows past this budget (enough
// for 4096 x 4096) are not saved, as if their allocation had failed.
constexpr size_t savedRowBudget = size_t(16) << 20;

const uint8_t egaColours[16][3] = {
    {0, 0, 0},      {0, 0, 168},    {0, 168, 0},    {0, 168, 168},
    {168, 0, 0},    {168, 0, 168},  {168, 84, 0},   {168, 168, 168},
    {84, 84, 84},   {84, 84, 255},  {84, 255, 84},  {84, 255, 255},
    {255, 84, 84},  {255, 84, 255}, {255, 255, 84}, {255, 255, 255},
};

// Fills 256 entries: 16 fixed colours, a 6 x 6 x 6 cube and 24 greys (16 + 216 + 24). Later calls
// return at once, so colours already copied in from a picture stay.
void createDefaultPalette() {
    if (defaultPalette) return;
    defaultPalette = new uint8_t[256 * 3];
    std::memcpy(defaultPalette, egaColours, sizeof egaColours);
    // Pictures without any colour table still get distinct colours above 15.
    uint8_t* p = defaultPalette + 16 * 3;
    // Cube entry 16 + 36r + 6g + b has levels in steps of 51: r=1, g=2, b=3 is entry 67 with the
    // colour (51, 102, 153).
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) {
                *p++ = uint8_t(r * 51);
                *p++ = uint8_t(g * 51);
                *p++ = uint8_t(b * 51);
            }
    // The greys run from 8 to 238, leaving out black and white, which the cube already has.
    for (int i = 0; i < 24; ++i) {
        uint8_t v = uint8_t(8 + i * 10);
        *p++ = v;
        *p++ = v;
        *p++ = v;
    }
}

// GIF stores its 16-bit numbers low byte first: the bytes 0x80 0x02 give 640.
inline unsigned le16(const uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

}  // namespace

GifDecoder::GifDecoder() : input_(new uint8_t[inputSize]) { createDefaultPalette(); }

GifDecoder::~GifDecoder() { GifDecoder::release(); }

// ------------------------------------------------------------------ lifecycle

int GifDecoder::reset(const char* name) {
    // Closes a file left open by an earlier run and drops its tables and control, so that nothing
    // carries over into the new stream.
    release();
    state_ = Header;
    error_ = errNone;
    reason_ = "";
    readPos_ = fill_ = 0;
    needMore_ = false;
    receiver_ = nullptr;
    screenSeen_ = false;
    // A null name opens nothing and still succeeds: the caller then supplies the bytes through
    // feed().
    if (name) {
        file_ = pc::dosOpen(name, "rb");
        if (!file_) {
            error_ = errFile;
            state_ = Stopped;
        }
    }
    return error_ == errNone;
}

// Leaves error_, reason_ and screenSeen_ alone, so the outcome can still be asked for afterwards.
// The input and piece buffers are kept for the next stream.
int GifDecoder::release() {
    if (file_) {
        pc::dosClose(file_);
        file_ = nullptr;
    }
    screen_.globalTable.reset();
    image_.localTable.reset();
    control_.reset();
    lzw_.reset();
    scratch_.reset();
    saved_.reset();
    drawn_.reset();
    return 1;
}

int GifDecoder::decodeNextPiece() {
    if (!file_) {
        fail(errFile);
        return 0;
    }
    if (!piece_) piece_.reset(new uint8_t[pieceSize]);
    // At the end of the file n is 0, which feed() takes as data that ended too early, unless the
    // trailer has already stopped the stream.
    size_t n = std::fread(piece_.get(), 1, pieceSize, file_);
    return feed(piece_.get(), unsigned(n));
}

int GifDecoder::decodeAll() {
    if (!file_) return 0;
    // The loop ends on the zero result that stands for Stopped. Success and failure both end
    // there, so error_ tells them apart.
    while (decodeNextPiece()) {
    }
    return error_ == errNone;
}

// Returns 1 as soon as the screen size is known, even if the stream failed later in the same
// piece. `palette` may be null; otherwise it needs room for three bytes per colour and is left
// untouched when there is no global table.
int GifDecoder::queryInfo(const char* name, int& width, int& height, int& colours,
                          char* text, int textFlag, uint8_t* palette) {
    width = height = colours = 0;
    if (text && textFlag) text[0] = '\0';
    int result = reset(name);
    // Read only until the logical screen is known; a small file is over
    // within the first piece, and that must not hide its size.
    while (result && !screenSeen_) result = decodeNextPiece();
    if (screenSeen_) {
        result = 1;
        width = screen_.width;
        height = screen_.height;
        colours = int(screen_.colours());
        if (palette && colours >= 2 && screen_.globalTable)
            std::memcpy(palette, screen_.globalTable.get(), 3 * size_t(colours));
    }
    // Must come after the palette copy, because it frees the global table.
    release();
    return result;
}

int GifDecoder::versionSupported(const char* version) {
    return std::strcmp(version, "87a") == 0 || std::strcmp(version, "89a") == 0;
}

// ---------------------------------------------------------------- default hooks

int GifDecoder::putRow(int, int, const uint8_t*, int) { return 1; }
int GifDecoder::getRow(int, int, uint8_t*, int) { return 1; }

// The copied colours stay in the shared palette after this picture; entries beyond the table's
// size keep their former values.
int GifDecoder::onScreenDescriptor(const ScreenDescriptor& screen) {
    if (screen.globalTable)
        std::memcpy(defaultPalette, screen.globalTable.get(), 3 * size_t(screen.colours()));
    return 1;
}

// These defaults accept everything. An override returns 0 to refuse, and the calling step then
// stops the stream with fail().
int GifDecoder::onImageStart(const ImageDescriptor&, const GraphicControl*) { return 1; }
int GifDecoder::onImageEnd(const ImageDescriptor&, const GraphicControl*) { return 1; }
int GifDecoder::onTrailer() { return 1; }
int GifDecoder::onGraphicControl(const GraphicControl&) { return 1; }
int GifDecoder::onComment() { return 1; }
int GifDecoder::onPlainText(const uint8_t*) { return 1; }
int GifDecoder::onApplication(const char*, const char*) { return 1; }

// ------------------------------------------------------------------ feeding

int GifDecoder::feed(const uint8_t* data, unsigned length) {
    // A finished or abandoned stream takes nothing more, and keeps its result.
    if (state_ == Stopped) return Stopped;
    // A length of 0 is the caller's way of saying that no more data will come, so it must not be
    // passed for a piece that is merely late.
    if (length > 0) {
        if (length > inputSize - fill_) {
            fail(errData, "more input than the decoder holds");
            return Stopped;
        }
        std::memcpy(input_.get() + fill_, data, length);
        fill_ += length;
    } else {
        // The data ended before the trailer: whether between blocks, inside
        // one, or before the header.
        fail(errData, "the data ended before the trailer");
        return Stopped;
    }
    // Each step handles one state. The loop ends when the stream is over, when a step lacks bytes,
    // or when the block scan has used up the input.
    do {
        decodeStep();
    } while (state_ != Stopped && state_ != Scan && !needMore_);
    // Unread bytes move to the front, so a block split between pieces lies in one run. With
    // readPos_ 990 and fill_ 1000, ten bytes move and fill_ becomes 10.
    if (readPos_ >= fill_) {
        readPos_ = fill_ = 0;
    } else if (readPos_ > 0) {
        std::memmove(input_.get(), input_.get() + readPos_, fill_ - readPos_);
        fill_ -= readPos_;
        readPos_ = 0;
    }
    return state_;
}

// Tells whether `count` unread bytes are there, without consuming them. After false the caller
// must return with its state and readPos_ unchanged, because the same step runs again when more
// data arrives.
bool GifDecoder::need(unsigned count) {
    if (fill_ - readPos_ >= count) {
        needMore_ = false;
        return true;
    }
    needMore_ = true;
    return false;
}

// Keeps the pointer and not a copy, so `reason` must outlive the decoder's use of it; the callers
// here pass string literals. Code that sets state_ after this call would undo the stop.
void GifDecoder::fail(int code, const char* reason) {
    error_ = code;
    reason_ = reason ? reason : "";
    state_ = Stopped;
}

const char* GifDecoder::errorReason() const {
    // A specific reason given to fail() wins over the general text for the code. Without an error
    // the result is an empty string.
    if (*reason_ || error_ == errNone) return reason_;
    switch (error_) {
    case errSignature: return "not a GIF signature or version";
    case errScreen: return "the screen descriptor was refused";
    case errImage: return "the image was refused";
    case errData: return "bad image data";
    case errGraphicControl: return "bad graphic control extension";
    case errComment: return "the comment was refused";
    case errPlainText: return "the plain text extension was refused";
    case errApplication: return "the application extension was refused";
    case errTrailer: return "the trailer was refused";
    case errBlock: return "a byte that starts no block";
    case errFile: return "the file cannot be read";
    case errSubBlock: return "the extension data was refused";
    default: return "decoding failed";
    }
}

void GifDecoder::decodeStep() {
    // Stays at the start of the block when readPos_ moves on, since the buffer is only shifted in
    // feed(), after the steps.
    const uint8_t* in = input_.get() + readPos_;
    switch (state_) {
    case Header: {
        if (!need(6)) return;
        char version[4] = {char(in[3]), char(in[4]), char(in[5]), '\0'};
        readPos_ += 6;
        if (std::memcmp(in, "GIF", 3) != 0 || !versionSupported(version)) {
            fail(errSignature);
            return;
        }
        state_ = ScreenDesc;
        return;
    }
    case ScreenDesc:
        if (!need(7)) return;
        screen_.width = uint16_t(le16(in));
        screen_.height = uint16_t(le16(in + 2));
        screen_.packed = in[4];
        screen_.background = in[5];
        screen_.aspect = in[6];
        readPos_ += 7;
        if (!screen_.hasGlobalTable()) {
            screen_.globalTable.reset();
            state_ = ScreenReady;
        } else {
            state_ = GlobalTable;
        }
        return;
    case GlobalTable: {
        // Three bytes per colour: a table of 256 needs 768 bytes, all present before any is taken.
        unsigned bytes = 3 * screen_.colours();
        if (!need(bytes)) return;
        screen_.globalTable.reset(new uint8_t[bytes]);
        std::memcpy(screen_.globalTable.get(), in, bytes);
        readPos_ += bytes;
        state_ = ScreenReady;
        return;
    }
    case ScreenReady:
        // Set before the hook is asked, so queryInfo() can report the size even when the hook
        // refuses the screen.
        screenSeen_ = true;
        if (!onScreenDescriptor(screen_)) {
            fail(errScreen);
            return;
        }
        blockScan();
        return;
    case ImageDesc:
        // The code size byte after the descriptor must be here too.
        if (!need(10)) return;
        image_.left = uint16_t(le16(in));
        image_.top = uint16_t(le16(in + 2));
        image_.width = uint16_t(le16(in + 4));
        image_.height = uint16_t(le16(in + 6));
        image_.packed = in[8];
        readPos_ += 9;
        if (!image_.hasLocalTable()) {
            image_.localTable.reset();
            state_ = ImageStart;
        } else {
            state_ = LocalTable;
        }
        return;
    case LocalTable: {
        unsigned bytes = 3 * image_.colours();
        // The extra byte is the code size that follows the table. It is waited for here but left
        // unread for the image start.
        if (!need(bytes + 1)) return;
        image_.localTable.reset(new uint8_t[bytes]);
        std::memcpy(image_.localTable.get(), in, bytes);
        readPos_ += bytes;
        state_ = ImageStart;
        return;
    }
    case ImageStart:
        startImage();
        return;
    case ImageData:
        stepImageData();
        return;
    case ImageEnd:
        endImage();
        return;
    case Extension:
        stepExtension();
        return;
    case Trailer:
        if (!onTrailer()) {
            fail(errTrailer);
            return;
        }
        // Stopping with error_ still errNone is what marks a complete stream. Bytes after the
        // trailer are not looked at.
        state_ = Stopped;
        return;
    case Scan:
        blockScan();
        return;
    case SkipBlocks:
        stepSkipBlocks();
        return;
    default:
        return;
    }
}

// Looks for the byte that starts the next block and skips zero bytes between blocks. When the
// input runs out the state becomes Scan, which ends the loop in feed(), and the next piece resumes
// here.
void GifDecoder::blockScan() {
    while (readPos_ < fill_) {
        switch (input_[readPos_++]) {
        case 0x2C: state_ = ImageDesc; return;
        case 0x3B: state_ = Trailer; return;
        case 0x21: state_ = Extension; return;
        case 0x00: break;
        default: fail(errBlock); return;
        }
    }
    state_ = Scan;
}

void GifDecoder::stepExtension() {
    // The label is only looked at, not consumed: if the rest of a fixed-size extension is not here
    // yet, the next call must find the label again.
    if (!need(1)) return;
    const uint8_t* in = input_.get() + readPos_;
    switch (in[0]) {
    case 0xF9: {
        // Label, size, packed flags, two delay bytes, transparent index and terminator make seven
        // bytes.
        if (!need(7)) return;
        auto control = std::make_unique<GraphicControl>();
        uint8_t packed = in[2];
        // A packed byte of 0x0D gives disposal 3, no user input and transparency on.
        control->disposal = (packed >> 2) & 7;
        control->userInput = (packed >> 1) & 1;
        control->transparent = packed & 1;
        control->delay = uint16_t(le16(in + 3));
        control->transparentIndex = in[5];
        control_ = std::move(control);
        // This extension is a single sub-block, so its terminator must follow directly.
        if (in[6] != 0) {
            fail(errGraphicControl);
            return;
        }
        readPos_ += 7;
        if (!onGraphicControl(*control_)) {
            fail(errGraphicControl);
            return;
        }
        blockScan();
        return;
    }
    case 0xFE:
        readPos_ += 1;
        receiver_ = nullptr;
        // Set before the hook, because fail() has to be the last to write state_. The receiver is
        // cleared first too, so none from an earlier extension sees these sub-blocks.
        state_ = SkipBlocks;
        if (!onComment()) fail(errComment);
        return;
    case 0x01: {
        // Label and size byte, then the 12 header bytes given to the hook. The text itself follows
        // in sub-blocks.
        if (!need(14)) return;
        uint8_t header[12];
        std::memcpy(header, in + 2, 12);
        readPos_ += 14;
        receiver_ = nullptr;
        state_ = SkipBlocks;
        if (!onPlainText(header)) fail(errPlainText);
        return;
    }
    case 0xFF: {
        // Label and size byte, then an 8-byte identifier and a 3-byte code, which are copied to
        // get terminated strings.
        if (!need(13)) return;
        char identifier[9], code[4];
        std::memcpy(identifier, in + 2, 8);
        identifier[8] = '\0';
        std::memcpy(code, in + 10, 3);
        code[3] = '\0';
        readPos_ += 13;
        receiver_ = nullptr;
        state_ = SkipBlocks;
        if (!onApplication(identifier, code)) fail(errApplication);
        return;
    }
    default:
        // For an unknown label only the label is consumed, so that stepSkipBlocks() starts at the
        // first size byte.
        readPos_ += 1;
        receiver_ = nullptr;
        state_ = SkipBlocks;
        return;
    }
}

// Takes one sub-block per call, and only when it is complete: a size byte of 5 needs 6 bytes. A
// receiver therefore never gets part of a block, and a null pointer with length 0 tells it that
// the blocks are over.
void GifDecoder::stepSkipBlocks() {
    if (!need(1)) return;
    unsigned size = input_[readPos_];
    if (size == 0) {
        readPos_ += 1;
        // The field is cleared before the last call, so the receiver is gone whatever that call
        // returns.
        SubBlockReceiver receiver = receiver_;
        receiver_ = nullptr;
        if (receiver && !receiver(nullptr, 0)) {
            fail(errSubBlock);
            return;
        }
        blockScan();
        return;
    }
    if (!need(size + 1)) return;
    readPos_ += 1;
    if (receiver_ && !receiver_(input_.get() + readPos_, size)) {
        fail(errSubBlock);
        return;
    }
    readPos_ += size;
}

// ------------------------------------------------------------------ images

void GifDecoder::startImage() {
    if (!onImageStart(image_, control_.get())) {
        fail(errImage);
        return;
    }
    const unsigned w = image_.width, h = image_.height;
    const size_t rowBytes = size_t(w) + rowSlack;
    scratch_.reset();
    if (control_ && control_->transparent) scratch_.reset(new uint8_t[rowBytes]);
    saved_.reset();
    drawn_.reset();
    const bool disposes = control_ && (control_->disposal == 2 || control_->disposal == 3);
    // One flag per row, all starting at 0. endImage() restores only flagged rows, so an image cut
    // short leaves the others alone.
    if (disposes) drawn_.reset(new uint8_t[h > 0 ? h : 1]());
    if (control_ && control_->disposal == 3) {
        // One block for all saved rows, each row (width + 100) bytes apart.
        savedRows_ = unsigned(std::min<size_t>(h, savedRowBudget / rowBytes));
        // For a width of 640 the row distance is 740 and the budget covers any usual height; at
        // 65535 it is 65635, so at most 255 rows are saved. endImage() puts back no rows beyond
        // savedRows_.
        saved_.reset(new uint8_t[savedRows_ * rowBytes]);
        for (unsigned i = 0; i < savedRows_; ++i)
            if (!getRow(image_.left, image_.top + int(i), &saved_[i * rowBytes], int(w))) {
                fail(errData, "the covered rows could not be read");
                return;
            }
    }

    row_ = pass_ = 0;
    // An image without pixels has no row to emit, so its rows count as done from the start.
    rowsDone_ = w == 0 || h == 0;
    if (!startCodes()) return;
    state_ = ImageData;
}

void GifDecoder::stepImageData() {
    compactCodes();
    refill();
    // Decode as soon as one whole code is here, so that rows show as early
    // as the bytes allow, whatever the size of the pieces.
    if (!terminatorSeen_ && bitPos_ + width_ > codeCount_ * 8) {
        needMore_ = true;
        return;
    }
    needMore_ = false;
    if (decodeCall()) return;
    // A failure during decoding has already set Stopped, which must not be replaced by ImageEnd.
    if (state_ != Stopped) state_ = ImageEnd;
}

// Sends one finished row to the screen and moves on to the next. Any error sets rowsDone_, so no
// further rows are expected.
void GifDecoder::emitRow(const uint8_t* row) {
    const unsigned w = image_.width;
    const int y = image_.top + int(row_);
    if (error_) {
        rowsDone_ = true;
        return;
    }
    if (control_ && control_->transparent) {
        // The window keeps the decoded pixels: the mix goes to the scratch row.
        uint8_t* under = scratch_.get();
        if (!getRow(image_.left, y, under, int(w))) {
            fail(errData, "the rows under a transparent image could not be read");
            rowsDone_ = true;
            return;
        }
        // Pixels with the transparent index keep what getRow() read: with t = 5, the row 5 7 5
        // over 1 2 3 becomes 1 7 3.
        const uint8_t t = uint8_t(control_->transparentIndex);
        for (unsigned i = 0; i < w; ++i)
            if (row[i] != t) under[i] = row[i];
        row = under;
    }
    if (drawn_) drawn_[row_] = 1;
    if (!putRow(image_.left, y, row, int(w))) {
        fail(errData, "a row could not be drawn");
        rowsDone_ = true;
        return;
    }
    nextRow();
}

// Interlaced rows come in four passes. For a height of 10 the order is 0, 8, then 4, then 2, 6,
// then 1, 3, 5, 7, 9; a height of 1 ends after row 0.
void GifDecoder::nextRow() {
    const unsigned h = image_.height;
    if (!image_.interlaced()) {
        if (++row_ >= h) rowsDone_ = true;
        return;
    }
    static const unsigned passStart[4] = {0, 4, 2, 1};
    static const unsigned passStep[4] = {8, 8, 4, 2};
    row_ += passStep[pass_];
    // Small images skip the passes that have no rows at all.
    while (row_ >= h) {
        if (++pass_ >= 4) {
            rowsDone_ = true;
            return;
        }
        row_ = passStart[pass_];
    }
}

// Carries out the disposal once the hook has seen the finished image: method 2 fills its rows with
// the background index, method 3 puts the saved rows back. Results of putRow() are ignored here.
void GifDecoder::endImage() {
    if (!onImageEnd(image_, control_.get())) {
        fail(errData, "the image end was refused");
        return;
    }
    const unsigned w = image_.width, h = image_.height;
    // Only the rows the image drew are put back: for a complete image that
    // is all of them, and a few bytes announcing a huge image that never
    // comes cannot make us paint 65535 x 65535 pixels.
    if (control_ && control_->disposal == 2 && drawn_) {
        std::unique_ptr<uint8_t[]> background(new uint8_t[w > 0 ? w : 1]);
        std::memset(background.get(), screen_.background, w);
        for (unsigned i = 0; i < h; ++i)
            if (drawn_[i]) putRow(image_.left, image_.top + int(i), background.get(), int(w));
    } else if (control_ && control_->disposal == 3 && saved_ && drawn_) {
        const size_t rowBytes = size_t(w) + rowSlack;
        for (unsigned i = 0; i < savedRows_; ++i)
            if (drawn_[i]) putRow(image_.left, image_.top + int(i), &saved_[i * rowBytes], int(w));
    }
    saved_.reset();
    drawn_.reset();
    // A graphic control counts for one image only. Without this the next image would inherit its
    // transparency and disposal.
    control_.reset();
    scratch_.reset();
    receiver_ = nullptr;
    // Sub-blocks after the end code (padding, or its terminator still to
    // come) belong to the image, not to the block scan.
    if (!terminatorSeen_)
        state_ = SkipBlocks;
    else
        blockScan();
}

}  // namespace pixvane

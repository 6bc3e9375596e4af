// The LZW half of the GIF decoder: code bytes gathered from the image's
// sub-blocks, codes read from them, and each code's string written to the
// output window, from which whole rows go to emitRow.
//
// Every table string is the previous code's string plus one pixel, so it
// lies whole in what was decoded already: an entry keeps where it was
// written and is copied from there in one piece, instead of being walked
// down its prefix chain a pixel at a time. Entries are made in the order of
// the codes, so each string runs up to where the next entry's starts, plus
// the one pixel: the table keeps no lengths. The window keeps the newest
// pixels only (a bounded amount, whatever the picture's size); an entry
// whose string slid out of it is built from its chain as far as the first
// prefix still in the window, its last pixel noted when it slid out.
#include <algorithm>
#include <cstring>

#include "gif/gif_decoder.h"

namespace pixvane {

namespace {

constexpr unsigned maxCodes = GifDecoder::maxCodes;
constexpr unsigned codeBufSize = 1024;
constexpr unsigned refillBelow = 768;
// Pixels kept behind the newest one when the window slides: most strings of
// a table cleared when full lie inside that (twice as many measured no
// faster), and so does the widest row.
constexpr unsigned windowKeep = 1u << 16;
constexpr unsigned windowSize = 2 * windowKeep + maxCodes;
// After a slide the window holds at most windowKeep pixels, and a run may
// write a whole row and one string more before the next slide.
static_assert(windowKeep >= 65535 && windowKeep + 65535 + maxCodes <= windowSize);
// Before the window: the roots' one-pixel strings, where a string built from
// its chain may end. Behind it: strings go in whole 16-byte pieces.
constexpr unsigned rootSpan = 4096;
constexpr unsigned copySlack = 64;
// A table string no longer in the window.
constexpr int32_t stale = INT32_MIN;

inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Copies a string of the window to where the next one goes, in 16-byte
// pieces: the bytes past its end land in the slack or under the strings
// that follow. The source ends at or before the destination, so no byte the
// copy needs is written before it is read, even where the pieces overlap.
inline void copyString(uint8_t* to, const uint8_t* from, unsigned length) {
    unsigned done = 0;
    do {
        uint8_t piece[16];
        std::memcpy(piece, from + done, 16);
        std::memcpy(to + done, piece, 16);
        done += 16;
    } while (done < length);
}

}  // namespace

struct GifDecoder::LzwWork {
    // Where each string is in the window (roots: before it), or stale. The
    // entry after the newest holds where the previous code's string went,
    // which is where the next entry will be; the first code after a clear
    // makes no entry and writes that on the end code's. Two entries more:
    // the one after the last code, and the one a full table writes on.
    int32_t at[maxCodes + 2];
    uint16_t prefix[maxCodes + 2];           // the string without its last pixel
    // The roots' pixels, and the last pixel of each string that slid out.
    uint8_t suffix[maxCodes + 8];
    uint8_t codes[codeBufSize + 8];          // slack for the 32-bit code load
    // The roots' strings, then the window.
    uint8_t pixels[rootSpan + windowSize + copySlack];
    uint8_t* window() { return pixels + rootSpan; }
};

void GifDecoder::LzwFree::operator()(LzwWork* work) const { delete work; }

// Reads the minimum code size and sets up the table and the window; false
// (and the stream failed) when the size is out of range.
bool GifDecoder::startCodes() {
    unsigned n = image_.hasLocalTable() ? image_.sizeField() : screen_.sizeField();
    // The pixel mask keeps every index inside the colour table.
    pixelMask_ = uint8_t((2u << n) - 1);
    bitPos_ = 0;
    codeCount_ = 0;
    terminatorSeen_ = false;
    imageEnded_ = false;
    unsigned m = input_[readPos_++];
    // Below 2 the first table code could not be written; above 11 the codes
    // would not fit in 12 bits.
    if (m < 2 || m > 11) {
        fail(errData, "LZW minimum code size out of range");
        return false;
    }
    initialWidth_ = m + 1;
    clearCode_ = 1u << m;
    clearTable();
    // Not cleared: only what was written is read (the copies' overrun
    // lands in slack that the strings after them write over), and a small
    // picture touches only the pages it uses.
    if (!lzw_) lzw_.reset(new LzwWork);
    std::memset(lzw_->codes, 0, sizeof lzw_->codes);
    outPos_ = prevAt_ = rowStart_ = 0;
    LzwWork& z = *lzw_;
    for (unsigned i = 0; i < clearCode_; ++i) {
        z.at[i] = int32_t(i) - int32_t(rootSpan);
        z.prefix[i] = 0;
        z.suffix[i] = z.window()[z.at[i]] = uint8_t(i & pixelMask_);
    }
    refill();
    return true;
}

// The code sizes after a clear code. The first code after it defines no
// entry: nextFree starts one short, on the end code's entry.
void GifDecoder::clearTable() {
    width_ = initialWidth_;
    codeMask_ = (1u << width_) - 1;
    nextFree_ = clearCode_ + 1;
}

void GifDecoder::refill() {
    if (terminatorSeen_) return;
    const uint8_t* in = input_.get();
    while (codeCount_ < refillBelow && readPos_ < fill_) {
        unsigned size = in[readPos_];
        if (size == 0) {
            readPos_ += 1;
            terminatorSeen_ = true;
            return;
        }
        if (fill_ - readPos_ < size + 1) return;
        std::memcpy(lzw_->codes + codeCount_, in + readPos_ + 1, size);
        codeCount_ += size;
        readPos_ += size + 1;
    }
}

// Drops the code bytes already read, making room for whole sub-blocks.
void GifDecoder::compactCodes() {
    unsigned byteIndex = bitPos_ >> 3;
    if (byteIndex == 0) return;
    std::memmove(lzw_->codes, lzw_->codes + byteIndex, codeCount_ - byteIndex);
    codeCount_ -= byteIndex;
    bitPos_ &= 7;
}

// With the code bytes short of a whole code: takes what sub-blocks the input
// holds. Returns the bit position in the compacted bytes.
unsigned GifDecoder::refillCodes(unsigned bitPos) {
    bitPos_ = bitPos;
    compactCodes();
    refill();
    return bitPos_;
}

// One run of the LZW decoder: returns 1 after a row was emitted or when the
// code bytes run out, 0 when the image is over (error_ says whether it failed).
// The hot state lives in locals and goes back to the members on the way out.
int GifDecoder::decodeCall() {
    if (imageEnded_) return 0;
    if (rowsDone_) return skipCodes();
    const unsigned w = image_.width;
    // A run ends at the end of a row at the latest, and its last string may
    // cross that by less than a table string: room for both, or the window
    // slides now.
    if (outPos_ + w + maxCodes > windowSize) {
        const unsigned from = slideOutput(outPos_, rowStart_, nextFree_);
        outPos_ -= from;
        prevAt_ -= from;
        rowStart_ -= from;
    }
    LzwWork& z = *lzw_;
    const uint8_t* const cb = z.codes;
    uint8_t* const out = z.window();
    const unsigned clear = clearCode_;
    unsigned bitPos = bitPos_, width = width_, mask = codeMask_;
    unsigned nextFree = nextFree_, old = oldCode_;
    unsigned haveBits = codeCount_ * 8;
    // Locals, not members: the byte stores into the window could alias those.
    unsigned pos = outPos_, prev = prevAt_, rowEnd = rowStart_ + w;
    int result = 1;

    for (;;) {
        if (bitPos + width > haveBits) {
            bitPos = refillCodes(bitPos);
            haveBits = codeCount_ * 8;
            if (bitPos + width > haveBits) {
                // With the terminator seen, the data ended without an end
                // code: the image ends here.
                if (terminatorSeen_) {
                    imageEnded_ = true;
                    result = 0;
                }
                break;
            }
        }
        // The buffer has slack behind its bytes for this 32-bit load.
        const unsigned code = (le32(cb + (bitPos >> 3)) >> (bitPos & 7)) & mask;
        bitPos += width;

        // The entry this code makes: the previous string plus this one's
        // first pixel.
        z.at[nextFree] = int32_t(prev);
        z.prefix[nextFree] = uint16_t(old);
        uint8_t* const to = out + pos;
        unsigned length;
        if (code < clear) {
            *to = z.suffix[code];
            length = 1;
        } else if (code - clear < 2) {
            if (code == clear) {
                width = initialWidth_;
                mask = (1u << width) - 1;
                nextFree = clear + 1;
                continue;
            }
            imageEnded_ = true;
            result = 0;
            break;
        } else if (code < nextFree) {
            const int32_t at = z.at[code];
            if (at != stale) {
                length = unsigned(z.at[code + 1] - at) + 1;
                copyString(to, out + at, length);
            } else {
                length = copyFromChain(code, to);
            }
        } else if (code == nextFree) {
            // The string just being defined: the previous one plus its own
            // first pixel. (Right after a clear, nextFree is the end code.)
            length = pos - prev + 1;
            copyString(to, out + prev, length - 1);
            to[length - 1] = out[prev];
        } else {
            // After a clear (or at the start) only a root can come.
            fail(errData, nextFree > clear + 1 ? "an LZW code beyond the table"
                                               : "an LZW table code where only a root may come");
            result = 0;
            break;
        }
        // A full table goes on writing on the entry behind the one after its
        // last code, and then every code is in it.
        nextFree += unsigned(nextFree <= maxCodes);
        old = code;
        prev = pos;
        pos += length;
        // A full table stays as it is until a clear code comes.
        if (nextFree > mask && width < 12) {
            ++width;
            mask = (1u << width) - 1;
        }

        if (pos < rowEnd) continue;
        // The string completes the row, or crosses into the next ones.
        do {
            emitRow(out + rowEnd - w);
            rowEnd += w;
        } while (!rowsDone_ && pos >= rowEnd);
        if (error_) result = 0;
        break;
    }
    outPos_ = pos;
    prevAt_ = prev;
    rowStart_ = rowEnd - w;
    bitPos_ = bitPos;
    width_ = width;
    codeMask_ = mask;
    nextFree_ = nextFree;
    oldCode_ = old;
    return result;
}

// With every row drawn: the codes left are read and checked up to the end
// code, but make no pixels.
int GifDecoder::skipCodes() {
    const uint8_t* const cb = lzw_->codes;
    const unsigned clear = clearCode_;
    unsigned bitPos = bitPos_, width = width_, mask = codeMask_;
    unsigned nextFree = nextFree_;
    unsigned haveBits = codeCount_ * 8;
    int result = 1;
    for (;;) {
        if (bitPos + width > haveBits) {
            bitPos = refillCodes(bitPos);
            haveBits = codeCount_ * 8;
            if (bitPos + width > haveBits) {
                if (terminatorSeen_) {
                    imageEnded_ = true;
                    result = 0;
                }
                break;
            }
        }
        const unsigned code = (le32(cb + (bitPos >> 3)) >> (bitPos & 7)) & mask;
        bitPos += width;
        if (code - clear < 2) {
            if (code == clear) {
                width = initialWidth_;
                mask = (1u << width) - 1;
                nextFree = clear + 1;
                continue;
            }
            imageEnded_ = true;
            result = 0;
            break;
        }
        // (Right after a clear, nextFree is the end code.)
        if (code <= nextFree) {
            nextFree += unsigned(nextFree <= maxCodes);
        } else {
            fail(errData, nextFree > clear + 1 ? "an LZW code beyond the table"
                                               : "an LZW table code where only a root may come");
            result = 0;
            break;
        }
        if (nextFree > mask && width < 12) {
            ++width;
            mask = (1u << width) - 1;
        }
    }
    bitPos_ = bitPos;
    width_ = width;
    codeMask_ = mask;
    nextFree_ = nextFree;
    return result;
}

// Moves the newest part of the window to its start: the row being decoded
// and at least windowKeep pixels behind `pos`, which hold the previous
// code's string. Returns how far everything moved. Table strings
// that were further back keep their last pixel and are built from their
// chains from now on.
unsigned GifDecoder::slideOutput(unsigned pos, unsigned rowStart, unsigned nextFree) {
    const unsigned from = pos > windowKeep ? std::min(rowStart, pos - windowKeep) : 0;
    if (from == 0) return 0;
    LzwWork& z = *lzw_;
    uint8_t* const window = z.window();
    const int32_t shift = int32_t(from);
    // The entry after the newest is shifted too: it is where a full table's
    // last string ends. The newest entries never slide out (they lie within
    // the previous few thousand pixels), so every entry that does has the
    // next one's start, where its last pixel is.
    const unsigned last = std::min(nextFree, maxCodes);
    for (unsigned i = clearCode_ + 2; i <= last; ++i) {
        const int32_t at = z.at[i];
        if (at >= shift) {
            z.at[i] = at - shift;
        } else if (at != stale) {
            if (i < last) z.suffix[i] = window[z.at[i + 1]];
            z.at[i] = stale;
        }
    }
    std::memmove(window, window + from, pos - from);
    return from;
}

// Writes the string of `code`, which slid out of the window, to `to` from
// its last pixel back, until a prefix whose string is still in the window (a
// root's always is): that part is one copy. Returns its length.
unsigned GifDecoder::copyFromChain(unsigned code, uint8_t* to) {
    LzwWork& z = *lzw_;
    const unsigned clear = clearCode_;
    unsigned steps = 0, c = code;
    while (z.at[c] == stale) {
        ++steps;
        c = z.prefix[c];
    }
    const unsigned whole = c < clear ? 1 : unsigned(z.at[c + 1] - z.at[c]) + 1;
    uint8_t* p = to + steps + whole;
    for (c = code; z.at[c] == stale; c = z.prefix[c]) *--p = z.suffix[c];
    std::memcpy(to, z.window() + z.at[c], whole);
    return steps + whole;
}

}  // namespace pixvane

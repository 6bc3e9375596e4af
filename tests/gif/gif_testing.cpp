/*
 * Drives a GIF decoder and keeps what it hands out, so a test can compare that with streams built
 * here or read by giflib. The recording overrides note each call first and decide afterwards
 * whether to refuse it, and the image-start and image-end hooks bracket the rows of one image. A
 * hand-built stream goes from pixels through lzwEncode and subBlocks into GifWriter, which appends
 * blocks in call order. The giflib half encodes a recipe to memory and reads bytes back through
 * callbacks, giving a second opinion on the same data. The pixel generators are pure functions of
 * their arguments, so a failing case can be repeated.
 */
#include "gif/gif_testing.h"

#include <gif_lib.h>

#include <cstring>
#include <map>

using namespace pixvane;

// ------------------------------------------------------------ recording decoder

int RecordingDecoder::answer(const std::string& hook, const std::string& detail) {
    // The event is stored before the refusal check, so a refused hook still shows up in the log.
    // An empty `refuse` matches no hook.
    events.push_back(detail.empty() ? hook : hook + " " + detail);
    return refuse == hook ? 0 : 1;
}

int RecordingDecoder::putRow(int x, int y, const uint8_t* pixels, int count) {
    // Rows that arrive outside the start/end bracket are marked afterImage and kept out of the
    // image below.
    calls.push_back({x, y, Bytes(pixels, pixels + count), !inImage_});
    if (inImage_ && !images.empty()) {
        RecordedImage& im = images.back();
        // Screen row to image row: with top 6, a put at y 9 is image row 3. The order is noted
        // even when the pixels are not stored.
        int r = y - im.top;
        im.rowOrder.push_back(r);
        // Only a full-width row inside the image is stored; the pixel buffer is empty when the
        // announced size was too large to allocate.
        if (!im.pixels.empty() && x == im.left && count == im.width && r >= 0 && r < im.height)
            std::memcpy(&im.pixels[size_t(r) * im.width], pixels, size_t(count));
    }
    return refuse == "putRow" ? 0 : 1;
}

int RecordingDecoder::getRow(int x, int y, uint8_t* buffer, int count) {
    ++getRowCalls;
    if (reader) {
        reader(x, y, buffer, count);
    } else {
        const GraphicControl* gc = graphicControl();
        std::memset(buffer, gc ? gc->transparentIndex : 0, size_t(count));
    }
    return refuse == "getRow" ? 0 : 1;
}

int RecordingDecoder::onScreenDescriptor(const ScreenDescriptor& screen) {
    // The base handler runs for its side effects; the value returned comes from answer alone.
    GifDecoder::onScreenDescriptor(screen);
    return answer("screen", std::to_string(screen.width) + "x" + std::to_string(screen.height));
}

int RecordingDecoder::onImageStart(const ImageDescriptor& image, const GraphicControl* control) {
    RecordedImage im;
    im.left = image.left;
    im.top = image.top;
    im.width = image.width;
    im.height = image.height;
    // The product is taken in size_t, as 65535 x 65535 overflows an int. The limit is 16777216
    // pixels, so 4096 x 4096 still gets a buffer.
    im.interlaced = image.interlaced();
    // A corrupt stream can announce 65535 x 65535: keep only sane sizes.
    if (size_t(im.width) * im.height <= (size_t(1) << 24)) im.pixels.assign(size_t(im.width) * im.height, 0);
    images.push_back(std::move(im));
    inImage_ = true;
    return answer("imageStart", control ? "gc" : "");
}

int RecordingDecoder::onImageEnd(const ImageDescriptor&, const GraphicControl* control) {
    // Cleared before answering, so rows put from here until the next image start count as put
    // back.
    inImage_ = false;
    return answer("imageEnd", control ? "gc" : "");
}

int RecordingDecoder::onTrailer() { return answer("trailer"); }

int RecordingDecoder::onGraphicControl(const GraphicControl& c) {
    return answer("graphicControl", std::to_string(c.disposal) + "," + std::to_string(c.userInput) +
                                        "," + std::to_string(c.transparent) + "," +
                                        std::to_string(c.delay) + "," +
                                        std::to_string(c.transparentIndex));
}

int RecordingDecoder::onComment() { return answer("comment"); }

int RecordingDecoder::onPlainText(const uint8_t* header) {
    // Bytes 0 and 11 are the two ends of the 12-byte plain text header, so the event shows whether
    // the whole header was passed.
    return answer("plainText", std::to_string(header[0]) + "," + std::to_string(header[11]));
}

int RecordingDecoder::onApplication(const char* identifier, const char* authCode) {
    return answer("application", std::string(identifier) + "/" + authCode);
}

// `piece` must be at least 1 or the loop would not advance. 600 bytes in pieces of 256 go in as
// 256, 256 and 88; feeding stops early once a result is 0, and then the end-of-data call is left
// out too.
int feedInPieces(GifDecoder& decoder, const Bytes& data, size_t piece, bool end) {
    decoder.reset();
    int result = decoder.state();
    for (size_t at = 0; at < data.size() && result != 0; at += piece) {
        size_t n = std::min(piece, data.size() - at);
        result = decoder.feed(data.data() + at, unsigned(n));
    }
    if (end && result != 0) result = decoder.feed(nullptr, 0);
    return result;
}

// ------------------------------------------------------------ own GIF writer

namespace {

struct BitWriter {
    Bytes out;
    uint32_t acc = 0;
    unsigned bits = 0;
    // `code` must have no bits above `width`, or they would mix into the next code. Fewer than 8
    // bits stay behind after each call. Codes 4, 1, 6 at 3 bits each give the byte 0x8C and leave
    // a single 1 bit.
    void put(unsigned code, unsigned width) {
        acc |= uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    // Pads the last partial byte with zero bits at the top.
    Bytes finish() {
        if (bits > 0) out.push_back(uint8_t(acc));
        acc = bits = 0;
        return out;
    }
};

}  // namespace

// Each pixel must be below 1 << minCodeSize, since its value doubles as its code. Pixels 1,1,1,1
// at size 2 give 4 (clear), 1, 6, 1 in 3 bits each, then 5 (end) in 4 bits.
Bytes lzwEncode(const Bytes& pixels, int minCodeSize, const LzwOptions& options, LzwStats* stats) {
    const unsigned clear = 1u << minCodeSize, end = clear + 1;
    BitWriter w;
    // Maps a known string's code plus the next pixel to the code of the longer string.
    std::map<std::pair<unsigned, uint8_t>, unsigned> table;
    unsigned width = unsigned(minCodeSize) + 1, next = clear + 2;
    auto restart = [&] {
        table.clear();
        width = unsigned(minCodeSize) + 1;
        next = clear + 2;
    };
    if (options.initialClear) w.put(clear, width);
    bool full = false;
    auto emit = [&](unsigned code) {
        w.put(code, width);
        if (full && code == 4095 && stats) stats->usedLastCodeAfterFill = true;
    };
    if (pixels.empty()) {
        if (options.endCode) w.put(end, width);
        return w.finish();
    }
    unsigned current = pixels[0];
    for (size_t i = 1; i < pixels.size(); ++i) {
        uint8_t k = pixels[i];
        auto it = table.find({current, k});
        if (it != table.end()) {
            current = it->second;
            continue;
        }
        emit(current);
        if (next < 4096) {
            table[{current, k}] = next++;
            // The decoder's table runs one entry behind, so the width grows only once the code
            // that needs it exists: at 3 bits, assigning code 8 makes next 9 and the width 4.
            if (next > (1u << width) && width < 12) ++width;
            if (next == 4096) {
                if (stats) stats->tableFilled = true;
                if (options.clearWhenFull) {
                    // The clear code still goes out at the old 12-bit width; restart must come
                    // after it.
                    w.put(clear, width);
                    restart();
                } else {
                    full = true;
                }
            }
        }
        current = k;
    }
    // The loop always leaves one string pending, so it is written here.
    emit(current);
    // The decoder adds one more entry on this last code and may widen first.
    if (next < 4096 && next >= (1u << width) && width < 12) ++width;
    if (options.endCode) w.put(end, width);
    return w.finish();
}

Bytes packCodes(const std::vector<std::pair<unsigned, unsigned>>& codesAndWidths) {
    BitWriter w;
    for (auto [code, width] : codesAndWidths) w.put(code, width);
    return w.finish();
}

// `size` must be 1 to 255, because the length has to fit one byte and the loop must advance. 600
// bytes become blocks of 255, 255 and 90, then the zero; empty data gives just the terminator.
Bytes subBlocks(const Bytes& data, size_t size, bool terminator) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += size) {
        size_t n = std::min(size, data.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    if (terminator) out.push_back(0);
    return out;
}

// Low byte first, as GIF stores its numbers: 640 becomes 0x80, 0x02.
static void put16(Bytes& b, int v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

GifWriter& GifWriter::header(const char* version) {
    out.insert(out.end(), {'G', 'I', 'F'});
    out.insert(out.end(), version, version + 3);
    return *this;
}

// `packed` is written as given and not matched to `table`. The caller keeps the two in step: a
// table flag with size bits n announces 2^(n+1) entries.
GifWriter& GifWriter::screen(int width, int height, uint8_t packed, uint8_t background,
                             const Bytes& table) {
    put16(out, width);
    put16(out, height);
    out.push_back(packed);
    out.push_back(background);
    out.push_back(0);
    out.insert(out.end(), table.begin(), table.end());
    return *this;
}

GifWriter& GifWriter::graphicControl(uint8_t packed, uint16_t delay, uint8_t transparentIndex,
                                     uint8_t size, uint8_t terminator) {
    out.insert(out.end(), {0x21, 0xF9, size, packed});
    put16(out, delay);
    out.push_back(transparentIndex);
    out.push_back(terminator);
    return *this;
}

// `codeBytes` must already be split into sub-blocks with their terminator; nothing is added here.
GifWriter& GifWriter::image(int left, int top, int width, int height, uint8_t packed,
                            const Bytes& table, int minCodeSize, const Bytes& codeBytes) {
    out.push_back(0x2C);
    put16(out, left);
    put16(out, top);
    put16(out, width);
    put16(out, height);
    out.push_back(packed);
    out.insert(out.end(), table.begin(), table.end());
    out.push_back(uint8_t(minCodeSize));
    out.insert(out.end(), codeBytes.begin(), codeBytes.end());
    return *this;
}

GifWriter& GifWriter::extension(uint8_t label, const Bytes& blocks) {
    out.push_back(0x21);
    out.push_back(label);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return *this;
}

GifWriter& GifWriter::raw(const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return *this;
}

GifWriter& GifWriter::trailer() {
    out.push_back(0x3B);
    return *this;
}

Bytes greyTable(int entries) {
    Bytes t;
    for (int i = 0; i < entries; ++i) {
        // Spreads the greys from 0 to 255: 4 entries give 0, 85, 170, 255. A single entry divides
        // by 1 and is black.
        uint8_t v = uint8_t(i * 255 / (entries > 1 ? entries - 1 : 1));
        t.insert(t.end(), {v, v, v});
    }
    return t;
}

// ------------------------------------------------------------ giflib

namespace {

int writeToVector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

struct Reader {
    const Bytes* data;
    size_t at;
};

int readFromVector(GifFileType* gif, GifByteType* buffer, int length) {
    auto* r = static_cast<Reader*>(gif->UserData);
    // A short count at the end of the data tells giflib that the read failed. `at` never passes
    // the size, so the subtraction cannot wrap.
    size_t n = std::min(size_t(length), r->data->size() - r->at);
    std::memcpy(buffer, r->data->data() + r->at, n);
    r->at += n;
    return int(n);
}

// `colours` must be a power of two, or giflib returns null. `shift` alters only red, so local and
// global tables differ. giflib copies the colours; the caller frees the map.
ColorMapObject* makeMap(int colours, int shift) {
    std::vector<GifColorType> c(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i)
        c[size_t(i)] = {uint8_t(i * 7 + shift), uint8_t(i * 13), uint8_t(255 - i)};
    return GifMakeMapObject(colours, c.data());
}

}  // namespace

Bytes giflibEncode(const LibRecipe& recipe) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, writeToVector, &err);
    if (!gif) return {};
    // Set before the screen descriptor, which writes the signature.
    EGifSetGifVersion(gif, recipe.gif89);
    ColorMapObject* global = recipe.globalColours ? makeMap(recipe.globalColours, 0) : nullptr;
    bool ok = EGifPutScreenDesc(gif, recipe.width, recipe.height, 8, 0, global) == GIF_OK;
    if (ok && recipe.application) {
        // Sub-block id 1, then a 16-bit loop count of 0, meaning repeat forever.
        const uint8_t loop[3] = {1, 0, 0};
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
             EGifPutExtensionBlock(gif, 3, loop) == GIF_OK &&
             EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    for (const LibFrame& f : recipe.frames) {
        if (!ok) break;
        if (!f.comment.empty()) ok = EGifPutComment(gif, f.comment.c_str()) == GIF_OK;
        if (ok && f.disposal >= 0) {
            // Delay is 5 hundredths of a second; transparent -1 is giflib's value for no
            // transparent colour. The extension applies to the image that follows, so it is
            // written just before the descriptor.
            GraphicsControlBlock gcb{f.disposal, false, 5, f.transparent};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
        }
        ColorMapObject* local = f.localColours ? makeMap(f.localColours, 3) : nullptr;
        ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local) == GIF_OK;
        // Rows go in stream order: for an interlaced image, pass by pass.
        std::vector<int> order;
        if (f.interlaced) {
            // Height 10 gives rows 0,8, then 4, then 2,6, then 1,3,5,7,9. A height under 5 leaves
            // the second pass empty.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int r = start[p]; r < f.height; r += step[p]) order.push_back(r);
        } else {
            for (int r = 0; r < f.height; ++r) order.push_back(r);
        }
        Bytes row(size_t(f.width));
        for (int r : order) {
            if (!ok) break;
            // Copied to a scratch row because EGifPutLine takes a non-const pointer.
            std::memcpy(row.data(), &f.pixels[size_t(r) * f.width], row.size());
            ok = EGifPutLine(gif, row.data(), f.width) == GIF_OK;
        }
        if (local) GifFreeMapObject(local);
    }
    if (global) GifFreeMapObject(global);
    // Closing writes the trailer and releases the handle, so it runs after a failure too; any
    // failed step yields an empty result instead of a partial stream.
    if (EGifCloseFile(gif, &err) != GIF_OK) ok = false;
    return ok ? out : Bytes{};
}

bool giflibDecode(const Bytes& data, LibPicture& picture) {
    Reader r{&data, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&r, readFromVector, &err);
    if (!gif) return false;
    // DGifSlurp puts interlaced rows back in image order, so the pixels compare directly with
    // those of the recorder.
    bool ok = DGifSlurp(gif) == GIF_OK;
    picture.width = gif->SWidth;
    picture.height = gif->SHeight;
    picture.images.clear();
    for (int i = 0; ok && i < gif->ImageCount; ++i) {
        const SavedImage& s = gif->SavedImages[i];
        LibImage im;
        im.left = s.ImageDesc.Left;
        im.top = s.ImageDesc.Top;
        im.width = s.ImageDesc.Width;
        im.height = s.ImageDesc.Height;
        im.interlaced = s.ImageDesc.Interlace;
        im.hasLocal = s.ImageDesc.ColorMap != nullptr;
        // The raster belongs to giflib and goes away on close, so it is copied first.
        if (s.RasterBits) im.pixels.assign(s.RasterBits, s.RasterBits + size_t(im.width) * im.height);
        picture.images.push_back(std::move(im));
    }
    DGifCloseFile(gif, &err);
    return ok;
}

Bytes noisePixels(int width, int height, int colours, uint32_t seed) {
    Bytes p(size_t(width) * height);
    // Xorshift never leaves a zero state; the added 1 keeps seed 0 from starting there. `colours`
    // must be 1 to 256.
    uint32_t s = seed * 2654435761u + 1;
    for (auto& v : p) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        v = uint8_t(s % unsigned(colours));
    }
    return p;
}

Bytes smoothPixels(int width, int height, int colours) {
    Bytes p(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p[size_t(y) * width + x] = uint8_t(((x / 7) + (y / 11)) % colours);
    return p;
}

// Helpers for the decoder tests: a decoder that records what it hands out,
// a GIF writer with its own LZW encoder (for streams no library would write),
// and giflib as an independent encoder and reference decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gif/gif_decoder.h"

using namespace pixvane;

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ recording decoder

struct RecordedImage {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<int> rowOrder;     // image rows in the order they came
    Bytes pixels;                  // width x height, by image row
};

struct PutRowCall {
    int x, y;
    Bytes pixels;
    bool afterImage;               // put back by a disposal method
};

class RecordingDecoder : public GifDecoder {
public:
    std::vector<RecordedImage> images;
    std::vector<PutRowCall> calls;
    std::vector<std::string> events;
    int getRowCalls = 0;
    // What getRow reads: by default the transparent index itself, so that the
    // rows keep the indices the stream holds.
    std::function<void(int x, int y, uint8_t* buffer, int count)> reader;
    std::string refuse;            // name of a hook that answers 0

    int putRow(int x, int y, const uint8_t* pixels, int count) override;
    int getRow(int x, int y, uint8_t* buffer, int count) override;
    int onScreenDescriptor(const ScreenDescriptor& screen) override;
    int onImageStart(const ImageDescriptor& image, const GraphicControl* control) override;
    int onImageEnd(const ImageDescriptor& image, const GraphicControl* control) override;
    int onTrailer() override;
    int onGraphicControl(const GraphicControl& control) override;
    int onComment() override;
    int onPlainText(const uint8_t* header) override;
    int onApplication(const char* identifier, const char* authCode) override;

    using GifDecoder::setSubBlockReceiver;

private:
    bool inImage_ = false;
    int answer(const std::string& hook, const std::string& detail = "");
};

// Resets, then feeds `data` in pieces of `piece` bytes while feed wants more;
// with `end`, finishes with an end-of-data call. Returns the last feed result.
int feedInPieces(GifDecoder& decoder, const Bytes& data, size_t piece, bool end = false);

// ------------------------------------------------------------ own GIF writer

struct LzwOptions {
    bool initialClear = true;
    bool clearWhenFull = true;    // false: keep the full table (deferred clear)
    bool endCode = true;
};

struct LzwStats {
    bool tableFilled = false;
    bool usedLastCodeAfterFill = false;   // code 4095 emitted with a full table
};

// LZW codes of `pixels`, packed LSB first (no sub-blocks).
Bytes lzwEncode(const Bytes& pixels, int minCodeSize, const LzwOptions& options = {},
                LzwStats* stats = nullptr);
// Packs arbitrary codes (each with its width) LSB first.
Bytes packCodes(const std::vector<std::pair<unsigned, unsigned>>& codesAndWidths);
// Splits into data sub-blocks of at most `size` bytes, plus the terminator.
Bytes subBlocks(const Bytes& data, size_t size = 255, bool terminator = true);

struct GifWriter {
    Bytes out;
    GifWriter& header(const char* version = "89a");
    GifWriter& screen(int width, int height, uint8_t packed, uint8_t background = 0,
                      const Bytes& table = {});
    GifWriter& graphicControl(uint8_t packed, uint16_t delay, uint8_t transparentIndex,
                              uint8_t size = 4, uint8_t terminator = 0);
    GifWriter& image(int left, int top, int width, int height, uint8_t packed,
                     const Bytes& table, int minCodeSize, const Bytes& codeBytes);
    GifWriter& extension(uint8_t label, const Bytes& blocks);
    GifWriter& raw(const Bytes& bytes);
    GifWriter& trailer();
};

Bytes greyTable(int entries);

// ------------------------------------------------------------ giflib

struct LibImage {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    bool hasLocal = false;
    Bytes pixels;          // by image row
};

struct LibPicture {
    int width = 0, height = 0;
    std::vector<LibImage> images;
};

// A picture for giflib to encode.
struct LibFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int localColours = 0;          // 0: no local table
    int disposal = -1;             // -1: no graphic control extension
    int transparent = -1;
    std::string comment;
    Bytes pixels;                  // width x height, by image row
};

struct LibRecipe {
    int width = 0, height = 0;
    int globalColours = 0;         // 0: no global table
    bool gif89 = true;
    bool application = false;      // a looping application extension first
    std::vector<LibFrame> frames;
};

Bytes giflibEncode(const LibRecipe& recipe);
// true when DGifSlurp read the whole stream.
bool giflibDecode(const Bytes& data, LibPicture& picture);

// Deterministic picture contents.
Bytes noisePixels(int width, int height, int colours, uint32_t seed);
Bytes smoothPixels(int width, int height, int colours);

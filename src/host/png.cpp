/*
 * Turns an array of RGB triples into an image file through libpng, whose failures come back as a
 * message string and a long jump. writePng checks its input and owns the stream and the temporary
 * name; encode drives libpng on that open stream and leaves closing to its caller. The temporary
 * file takes the final name only after both encoding and closing have succeeded.
 */
#include "host/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

struct PngError {
    std::string* text;
};

void onError(png_structp png, png_const_charp message) {
    auto* e = static_cast<PngError*>(png_get_error_ptr(png));
    *e->text = message;
    // libpng requires that an error handler does not return; the jump lands at setjmp in encode,
    // which frees both structs.
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Separate from writePng so that no object with a destructor lives in the
// frame that setjmp returns into.
bool encode(std::FILE* file, int width, int height, const uint8_t* rgb, std::string& error) {
    PngError err{&error};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, onError, onWarning);
    if (!png) {
        error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Row y starts at byte y * width * 3: with width 640, row 2 starts at 3840.
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writePng(const std::string& path, int width, int height, const uint8_t* rgb,
              std::string& error) {
    if (width <= 0 || height <= 0 || !rgb) {
        error = "no screen to write";
        return false;
    }
    std::string temp = path + ".part";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = encode(file, width, height, rgb, error);
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here; an
    // earlier encode error keeps its own message.
    if (std::fclose(file) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) std::remove(temp.c_str());
    return ok;
}

}  // namespace host

// PNG snapshots read back with libpng, and the window's key translation.
#include <gtest/gtest.h>
#include <png.h>
#include <SDL.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/png.h"
#include "host/window.h"

namespace {

// Six pixels of three bytes make 18 bytes, with rows of 9, so a writer that padded rows to a
// multiple of four would not read back equal.
TEST(Png, WritesRgbThatReadsBack) {
    auto path = std::filesystem::temp_directory_path() / ("pixvane-png-" + std::to_string(::getpid()) + ".png");
    std::vector<uint8_t> rgb(size_t(3) * 2 * 3);
    // The values wrap at 256: byte 6 is 240 and byte 7 is 280 - 256 = 24, so neighbouring bytes
    // differ and a swapped channel or row shows.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 40);
    std::string error;
    ASSERT_TRUE(host::writePng(path.string(), 3, 2, rgb.data(), error)) << error;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.format & PNG_FORMAT_FLAG_COLOR, PNG_FORMAT_FLAG_COLOR);
    // The format has to be chosen before PNG_IMAGE_SIZE, which computes the buffer from it; libpng
    // then delivers plain RGB in that layout.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, rgb);
    std::filesystem::remove(path);
}

TEST(Png, FailureSaysWhyAndLeavesNothing) {
    // Two levels are missing, so the file cannot be created unless the writer makes directories
    // itself.
    auto dir = std::filesystem::temp_directory_path() / "pixvane-no-such-dir" / "x";
    std::vector<uint8_t> rgb(3, 0);
    std::string error;
    EXPECT_FALSE(host::writePng((dir / "s.png").string(), 1, 1, rgb.data(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "s.png.part"));
}

TEST(WindowKeys, BiosCodes) {
    struct Case {
        SDL_Scancode key;
        unsigned mod;
        uint16_t code;
    };
    // A code holds the scan code in its high byte and the character in the low one: S is 0x1F with
    // 's' 0x73, or 'S' 0x53 under Shift or Caps Lock. Function and arrow keys have a zero low
    // byte, and Shift changes the scan code of F8 instead. A modifier pressed alone gives 0, no
    // key.
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, 0, 0x011B},
        {SDL_SCANCODE_SPACE, 0, 0x3920},
        {SDL_SCANCODE_RETURN, 0, 0x1C0D},
        {SDL_SCANCODE_S, 0, 0x1F73},
        {SDL_SCANCODE_S, KMOD_LSHIFT, 0x1F53},
        {SDL_SCANCODE_S, KMOD_CAPS, 0x1F53},
        {SDL_SCANCODE_K, 0, 0x256B},
        {SDL_SCANCODE_D, 0, 0x2064},
        {SDL_SCANCODE_R, 0, 0x1372},
        {SDL_SCANCODE_C, KMOD_LCTRL, 0x2E03},
        {SDL_SCANCODE_F8, 0, 0x4200},
        {SDL_SCANCODE_F8, KMOD_LSHIFT | KMOD_RSHIFT, 0x5B00},
        {SDL_SCANCODE_1, KMOD_RSHIFT, 0x0221},
        {SDL_SCANCODE_UP, 0, 0x4800},
        {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::biosKeyCode(c.key, c.mod), c.code) << SDL_GetScancodeName(c.key) << " mod " << c.mod;
    // Right Shift is bit 0 and left Shift bit 1, together 3; Ctrl is bit 2 and Alt bit 3, together
    // 0x0C.
    EXPECT_EQ(host::biosShiftState(KMOD_LSHIFT | KMOD_RSHIFT), 0x03);
    EXPECT_EQ(host::biosShiftState(KMOD_LCTRL | KMOD_RALT), 0x0C);
}

}  // namespace

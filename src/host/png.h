// PNG snapshots of the screen.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Writes width x height 8-bit RGB triples as a PNG file. The file appears
// whole (written beside it, then renamed). False with the reason on failure.
bool writePng(const std::string& path, int width, int height, const uint8_t* rgb,
              std::string& error);

}  // namespace host

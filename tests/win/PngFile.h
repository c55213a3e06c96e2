// A picture written as a PNG file: 24-bit RGB rows, top row first, stored
// without compression (zlib's stored blocks), which every reader takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// rgb holds width * height pixels of three bytes each. False when the file
// could not be written.
bool WritePng(const std::string& fileName, int width, int height, const std::vector<uint8_t>& rgb);

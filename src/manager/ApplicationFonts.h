// Application fonts: registers the font files shipped in the "fonts" folder
// beside the executable with the toolkit and makes "Roboto" the application's
// default family, with colour-emoji families as fallbacks; and gathers font
// files as (name, bytes) pairs for consumers that take fonts as data.
//
// Errors: none are reported; unreadable or missing files are skipped (or give
// empty bytes).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using FontFile = std::pair<std::string, std::vector<std::uint8_t>>;

// Call once, after the QApplication exists and before any window is built.
void loadApplicationFonts();

// The system's "seguiemj" fonts, the application's font files and the
// embedded emoji font, in order of discovery.
std::vector<FontFile> collectFontFiles();

// The whole file (path in UTF-8; length -1: up to the terminator), or nothing
// when it cannot be opened.
std::vector<std::uint8_t> readFileBytes(const char *path, int length = -1);

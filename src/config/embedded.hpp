// @brief The configuration document and default window icon compiled into the program.
#pragma once

#include <span>
#include <string_view>

namespace tamsel::config {

// Raw RGBA, 4 bytes a pixel, rows from top to bottom; points into read-only data.
struct Icon {
    std::span<const unsigned char> rgba;
    unsigned width = 0;
    unsigned height = 0;
};

struct EmbeddedData {
    std::string_view document;
    Icon default_window_icon;
};

// Defined by the source generated from the configuration document; each
// executable links the one generated for the document it was built with.
EmbeddedData embedded_data();

}  // namespace tamsel::config

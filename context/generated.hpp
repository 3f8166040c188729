#pragma once
// Constant data generated at build time: the embedded frontend files (tools/gen_assets, from
// loader/) and the default window icon's pixels (tools/gen_icon, from icons/icon.png).

#include <cstdint>
#include <span>
#include <string_view>

namespace telva::generated {

struct EmbeddedFile {
    std::string_view path;                 // "/index.html"
    std::span<const std::uint8_t> stored;  // a complete Brotli stream
};

// Every file of the frontend folder, in ascending order of path.
std::span<const EmbeddedFile> embedded_files();

// 8-bit RGBA pixels, rows from the top.
std::span<const std::uint8_t> default_window_icon_rgba();
inline constexpr std::uint32_t DEFAULT_WINDOW_ICON_WIDTH = 512;
inline constexpr std::uint32_t DEFAULT_WINDOW_ICON_HEIGHT = 512;

}  // namespace telva::generated

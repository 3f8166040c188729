#pragma once
// Helpers for tests of the embedded frontend files: Brotli streams made on the spot, asset
// tables over them, the committed frontend files, and a look at PNG files.

#include <brotli/encode.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.hpp"
#include "context/generated.hpp"
#include "temp_dir.hpp"

namespace telva::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

inline std::vector<std::uint8_t> brotli_stream(std::string_view content) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
    out.resize(size);
    return out;
}

// Files for an asset table made by a test: keeps the keys and streams alive as long as the table.
class StoredFiles {
public:
    // Adds a file whose stream is the Brotli form of `content`.
    StoredFiles& add(std::string key, std::string_view content) { return add_stream(std::move(key), brotli_stream(content)); }

    // Adds a file with exactly these stored bytes, a broken stream for instance.
    StoredFiles& add_stream(std::string key, std::vector<std::uint8_t> stored) {
        m_keys.push_back(std::move(key));
        m_streams.push_back(std::move(stored));
        m_files.push_back({m_keys.back(), m_streams.back()});
        return *this;
    }

    EmbeddedAssetTable table() const { return EmbeddedAssetTable(m_files); }

private:
    std::deque<std::string> m_keys;  // deques: growing them moves no element
    std::deque<std::vector<std::uint8_t>> m_streams;
    std::vector<generated::EmbeddedFile> m_files;
};

inline std::filesystem::path source_path(std::string_view relative) { return std::filesystem::path(SOURCE_DIR) / relative; }

inline std::string committed_file(std::string_view relative) { return read_file(source_path(relative)); }

struct PngChunk {
    std::string type;
    std::string data;
};

// The chunks of a PNG file in order; empty when the signature is missing or a chunk is cut off.
inline std::vector<PngChunk> png_chunks(std::string_view png) {
    static constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    std::vector<PngChunk> chunks;
    if (!png.starts_with(signature)) return chunks;
    std::size_t at = signature.size();
    while (at + 12 <= png.size()) {
        auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
        std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (at + 12 + length > png.size()) return {};
        chunks.push_back({std::string(png.substr(at + 4, 4)), std::string(png.substr(at + 8, length))});
        at += 12 + length;
    }
    if (at != png.size()) return {};
    return chunks;
}

}  // namespace telva::testing

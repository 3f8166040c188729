#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace telva {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// How much the output buffer grows by at least when the decoder asks for more room.
constexpr std::size_t MIN_GROWTH = 4096;

// Decodes one complete Brotli stream; none when it is broken, truncated or followed by more
// bytes. The output buffer starts with the stored length as its size and grows as needed.
std::optional<std::vector<std::uint8_t>> decompress_stored(std::span<const std::uint8_t> stored) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> out(stored.size());
    std::size_t written = 0;
    const std::uint8_t* next_in = stored.data();
    std::size_t available_in = stored.size();
    for (;;) {
        std::uint8_t* next_out = out.data() + written;
        std::size_t available_out = out.size() - written;
        BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        written = out.size() - available_out;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes behind the stream's last meta-block mean the entry is not one clean stream.
            if (available_in != 0) return std::nullopt;
            out.resize(written);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            out.resize(out.size() + std::max(out.size(), MIN_GROWTH));
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends too early
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return std::nullopt;
        }
    }
}

}  // namespace

void EmbeddedAssetTable::setup(platform::AppHandle&) {}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view key) const {
    auto entry = std::ranges::find(files, key, &generated::EmbeddedFile::path);
    if (entry == files.end()) return std::nullopt;
    return decompress_stored(entry->stored);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedAssetTable::iter() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries;
    entries.reserve(files.size());
    for (const auto& file : files) entries.emplace_back(file.path, file.stored);
    return entries;
}

std::vector<std::string_view> EmbeddedAssetTable::csp_hashes(std::string_view page) const {
    std::vector<std::string_view> hashes(global_csp_hashes.begin(), global_csp_hashes.end());
    auto entry = std::ranges::find(page_csp_hashes, page, &PageCspHashes::page);
    if (entry != page_csp_hashes.end()) hashes.insert(hashes.end(), entry->hashes.begin(), entry->hashes.end());
    return hashes;
}

}  // namespace telva

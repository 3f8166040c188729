#pragma once
// The frontend files compiled into the program (the loader page and its icon), served to the
// main window as its application pages. Nothing is read from disk for them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "context/generated.hpp"
#include "platform/api/app_context.hpp"

namespace telva {

// The content-security hashes of one page.
struct PageCspHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

// A small constant record: every field refers to data of the program that lives as long as the
// process, so the table owns no memory and copying it copies three spans. It never changes, and
// all of its operations may run on any thread at the same time.
class EmbeddedAssetTable final : public platform::AssetProvider {
public:
    // The files generated from the frontend folder at build time.
    EmbeddedAssetTable() = default;
    // A table over other files, each a complete Brotli stream (tests use it for broken streams).
    explicit EmbeddedAssetTable(std::span<const generated::EmbeddedFile> files) : files(files) {}

    // Does nothing: the table needs no setup.
    void setup(platform::AppHandle& app) override;
    // The file whose key equals `key` byte for byte, decompressed into a new buffer; none when
    // no key matches or when the stream does not decode. Nothing is cached.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
    // Every entry with its stored (still compressed) bytes, in table order.
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const override;
    // The global hashes followed by those of `page`; the program has none.
    std::vector<std::string_view> csp_hashes(std::string_view page) const override;

    std::span<const generated::EmbeddedFile> files = generated::embedded_files();
    std::span<const std::string_view> global_csp_hashes;
    std::span<const PageCspHashes> page_csp_hashes;
};

}  // namespace telva

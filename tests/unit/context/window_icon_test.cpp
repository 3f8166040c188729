// The default window icon's pixels, decoded from the bundle icon at build time: the size the
// context announces, and the same picture as the loader page's 128 by 128 icon.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "context/asset_table.hpp"
#include "context/generated.hpp"
#include "tests/fixtures/asset_fixture.hpp"

namespace telva {
namespace {

constexpr std::size_t SMALL = 128;
constexpr std::size_t BIG = 512;
constexpr std::size_t FACTOR = BIG / SMALL;

std::vector<std::uint8_t> decode_rgba(const std::vector<std::uint8_t>& png, std::size_t expected_side) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    if (image.width != expected_side || image.height != expected_side) {
        png_image_free(&image);
        return {};
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

TEST(WindowIcon, Has512By512RgbaPixels) {
    auto pixels = generated::default_window_icon_rgba();
    EXPECT_EQ(pixels.size(), 1'048'576u);
    EXPECT_EQ(generated::DEFAULT_WINDOW_ICON_WIDTH, 512u);
    EXPECT_EQ(generated::DEFAULT_WINDOW_ICON_HEIGHT, 512u);
}

TEST(WindowIcon, IsTheBundleIconDecoded) {
    auto file = testing::committed_file("icons/icon.png");
    auto pixels = decode_rgba(std::vector<std::uint8_t>(file.begin(), file.end()), BIG);
    ASSERT_EQ(pixels.size(), BIG * BIG * 4);
    auto generated = generated::default_window_icon_rgba();
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), generated.begin(), generated.end()));
}

TEST(WindowIcon, ShowsTheSamePictureAsTheLoaderIcon) {
    auto png = EmbeddedAssetTable().get("/app-icon.png");
    ASSERT_TRUE(png.has_value());
    auto small = decode_rgba(*png, SMALL);
    ASSERT_EQ(small.size(), SMALL * SMALL * 4);
    auto big = generated::default_window_icon_rgba();
    ASSERT_EQ(big.size(), BIG * BIG * 4);

    // Each small pixel against the average of its 4 x 4 block, colour weighted by alpha. A
    // different picture, a shifted one or a mirrored one misses by far more than rounding does.
    long worst = 0;
    long total = 0;
    long opaque_blocks = 0;
    for (std::size_t y = 0; y < SMALL; ++y)
        for (std::size_t x = 0; x < SMALL; ++x) {
            long sums[3] = {0, 0, 0};
            long alpha = 0;
            for (std::size_t by = 0; by < FACTOR; ++by)
                for (std::size_t bx = 0; bx < FACTOR; ++bx) {
                    const std::uint8_t* p = &big[((y * FACTOR + by) * BIG + x * FACTOR + bx) * 4];
                    for (int c = 0; c < 3; ++c) sums[c] += long{p[c]} * p[3];
                    alpha += p[3];
                }
            const std::uint8_t* q = &small[(y * SMALL + x) * 4];
            long difference = std::labs(alpha / long{FACTOR * FACTOR} - q[3]);
            if (alpha > 0 && q[3] > 64) {
                for (int c = 0; c < 3; ++c) difference = std::max(difference, std::labs(sums[c] / alpha - q[c]));
                ++opaque_blocks;
            }
            worst = std::max(worst, difference);
            total += difference;
        }
    EXPECT_LE(worst, 16);
    EXPECT_LT(static_cast<double>(total) / (SMALL * SMALL), 1.0);
    EXPECT_GT(opaque_blocks, static_cast<long>(SMALL * SMALL / 2)) << "the icon is mostly a visible picture";
}

}  // namespace
}  // namespace telva

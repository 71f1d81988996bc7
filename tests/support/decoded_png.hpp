#pragma once

// A PNG read back as RGBA rows, for tests that look at what a render drew.

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kivo::testing {

// A decoded PNG as RGBA rows; width 0 when the file is not a readable PNG.
struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const { return &rgba[(y * width + x) * 4]; }
};

inline DecodedPng decodePng(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    DecodedPng out;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return out;
    out.width = image.width;
    out.height = image.height;
    out.rgba = std::move(pixels);
    return out;
}

}  // namespace kivo::testing

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vindrel {

// An 8-bit RGB raster, rows top first, three bytes a pixel, no row padding.
// This is the picture that the composition builds and the writers save.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    RgbImage() = default;
    // Makes a width x height picture filled with one grey level (white by default).
    RgbImage(int w, int h, std::uint8_t fill = 255)
        : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 3, fill)
    {
    }

    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::size_t stride() const { return std::size_t(width) * 3; }
    std::uint8_t *row(int y) { return pixels.data() + std::size_t(y) * stride(); }
    const std::uint8_t *row(int y) const { return pixels.data() + std::size_t(y) * stride(); }
    std::uint8_t *at(int x, int y) { return row(y) + std::size_t(x) * 3; }
    const std::uint8_t *at(int x, int y) const { return row(y) + std::size_t(x) * 3; }
};

} // namespace vindrel

// The measurements bench/quality.sh makes, on pictures libvips reads. A
// measuring tool, not a test.
//
//   vindrel-picturecompare diff PICTURE REFERENCE [X Y W H]
//       PSNR (dB) of PICTURE against REFERENCE (same size, first three bands)
//       and the mean signed difference of each channel, in levels:
//       "psnr R G B", or "size-differs" when the sizes differ. A rectangle
//       given (a logo's box) is left out of both.
//   vindrel-picturecompare reference PHOTO WIDTH HEIGHT OUT.v
//       the careful reference: PHOTO decoded whole by libvips (8-bit sRGB, as
//       stored), mapped onto WIDTH x HEIGHT by Lanczos 3 in double precision
//       (output pixel i centred on source position (i + 0.5) * scale, the
//       kernel widened by the scale when reducing, the edge pixel repeated
//       past the edges) and kept in floating point, unrounded (but within
//       0 to 255, as any picture of levels is).
//   vindrel-picturecompare zoneplate OUT.jpg SIDE
//       writes a SIDE x SIDE zone plate as a quality-95 4:2:0 JPEG: grey
//       cos(pi r^2 / SIDE), whose local frequency r / SIDE cycles a pixel
//       reaches the picture's Nyquist limit halfway to each side.
//   vindrel-picturecompare alias PICTURE SIDE
//       the zone plate of side SIDE fitted into PICTURE (square): the RMS
//       (levels) of its brightness about its mean over the ring whose local
//       frequency lies above the output's Nyquist limit and within the
//       source's. A resampler that removes what the output cannot hold
//       leaves that ring flat; moire and aliasing show up as a larger RMS.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <vips/vips.h>

namespace {

struct Picture {
    int width = 0, height = 0, bands = 0;
    std::vector<double> values; // band-interleaved
    double at(int x, int y, int band) const { return values[(std::size_t(y) * width + x) * bands + band]; }
};

// The picture's first three bands (its one three times) as doubles.
bool load(const char *path, Picture *picture)
{
    VipsImage *image = vips_image_new_from_file(path, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!image)
        return false;
    VipsImage *bands = nullptr, *doubles = nullptr;
    bool ok = true;
    if (image->Bands >= 3) {
        ok = vips_extract_band(image, &bands, 0, "n", 3, nullptr) == 0;
    } else {
        VipsImage *grey[3] = {image, image, image};
        ok = vips_bandjoin(grey, &bands, 3, nullptr) == 0;
    }
    ok = ok && vips_cast(bands, &doubles, VIPS_FORMAT_DOUBLE, nullptr) == 0;
    std::size_t size = 0;
    void *data = ok ? vips_image_write_to_memory(doubles, &size) : nullptr;
    if (data) {
        picture->width = doubles->Xsize;
        picture->height = doubles->Ysize;
        picture->bands = 3;
        picture->values.assign(static_cast<const double *>(data), static_cast<const double *>(data) + size / 8);
        g_free(data);
    }
    ok = data != nullptr;
    for (VipsImage *i : {doubles, bands, image})
        if (i)
            g_object_unref(i);
    return ok;
}

// A rectangle left out of a comparison.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool holds(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

int diff(const char *picturePath, const char *referencePath, const Box &skip)
{
    Picture picture, reference;
    if (!load(picturePath, &picture) || !load(referencePath, &reference)) {
        std::fprintf(stderr, "cannot read %s or %s: %s\n", picturePath, referencePath, vips_error_buffer());
        return 1;
    }
    if (picture.width != reference.width || picture.height != reference.height) {
        std::printf("size-differs\n");
        return 0;
    }
    double squares = 0, signedSum[3] = {0, 0, 0};
    std::size_t pixels = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            if (skip.holds(x, y))
                continue;
            ++pixels;
            for (int b = 0; b < 3; ++b) {
                const double d = picture.at(x, y, b) - reference.at(x, y, b);
                squares += d * d;
                signedSum[b] += d;
            }
        }
    const double mse = squares / (3.0 * double(pixels));
    const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
    std::printf("%.3f", psnr);
    for (int b = 0; b < 3; ++b)
        std::printf(" %+.3f", signedSum[b] / double(pixels));
    std::printf("\n");
    return 0;
}

double lanczos3(double x)
{
    x = std::abs(x);
    if (x < 1e-12)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The taps of each output pixel along one axis: first source pixel and weights.
struct Taps {
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

Taps tapsFor(int in, int out)
{
    const double scale = double(in) / out, widen = std::max(1.0, scale), support = 3.0 * widen;
    Taps taps;
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = int(std::ceil(centre - support - 0.5)), hi = int(std::floor(centre + support - 0.5));
        std::vector<double> w(std::size_t(hi - lo + 1));
        double sum = 0;
        for (int j = lo; j <= hi; ++j)
            sum += w[std::size_t(j - lo)] = lanczos3((j + 0.5 - centre) / widen);
        for (double &v : w)
            v /= sum;
        taps.first.push_back(lo);
        taps.weights.push_back(std::move(w));
    }
    return taps;
}

int reference(const char *path, int width, int height, const char *out)
{
    Picture in;
    if (!load(path, &in)) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, vips_error_buffer());
        return 1;
    }
    const Taps across = tapsFor(in.width, width), down = tapsFor(in.height, height);
    // Across first, every source row; then down.
    std::vector<double> rows(std::size_t(in.height) * width * 3);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < 3; ++b) {
                double v = 0;
                const std::vector<double> &w = across.weights[std::size_t(x)];
                for (std::size_t t = 0; t < w.size(); ++t)
                    v += w[t] * in.at(std::clamp(across.first[std::size_t(x)] + int(t), 0, in.width - 1), y, b);
                rows[(std::size_t(y) * width + x) * 3 + b] = v;
            }
    std::vector<float> result(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const std::vector<double> &w = down.weights[std::size_t(y)];
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < 3; ++b) {
                double v = 0;
                for (std::size_t t = 0; t < w.size(); ++t) {
                    const int sy = std::clamp(down.first[std::size_t(y)] + int(t), 0, in.height - 1);
                    v += w[t] * rows[(std::size_t(sy) * width + x) * 3 + b];
                }
                result[(std::size_t(y) * width + x) * 3 + b] = float(std::clamp(v, 0.0, 255.0));
            }
    }
    VipsImage *image =
        vips_image_new_from_memory(result.data(), result.size() * sizeof(float), width, height, 3, VIPS_FORMAT_FLOAT);
    const int rc = image ? vips_image_write_to_file(image, out, nullptr) : -1;
    if (rc != 0)
        std::fprintf(stderr, "cannot write %s: %s\n", out, vips_error_buffer());
    if (image)
        g_object_unref(image);
    return rc == 0 ? 0 : 1;
}

int zoneplate(const char *out, int side)
{
    VipsImage *zone = nullptr, *rgb = nullptr;
    VipsImage *bands[3];
    int rc = vips_zone(&zone, side, side, "uchar", TRUE, nullptr);
    if (rc == 0) {
        bands[0] = bands[1] = bands[2] = zone;
        rc = vips_bandjoin(bands, &rgb, 3, nullptr);
    }
    if (rc == 0) {
        rgb->Type = VIPS_INTERPRETATION_sRGB;
        rc = vips_jpegsave(rgb, out, "Q", 95, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON, "strip", TRUE, nullptr);
    }
    if (rc != 0)
        std::fprintf(stderr, "cannot write %s: %s\n", out, vips_error_buffer());
    for (VipsImage *i : {rgb, zone})
        if (i)
            g_object_unref(i);
    return rc == 0 ? 0 : 1;
}

int alias(const char *path, int side)
{
    Picture picture;
    if (!load(path, &picture)) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, vips_error_buffer());
        return 1;
    }
    // An output pixel at radius r (output pixels) shows the zone plate's
    // frequency r * scale / side cycles a source pixel, scale source pixels
    // a pixel: r * scale^2 / side cycles an output pixel.
    const double scale = double(side) / picture.width;
    const double nyquistRadius = 0.5 * side / (scale * scale);
    const double sourceRadius = 0.5 * side / scale;
    const double cx = picture.width / 2.0, cy = picture.height / 2.0;
    double sum = 0, squares = 0;
    long count = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (r <= nyquistRadius || r >= sourceRadius)
                continue;
            double v = 0;
            for (int b = 0; b < picture.bands; ++b)
                v += picture.at(x, y, b);
            v /= picture.bands;
            sum += v;
            squares += v * v;
            ++count;
        }
    const double mean = sum / double(count);
    std::printf("%.3f\n", std::sqrt(std::max(0.0, squares / double(count) - mean * mean)));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (VIPS_INIT(argv[0]) != 0)
        return 1;
    if ((argc == 4 || argc == 8) && std::strcmp(argv[1], "diff") == 0) {
        Box skip;
        if (argc == 8)
            skip = Box{std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])};
        return diff(argv[2], argv[3], skip);
    }
    if (argc == 6 && std::strcmp(argv[1], "reference") == 0)
        return reference(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (argc == 4 && std::strcmp(argv[1], "zoneplate") == 0)
        return zoneplate(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "alias") == 0)
        return alias(argv[2], std::atoi(argv[3]));
    std::fprintf(
        stderr, "usage: vindrel-picturecompare diff PICTURE REFERENCE [X Y W H] | reference PHOTO WIDTH HEIGHT OUT.v | "
                "zoneplate OUT.jpg SIDE | "
                "alias PICTURE SIDE\n");
    return 2;
}

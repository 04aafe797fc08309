#include "pipeline/sizecap.h"

#include "pipeline/jpegwriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace vindrel {

namespace {

constexpr double kTypicalSteepness = kTypicalCapSteepness;
// The first prediction aims this far below the cap, so that it mostly fits
// and the next one can close in from below.
constexpr double kFirstAim = 0.99;
// A prediction made from two files that were both too large aims this far
// below the cap.
constexpr double kAimFromAbove = 0.98;
// Encodes while one fits: the set quality, the prediction and two corrections.
constexpr int kEncodesWhenFitting = 4;
// Encodes at most while none fits, before the lowest quality is tried.
constexpr int kMostEncodes = 5;

double scaleOf(int quality)
{
    return quality < 50 ? 5000.0 / quality : 200.0 - 2.0 * quality;
}

double curveX(int quality)
{
    return std::log(scaleOf(quality) + 8.0);
}

// The highest quality from low to high predicted to be at most target bytes;
// low when none is.
int highestPredicted(int low, int high, double target, int knownQuality, double knownSize, double alpha)
{
    for (int q = high; q > low; --q) {
        if (predictedSize(q, knownQuality, knownSize, alpha) <= target)
            return q;
    }
    return low;
}

// The files encoded so far, by quality.
class Tried {
public:
    Tried(std::int64_t maxBytes, const std::function<std::vector<std::uint8_t>(int)> &encode)
        : mMaxBytes(maxBytes), mEncode(encode)
    {
    }

    double sizeAt(int quality)
    {
        auto found = mFiles.find(quality);
        if (found == mFiles.end()) {
            found = mFiles.emplace(quality, mEncode(quality)).first;
            mOrder.push_back({quality, std::int64_t(found->second.size())});
        }
        return double(found->second.size());
    }
    bool fits(int quality) { return sizeAt(quality) <= double(mMaxBytes); }
    int encodes() const { return int(mFiles.size()); }
    bool tried(int quality) const { return mFiles.contains(quality); }

    // The highest quality tried that fits, and the lowest that does not.
    std::optional<int> bestFitting() const
    {
        std::optional<int> best;
        for (const auto &[quality, bytes] : mFiles) {
            if (std::int64_t(bytes.size()) <= mMaxBytes)
                best = quality;
        }
        return best;
    }
    std::optional<int> lowestOver() const
    {
        for (const auto &[quality, bytes] : mFiles) {
            if (std::int64_t(bytes.size()) > mMaxBytes)
                return quality;
        }
        return std::nullopt;
    }
    CappedFile take(int quality) { return {std::move(mFiles[quality]), quality, encodes(), mOrder}; }

private:
    std::int64_t mMaxBytes;
    const std::function<std::vector<std::uint8_t>(int)> &mEncode;
    std::map<int, std::vector<std::uint8_t>> mFiles;
    std::vector<std::pair<int, std::int64_t>> mOrder;
};

// A sample of the picture for measuring its size curve: every eighth band of
// 16 rows (one row of 4:2:0 blocks), whose blocks code as they do in the whole
// picture, for an eighth of the time. Empty for a picture too low to sample.
RgbImage bandSample(const RgbImage &picture)
{
    constexpr int kBandRows = 16;
    constexpr int kEvery = 8;
    const int bands = picture.height / kBandRows / kEvery;
    if (bands < 4)
        return {};
    RgbImage sample(picture.width, bands * kBandRows);
    for (int band = 0; band < bands; ++band) {
        for (int row = 0; row < kBandRows; ++row)
            std::memcpy(sample.row(band * kBandRows + row), picture.row(band * kEvery * kBandRows + row),
                        picture.stride());
    }
    return sample;
}

// The bytes of a JPEG file after its first scan header: what the quality
// changes, without the headers that stay the same.
double codedSize(const std::vector<std::uint8_t> &jpeg)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            return double(jpeg.size() - i);
    }
    return double(jpeg.size());
}

} // namespace

double measuredSteepness(const RgbImage &picture, const JpegCoding &coding, int quality)
{
    const RgbImage sample = bandSample(picture);
    if (sample.isEmpty())
        return kTypicalSteepness;
    JpegCoding at = coding;
    const double topSize = codedSize(encodeJpeg(sample, at));
    at.quality = quality;
    return steepnessBetween(quality, codedSize(encodeJpeg(sample, at)), coding.quality, topSize, kTypicalSteepness);
}

double predictedSize(int quality, int knownQuality, double knownSize, double alpha)
{
    return knownSize * std::exp(-alpha * (curveX(quality) - curveX(knownQuality)));
}

double steepnessBetween(int qualityA, double sizeA, int qualityB, double sizeB, double fallback)
{
    const double dx = curveX(qualityA) - curveX(qualityB);
    if (qualityA == qualityB || sizeA <= 0 || sizeB <= 0 || dx == 0)
        return fallback;
    const double alpha = -std::log(sizeA / sizeB) / dx;
    return alpha > 0.05 && alpha < 5 ? alpha : fallback;
}

std::optional<CappedFile> fitUnderCap(int top, std::int64_t maxBytes,
                                      const std::function<std::vector<std::uint8_t>(int)> &encode,
                                      const std::function<double(int)> &steepness)
{
    const double cap = double(maxBytes);
    Tried tried(maxBytes, encode);

    // The set quality itself: the answer whenever the cap does not bind, and
    // the only one tried when it is the lowest a cap may take.
    const double topSize = tried.sizeAt(top);
    if (topSize <= cap)
        return tried.take(top);
    if (top <= kLowestCapQuality)
        return std::nullopt;

    // A curve through it, of the picture's own steepness where it can be
    // measured, else a typical one: the first prediction, a little under the cap.
    int next = highestPredicted(kLowestCapQuality, top - 1, cap * kFirstAim, top, topSize, kTypicalSteepness);
    double alpha = kTypicalSteepness;
    if (steepness) {
        alpha = steepness(next);
        next = highestPredicted(kLowestCapQuality, top - 1, cap * kFirstAim, top, topSize, alpha);
    }
    while (true) {
        tried.sizeAt(next);
        const std::optional<int> fitting = tried.bestFitting();
        const int over = tried.lowestOver().value_or(top);
        if (fitting && over == *fitting + 1)
            return tried.take(*fitting); // the very next quality is too large
        if (!fitting && over == kLowestCapQuality)
            return std::nullopt;
        if (tried.encodes() >= (fitting ? kEncodesWhenFitting : kMostEncodes))
            break;
        // The curve through the two files nearest the cap on either side (or,
        // while none fits, the two lowest too large) predicts the next.
        if (fitting) {
            alpha = steepnessBetween(*fitting, tried.sizeAt(*fitting), over, tried.sizeAt(over), alpha);
            next = highestPredicted(*fitting, over - 1, cap, *fitting, tried.sizeAt(*fitting), alpha);
            if (next == *fitting || tried.tried(next))
                return tried.take(*fitting);
        } else {
            alpha = steepnessBetween(next, tried.sizeAt(next), top, topSize, alpha);
            next = highestPredicted(kLowestCapQuality, over - 1, cap * kAimFromAbove, over, tried.sizeAt(over), alpha);
            // Below the last try, whatever the curve says, so that every step gains.
            next = std::min(next, over - 1);
        }
    }
    if (const std::optional<int> fitting = tried.bestFitting())
        return tried.take(*fitting);
    // Five files were all too large: only the lowest quality is left to try.
    return tried.fits(kLowestCapQuality) ? std::optional<CappedFile>(tried.take(kLowestCapQuality)) : std::nullopt;
}

} // namespace vindrel

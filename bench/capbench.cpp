// Measures the size cap on a list of photos: for each, fitted and composed
// once as a run does it, the time of the file at a fixed quality against the
// capped file, how many encodes the cap took, and how its quality compares
// with the highest one that fits (found here by encoding every quality, for
// the measurement only). A measuring tool, not a test.
//
//   vindrel-capbench [--side N] [--max-kb N] [--quality Q] [--progressive] PHOTO...
//
// Prints one line a photo, then the mean encode times, the ratio of the
// capped encoding to the fixed one, the mean number of encodes, how often the
// first prediction was already the answer, how often the quality was the
// highest that fits, and how often the file lies within 5 % under the cap.
#include "base/error.h"
#include "pipeline/composer.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "pipeline/sizecap.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Options {
    int side = 1600;
    int maxKB = 300;
    int quality = 100;
    bool progressive = false;
    QStringList photos;
};

Options parse(const QStringList &arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--side") && i + 1 < arguments.size())
            options.side = arguments[++i].toInt();
        else if (a == QLatin1String("--max-kb") && i + 1 < arguments.size())
            options.maxKB = arguments[++i].toInt();
        else if (a == QLatin1String("--quality") && i + 1 < arguments.size())
            options.quality = arguments[++i].toInt();
        else if (a == QLatin1String("--progressive"))
            options.progressive = true;
        else
            options.photos << a;
    }
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments());
    if (options.photos.isEmpty()) {
        std::fprintf(stderr,
                     "usage: vindrel-capbench [--side N] [--max-kb N] [--quality Q] [--progressive] PHOTO...\n");
        return 2;
    }
    const std::size_t cap = std::size_t(options.maxKB) * 1024;
    double fixedTime = 0, cappedTime = 0;
    int photos = 0, encodes = 0, firstRight = 0, firstWithin = 0, highest = 0, within = 0, binding = 0;
    for (const QString &photo : options.photos) {
        vindrel::ComposeSettings compose;
        compose.maxSide = options.side;
        compose.place = -1;
        const vindrel::RgbImage picture = vindrel::composePicture(photo, compose, vindrel::Logo());
        vindrel::JpegCoding jpeg{.quality = options.quality, .progressive = options.progressive};

        double t0 = now();
        const std::size_t fixedSize = vindrel::encodeJpeg(picture, jpeg).size();
        fixedTime += now() - t0;

        // The capped file, as encodeEntry makes it (without metadata), the qualities tried kept.
        std::vector<int> tried;
        std::vector<std::size_t> triedSizes;
        t0 = now();
        const std::optional<vindrel::CappedFile> capped = vindrel::fitUnderCap(
            options.quality, std::int64_t(cap),
            [&](int q) {
                tried.push_back(q);
                vindrel::JpegCoding at = jpeg;
                at.quality = q;
                std::vector<std::uint8_t> file = vindrel::encodeJpeg(picture, at);
                triedSizes.push_back(file.size());
                return file;
            },
            [&](int q) { return vindrel::measuredSteepness(picture, jpeg, q); });
        cappedTime += now() - t0;
        const bool fits = capped.has_value();

        // The truth, by every quality: for the measurement alone.
        int best = 0;

        for (int q = vindrel::kLowestCapQuality; q <= options.quality; ++q) {
            jpeg.quality = q;
            const std::size_t size = vindrel::encodeJpeg(picture, jpeg).size();
            if (size <= cap) {
                best = q;
            }
        }
        ++photos;
        binding += fixedSize > cap;
        encodes += int(tried.size());
        firstRight += fixedSize > cap && tried.size() > 1 && tried[1] == best;
        firstWithin += fixedSize > cap && tried.size() > 1 && triedSizes[1] <= cap && triedSizes[1] >= cap * 95 / 100;
        highest += fits && capped->quality == best;
        within += fits && (capped->bytes.size() >= cap * 95 / 100 || capped->quality == options.quality);
        std::printf("%-40s %5zu KB at %d; cap %d KB: %s quality %3d (best %3d), %zu KB, %d encodes\n",
                    qPrintable(photo.section(u'/', -1)), (fixedSize + 1023) / 1024, options.quality, options.maxKB,
                    fits ? "fits at" : "FAILS  ", fits ? capped->quality : 0, best,
                    fits ? (capped->bytes.size() + 1023) / 1024 : 0, int(tried.size()));
    }

    std::printf("\nphotos %d, the cap binding for %d\n", photos, binding);
    std::printf("encode at quality %d: %.1f ms a photo; capped: %.1f ms a photo (%.2f x)\n", options.quality,
                1000 * fixedTime / photos, 1000 * cappedTime / photos, cappedTime / fixedTime);
    std::printf("encodes a photo: %.2f; first prediction already the answer: %d, within 5 %% under the cap: %d, "
                "of %d binding\n",
                double(encodes) / photos, firstRight, firstWithin, binding);
    std::printf(
        "the highest quality that fits: %d of %d; within 5 %% under the cap (or at the set quality): %d of %d\n",
        highest, photos, within, photos);
    return 0;
}

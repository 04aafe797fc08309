// Times the fitted loader (and optionally the whole composition and JPEG
// encode) over a list of photos and prints per-photo figures and the peak
// memory of the process. A measuring tool, not a test.
//
//   vindrel-fitbench [--side N] [--logo FILE] [--repeat K] PHOTO...
// Files are written into a temporary folder that is removed at the end.
#include "pictures/fittedloader.h"
#include "pipeline/composer.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "pipeline/outputfile.h"
#include "pictures/vipsinit.h"

#include <QFile>
#include <QTemporaryDir>
#include <vips/vips.h>

#include <QCoreApplication>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

using Clock = std::chrono::steady_clock;

static double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int side = 1600;
    int repeat = 1;
    QString logoPath;
    QStringList photos;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--side" && i + 1 < args.size())
            side = args[++i].toInt();
        else if (args[i] == "--logo" && i + 1 < args.size())
            logoPath = args[++i];
        else if (args[i] == "--repeat" && i + 1 < args.size())
            repeat = args[++i].toInt();
        else
            photos << args[i];
    }
    if (photos.isEmpty()) {
        std::fprintf(stderr, "usage: vindrel-fitbench [--side N] [--logo FILE] [--repeat K] PHOTO...\n");
        return 2;
    }
    vindrel::ensureVips();
    const vindrel::Logo logo = logoPath.isEmpty() ? vindrel::Logo() : vindrel::Logo::load(logoPath);
    const vindrel::ComposeSettings settings{side, 10, 20, 10, 2};

    QTemporaryDir out;
    double decode = 0, load = 0, compose = 0, encode = 0, write = 0;
    int n = 0;
    for (int r = 0; r < repeat; ++r)
        for (const QString &photo : photos) {
            // Decoding alone, at the scale the loader picks for a 24 MP photo (1/2).
            auto t0 = Clock::now();
            VipsImage *raw = nullptr;
            double mean = 0;
            if (vips_jpegload(QFile::encodeName(photo).constData(), &raw, "shrink", 2, "access",
                              VIPS_ACCESS_SEQUENTIAL, nullptr) == 0) {
                vips_avg(raw, &mean, nullptr);
                g_object_unref(raw);
            }
            decode += secondsSince(t0);
            t0 = Clock::now();
            const vindrel::RgbImage fitted = vindrel::LoadPicFitted(photo, side, side);
            load += secondsSince(t0);
            t0 = Clock::now();
            const vindrel::RgbImage picture = vindrel::ComposePicture(photo, settings, logo);
            compose += secondsSince(t0);
            t0 = Clock::now();
            const auto bytes = vindrel::encodeJpeg(picture);
            encode += secondsSince(t0);
            t0 = Clock::now();
            vindrel::writeNewFile(out.filePath(QStringLiteral("photo")), QStringLiteral("jpg"), bytes);
            write += secondsSince(t0);
            ++n;
            (void)fitted;
            (void)bytes;
        }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("photos %d, side %d\n", n, side);
    std::printf("decode at 1/2     %.4f s per photo (JPEG only)\n", decode / n);
    std::printf("fitted load       %.4f s per photo (decode, colour, reduce)\n", load / n);
    std::printf("load + stamp      %.4f s per photo\n", compose / n);
    std::printf("jpeg encode       %.4f s per photo\n", encode / n);
    std::printf("file write        %.4f s per photo\n", write / n);
    std::printf("peak memory       %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}

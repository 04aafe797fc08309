// Times each stage of the job for a list of JPEG photos and prints, per
// photo, the CPU seconds of the process (all threads) and the wall seconds
// of each, and the peak memory. A measuring tool, not a test.
//
//   vindrel-fitbench [--side N] [--logo FILE] [--repeat K] PHOTO...
//
// Stages: decode (libvips' JPEG load at the shrink the loader picks,
// libjpeg's YCbCr to RGB included, rendered to memory), reduce (our
// Lanczos 3 on that frame), the whole fitted load (decode, colour, reduce,
// as the program runs it), the stamp (the composition less the fitted
// load), the JPEG encode and the file write. Files are written into a
// temporary folder that is removed at the end.
#include "pictures/filename.h"
#include "pictures/fit.h"
#include "pictures/fittedloader.h"
#include "pictures/resample.h"
#include "pictures/vipsinit.h"
#include "pipeline/composer.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "pipeline/outputfile.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vips/vips.h>

namespace {

struct Clock {
    double cpu = 0, wall = 0;
    static Clock now()
    {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        const auto wall = std::chrono::steady_clock::now().time_since_epoch();
        return {t.tv_sec + t.tv_nsec / 1e9, std::chrono::duration<double>(wall).count()};
    }
};

struct Stage {
    const char *name;
    double cpu = 0, wall = 0;
    void add(const Clock &start, const Clock &end)
    {
        cpu += end.cpu - start.cpu;
        wall += end.wall - start.wall;
    }
};

// The photo decoded by libvips at 1/shrink, as 8-bit RGB in memory.
vindrel::RgbImage decodeShrunk(const QString &photo, int shrink)
{
    VipsImage *image = nullptr;
    vindrel::RgbImage frame;
    if (vips_jpegload(vindrel::encodeFileName(photo).constData(), &image, "shrink", shrink, "access",
                      VIPS_ACCESS_SEQUENTIAL, nullptr) != 0)
        return frame;
    if (image->Bands == 3 && image->BandFmt == VIPS_FORMAT_UCHAR) {
        size_t bytes = 0;
        void *data = vips_image_write_to_memory(image, &bytes);
        frame = vindrel::RgbImage(image->Xsize, image->Ysize);
        if (data && bytes == frame.pixels.size())
            std::memcpy(frame.pixels.data(), data, bytes);
        g_free(data);
    }
    g_object_unref(image);
    return frame;
}

} // namespace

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
    Stage decode{"decode (incl. colour)"}, reduce{"reduce (Lanczos 3)"}, load{"fitted load, all"},
        stamp{"stamp"}, encode{"jpeg encode"}, write{"file write"};
    int n = 0;
    for (int r = 0; r < repeat; ++r)
        for (const QString &photo : photos) {
            VipsImage *header = nullptr;
            if (vips_jpegload(vindrel::encodeFileName(photo).constData(), &header, nullptr) != 0) {
                std::fprintf(stderr, "not a JPEG: %s\n", qPrintable(photo));
                return 1;
            }
            const int w = header->Xsize, h = header->Ysize;
            g_object_unref(header);
            const vindrel::Size target = vindrel::FitToBox(w, h, side, side);
            const int shrink = vindrel::JpegShrinkFor(w, h, target);

            Clock t0 = Clock::now();
            const vindrel::RgbImage frame = decodeShrunk(photo, shrink);
            Clock t1 = Clock::now();
            decode.add(t0, t1);
            if (frame.isEmpty()) {
                std::fprintf(stderr, "cannot decode %s as 8-bit RGB\n", qPrintable(photo));
                return 1;
            }
            t0 = Clock::now();
            const vindrel::RgbImage reduced = vindrel::ResampleLanczos3(
                frame.width, frame.height, double(w) / shrink, double(h) / shrink, target,
                [&](int y) { return frame.row(y); });
            t1 = Clock::now();
            reduce.add(t0, t1);

            t0 = Clock::now();
            const vindrel::RgbImage fitted = vindrel::LoadPicFitted(photo, side, side);
            t1 = Clock::now();
            load.add(t0, t1);
            // The composition loads the photo again: its stamp is what it
            // takes beyond the load just timed.
            const Clock loadTime{t1.cpu - t0.cpu, t1.wall - t0.wall};
            t0 = Clock::now();
            const vindrel::RgbImage picture = vindrel::ComposePicture(photo, settings, logo);
            t1 = Clock::now();
            stamp.add(Clock{t0.cpu + loadTime.cpu, t0.wall + loadTime.wall}, t1);
            t0 = Clock::now();
            const auto bytes = vindrel::encodeJpeg(picture);
            t1 = Clock::now();
            encode.add(t0, t1);
            t0 = Clock::now();
            vindrel::writeNewFile(out.filePath(QStringLiteral("photo")), QStringLiteral("jpg"), bytes);
            t1 = Clock::now();
            write.add(t0, t1);
            ++n;
            (void)reduced;
            (void)fitted;
        }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("photos %d, side %d; per photo:          CPU s    wall s\n", n, side);
    for (const Stage *s : {&decode, &reduce, &load, &stamp, &encode, &write})
        std::printf("  %-36s %7.4f  %7.4f\n", s->name, s->cpu / n, s->wall / n);
    std::printf("peak memory %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}

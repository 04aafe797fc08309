// Times each stage of the job for a list of JPEG photos and prints, per
// photo, the CPU seconds of the process (all threads) and the wall seconds
// of each, and the peak memory. A measuring tool, not a test.
//
//   vindrel-fitbench [--side N] [--logo FILE] [--repeat K] PHOTO...
//
// Stages: decode (libjpeg-turbo at the shrink the loader picks, its YCbCr
// to RGB included, whole frame in memory; vindrel-decodebench splits the
// colour conversion off), reduce (our
// Lanczos 3 on that frame), the whole fitted load (decode, colour, reduce,
// as the program runs it), the stamp (the composition less the fitted
// load), the JPEG encode and the file write. Files are written into a
// temporary folder that is removed at the end.
#include "base/filename.h"
#include "pictures/fit.h"
#include "pictures/fittedloader.h"
#include "pictures/resample.h"
#include "pictures/vipsinit.h"
#include "pipeline/composer.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "pipeline/outputfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vips/vips.h>

#include <jpeglib.h>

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

// The photo decoded by libjpeg-turbo at 1/shrink to 8-bit RGB in memory, as
// the fitted load decodes it (default DCT and upsampling), but whole.
vindrel::RgbImage decodeShrunk(const QString &photo, int shrink)
{
    QFile file(photo);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = unsigned(shrink);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    vindrel::RgbImage frame(int(info.output_width), int(info.output_height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = frame.row(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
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
    Stage decode{"decode (incl. colour)"}, reduce{"reduce (Lanczos 3)"}, load{"fitted load, all"}, stamp{"stamp"},
        encode{"jpeg encode"}, write{"file write"};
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
            const vindrel::Size target = vindrel::fitToBox(w, h, side, side);
            const int shrink = vindrel::jpegShrinkFor(w, h, target);

            Clock t0 = Clock::now();
            const vindrel::RgbImage frame = decodeShrunk(photo, shrink);
            Clock t1 = Clock::now();
            decode.add(t0, t1);
            if (frame.isEmpty()) {
                std::fprintf(stderr, "cannot decode %s as 8-bit RGB\n", qPrintable(photo));
                return 1;
            }
            t0 = Clock::now();
            const vindrel::RgbImage reduced =
                vindrel::resampleLanczos3(frame.width, frame.height, double(w) / shrink, double(h) / shrink, target,
                                          [&](int y) { return frame.row(y); });
            t1 = Clock::now();
            reduce.add(t0, t1);

            t0 = Clock::now();
            const vindrel::RgbImage fitted = vindrel::loadPicFitted(photo, side, side);
            t1 = Clock::now();
            load.add(t0, t1);
            // The composition loads the photo again: its stamp is what it
            // takes beyond the load just timed.
            const Clock loadTime{t1.cpu - t0.cpu, t1.wall - t0.wall};
            t0 = Clock::now();
            const vindrel::RgbImage picture = vindrel::composePicture(photo, settings, logo);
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

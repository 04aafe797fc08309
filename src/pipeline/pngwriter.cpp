#include "pipeline/pngwriter.h"

#include "base/error.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <new>

#include <png.h>

namespace vindrel {

namespace {

// libpng is C code: its errors jump back to the setjmp in encodeRows and no
// C++ exception may cross it. This holds the output and the error text.
struct PngSink {
    std::vector<std::uint8_t> *out;
    char message[256];
};

[[noreturn]] void pngFailure(png_structp png, png_const_charp text)
{
    auto *sink = static_cast<PngSink *>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", text ? text : "");
    png_longjmp(png, 1);
}

// Warnings are not shown to anyone.
void pngWarning(png_structp, png_const_charp) { }

void writeData(png_structp png, png_bytep data, png_size_t length)
{
    auto *sink = static_cast<PngSink *>(png_get_io_ptr(png));
    bool stored = true;
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (const std::bad_alloc &) {
        stored = false;
    }
    if (!stored)
        png_error(png, "out of memory");
}

// The data is already in memory; there is nothing to flush.
void flushData(png_structp) { }

// Runs the whole compression; false on failure with the text in the sink.
// Because of the long jump this frame holds no object with a destructor.
bool encodeRows(const RgbImage &image, PngSink &sink)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngFailure, pngWarning);
    if (!png) {
        std::snprintf(sink.message, sizeof sink.message, "%s", "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(sink.message, sizeof sink.message, "%s", "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }

    png_set_write_fn(png, &sink, writeData, flushData);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        // libpng only reads the row (no transformations are set), so the
        // picture's own memory is handed over without a copy.
        png_write_row(png, const_cast<png_bytep>(image.row(y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::vector<std::uint8_t> encodePng(const RgbImage &image)
{
    if (image.isEmpty())
        throw Error(QStringLiteral("Нет изображения для сохранения в PNG"));
    if (image.pixels.size() != image.stride() * std::size_t(image.height))
        throw Error(QStringLiteral("Размер данных изображения не соответствует его ширине и высоте"));

    std::vector<std::uint8_t> out;
    PngSink sink{&out, {}};
    if (!encodeRows(image, sink))
        throw Error(QStringLiteral("Ошибка кодирования PNG: ") + QString::fromLocal8Bit(sink.message));
    return out;
}

} // namespace vindrel

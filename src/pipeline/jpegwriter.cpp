#include "pipeline/jpegwriter.h"

#include "base/error.h"
#include "pictures/jpegerrors.h"

#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace vindrel {

namespace {

// Collects the compressed stream into a vector a chunk at a time.
constexpr std::size_t ChunkSize = 64 * 1024;

struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t> *out;
    JOCTET chunk[ChunkSize];
};

// Appends bytes to the output; false when memory runs out, so that the caller
// can raise the library's own error instead of letting bad_alloc unwind
// through C frames.
bool append(VectorDestination *dest, std::size_t count) noexcept
{
    try {
        dest->out->insert(dest->out->end(), dest->chunk, dest->chunk + count);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void initDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<VectorDestination *>(cinfo->dest);
    dest->pub.next_output_byte = dest->chunk;
    dest->pub.free_in_buffer = ChunkSize;
}

void failOutOfMemory(j_compress_ptr cinfo)
{
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->msg_parm.i[0] = 0;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<VectorDestination *>(cinfo->dest);
    // libjpeg calls this with the whole chunk full, whatever free_in_buffer says.
    if (!append(dest, ChunkSize))
        failOutOfMemory(cinfo);
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<VectorDestination *>(cinfo->dest);
    if (!append(dest, ChunkSize - dest->pub.free_in_buffer))
        failOutOfMemory(cinfo);
}

void setParameters(jpeg_compress_struct &cinfo, const RgbImage &image, const JpegCoding &coding)
{
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults already give YCbCr with 4:2:0 sampling, the standard
    // Huffman tables, no smoothing, no restarts, sequential coding and a
    // JFIF 1.01 header with density unit 0 and 1 x 1; they are spelled out
    // below all the same, because every one of them shapes the output file.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    // Quality 100 scales the standard tables down to all ones; lower
    // qualities keep every entry within what a baseline decoder takes.
    jpeg_set_quality(&cinfo, coding.quality, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    // libjpeg makes progressive scans with tables of their own whatever this
    // says; it is set so that the file states what it is.
    cinfo.optimize_coding = coding.optimize || coding.progressive ? TRUE : FALSE;
    if (coding.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.arith_code = FALSE;
    cinfo.smoothing_factor = 0;
    cinfo.restart_interval = 0;
    cinfo.restart_in_rows = 0;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 1;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.write_Adobe_marker = FALSE;
}

// Runs the whole compression; false with the library's message on failure.
// Because of the long jump this frame and the callbacks hold no object with a
// destructor; the output vector belongs to the caller.
bool encodeRows(const RgbImage &image, const JpegCoding &coding, std::vector<std::uint8_t> &out, char *message)
{
    // Zeroed so that a failure inside jpeg_create_compress leaves nothing for
    // jpeg_destroy_compress to free by mistake.
    jpeg_compress_struct cinfo{};
    JpegErrors errors{};
    VectorDestination dest{};

    cinfo.err = useJpegErrors(errors, JpegErrors::Warnings::Ignore);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", errors.text);
        return false;
    }

    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = emptyOutputBuffer;
    dest.pub.term_destination = termDestination;
    dest.out = &out;
    cinfo.dest = &dest.pub;

    setParameters(cinfo, image, coding);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg only reads the rows it is given, so the picture's own
        // memory is handed over as it is, without a copy of the frame.
        JSAMPROW row = const_cast<JSAMPLE *>(image.row(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

std::vector<std::uint8_t> encodeJpeg(const RgbImage &image, const JpegCoding &coding)
{
    if (image.isEmpty())
        throw Error(QStringLiteral("Нет изображения для сохранения в JPEG"));
    if (image.pixels.size() != image.stride() * std::size_t(image.height))
        throw Error(QStringLiteral("Размер данных изображения не соответствует его ширине и высоте"));

    if (coding.quality < kMinJpegQuality || coding.quality > kMaxJpegQuality)
        throw Error(QStringLiteral("Качество JPEG %1 вне пределов от %2 до %3")
                        .arg(coding.quality)
                        .arg(kMinJpegQuality)
                        .arg(kMaxJpegQuality));

    std::vector<std::uint8_t> out;
    char message[JMSG_LENGTH_MAX];
    if (!encodeRows(image, coding, out, message))
        throw Error(QStringLiteral("Ошибка кодирования JPEG: ") + QString::fromLocal8Bit(message));
    return out;
}

} // namespace vindrel

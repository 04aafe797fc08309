#pragma once

#include <QByteArray>
#include <gtest/gtest.h>
#include <vips/vips.h>

namespace vindrel::test {

// A small JPEG made by libvips, progressive or baseline, whose frame header
// then claims width x height: the decoder takes memory for the claimed size.
inline QByteArray jpegClaiming(bool progressive, int width, int height)
{
    VipsImage *image = nullptr;
    EXPECT_EQ(vips_black(&image, 16, 16, "bands", 3, nullptr), 0);
    void *data = nullptr;
    size_t size = 0;
    // No chroma subsampling: every component at full size, as in the worst files.
    EXPECT_EQ(vips_jpegsave_buffer(image, &data, &size, "interlace", progressive, "strip", TRUE, "subsample_mode",
                                   VIPS_FOREIGN_SUBSAMPLE_OFF, nullptr),
              0);
    g_object_unref(image);
    QByteArray bytes(static_cast<const char *>(data), qsizetype(size));
    g_free(data);
    const char frame = progressive ? char(0xC2) : char(0xC0);
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF") + frame);
    EXPECT_GT(sof, 0);
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

} // namespace vindrel::test

// The colour of HEIF pictures that name their colour space by an nclx box
// (as phones write them) instead of an ICC profile: the same pixels with an
// nclx box and with the equivalent ICC profile give the same output. The
// pairs are made here with libheif, the profiles with lcms.

#include "base/inputfile.h"
#include "pictures/fittedloader.h"
#include "pictures/heifcolour.h"
#include "pictures/vipsinit.h"
#include "support/fixtures.h"

#include <QFile>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <memory>
#include <vips/vips.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// A colour space as nclx codes, and the same as chromaticities and a transfer curve.
struct Space {
    const char *what;
    int primaries, transfer;
    cmsCIExyY white;
    cmsCIExyYTRIPLE rgb;
    double gamma; // 0: the sRGB curve
};

const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
const Space kDisplayP3 = {"Display P3", 12, 13, kD65, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, 0};

// An ICC profile of the space, as ICC bytes.
QByteArray iccProfile(const Space &space)
{
    const cmsFloat64Number srgb[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve *curve =
        space.gamma > 0 ? cmsBuildGamma(nullptr, space.gamma) : cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&space.white, &space.rgb, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A chart: the primaries and secondaries at full strength and half, greys,
// and a smooth mix of everything between, 96 x 64.
std::vector<std::uint8_t> chart()
{
    std::vector<std::uint8_t> rgb(96 * 64 * 3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            std::uint8_t *p = rgb.data() + (y * 96 + x) * 3;
            if (y < 32) {
                const int patch = x / 12, strength = y < 16 ? 255 : 128;
                const int bits = patch % 8;
                for (int c = 0; c < 3; ++c)
                    p[c] = std::uint8_t(patch == 7 ? 128 + 8 * (x % 12) : (bits >> c & 1) * strength);
            } else {
                p[0] = std::uint8_t(x * 255 / 95);
                p[1] = std::uint8_t((y - 32) * 255 / 31);
                p[2] = std::uint8_t(255 - x * 255 / 95);
            }
        }
    return rgb;
}

// The chart's values converted from sRGB into a space, as an encoder of that
// space would store them.
std::vector<std::uint8_t> storedIn(const Space &space, const std::vector<std::uint8_t> &srgb)
{
    const QByteArray bytes = iccProfile(space);
    cmsHPROFILE from = cmsCreate_sRGBProfile(),
                to = cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
    cmsHTRANSFORM transform = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<std::uint8_t> out(srgb.size());
    cmsDoTransform(transform, srgb.data(), out.data(), cmsUInt32Number(srgb.size() / 3));
    cmsDeleteTransform(transform);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    return out;
}

// A HEIF file of the 96 x 64 pixels, coded by libheif (HEVC, or AV1 where
// there is no HEVC encoder) with the colour space given by an nclx box
// (primaries and transfer codes, BT.601 matrix, full range) or by an ICC
// profile. Empty with why when libheif cannot write one.
QByteArray heifOf(const std::vector<std::uint8_t> &rgb, const Space *nclx, const QByteArray &icc, QString *why)
{
    const std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(), heif_context_free);
    heif_encoder *encoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code != heif_error_Ok &&
        heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &encoder).code != heif_error_Ok) {
        *why = QStringLiteral("no HEVC or AV1 encoder in libheif");
        return {};
    }
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image *image = nullptr;
    heif_image_create(96, 64, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, 96, 64, 8);
    int stride = 0;
    std::uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < 64; ++y)
        std::memcpy(plane + y * stride, rgb.data() + y * 96 * 3, 96 * 3);
    heif_color_profile_nclx *box = heif_nclx_color_profile_alloc();
    heif_nclx_color_profile_set_matrix_coefficients(box, heif_matrix_coefficients_ITU_R_BT_601_6);
    box->full_range_flag = 1;
    if (nclx) {
        heif_nclx_color_profile_set_color_primaries(box, std::uint16_t(nclx->primaries));
        heif_nclx_color_profile_set_transfer_characteristics(box, std::uint16_t(nclx->transfer));
        heif_image_set_nclx_color_profile(image, box);
    } else {
        heif_image_set_raw_color_profile(image, "prof", icc.constData(), size_t(icc.size()));
    }
    heif_encoding_options *options = heif_encoding_options_alloc();
    // The box written as it is (libheif leaves it out otherwise, for an
    // old macOS), and the same matrix and range either way.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    options->output_nclx_profile = box;
    const heif_error encoded = heif_context_encode_image(context.get(), image, encoder, options, nullptr);
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(box);
    heif_image_release(image);
    heif_encoder_release(encoder);
    if (encoded.code != heif_error_Ok) {
        *why = QString::fromUtf8(encoded.message);
        return {};
    }
    QByteArray bytes;
    heif_writer writer{1, [](heif_context *, const void *data, size_t size, void *userdata) {
                           static_cast<QByteArray *>(userdata)->append(static_cast<const char *>(data),
                                                                       qsizetype(size));
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                       }};
    heif_context_write(context.get(), &writer, &bytes);
    return bytes;
}

// The picture libvips decodes from a file, colour left as stored.
RgbImage storedPixels(const QString &path)
{
    ensureVips();
    VipsImage *image = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
    RgbImage out;
    if (!image)
        return out;
    size_t bytes = 0;
    void *data = vips_image_write_to_memory(image, &bytes);
    if (data && image->Bands == 3 && bytes == size_t(image->Xsize) * image->Ysize * 3) {
        out = RgbImage(image->Xsize, image->Ysize);
        std::memcpy(out.pixels.data(), data, bytes);
    }
    g_free(data);
    g_object_unref(image);
    return out;
}

int largestDifference(const RgbImage &a, const RgbImage &b)
{
    EXPECT_EQ(a.pixels.size(), b.pixels.size());
    int most = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return most;
}

} // namespace

// A picture whose nclx box names a colour space other than sRGB comes out
// as the same pixels with the equivalent ICC profile do, within 2 levels:
// Display P3 as phones write it, BT.2020, gamma-coded and linear BT.709,
// and BT.2020 with the HDR transfers (PQ and HLG), whose primaries are
// converted and whose levels are left as they are, as BT.2020's are.
TEST(HeifColour, NclxBoxConvertsAsItsIccProfile)
{
    const Space bt2020 = {"BT.2020", 9, 14, kD65, {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}, 0};
    const cmsCIExyYTRIPLE bt709 = {{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}};
    const struct {
        Space nclx;
        Space icc;
    } cases[] = {
        {kDisplayP3, kDisplayP3},
        {bt2020, bt2020},
        {{"BT.709, gamma 2.2", 1, 4, kD65, bt709, 2.2}, {"", 0, 0, kD65, bt709, 2.2}},
        {{"BT.709, linear", 1, 8, kD65, bt709, 1.0}, {"", 0, 0, kD65, bt709, 1.0}},
        {{"BT.2020, PQ", 9, 16, kD65, bt2020.rgb, 0}, bt2020},
        {{"BT.2020, HLG", 9, 18, kD65, bt2020.rgb, 0}, bt2020},
    };
    SandBox box;
    const std::vector<std::uint8_t> srgb = chart();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nclx.what);
        const std::vector<std::uint8_t> stored = storedIn(c.icc, srgb);
        QString why;
        const QByteArray tagged = heifOf(stored, &c.nclx, {}, &why);
        if (tagged.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString nclxPath = box.write(QString("nclx-%1.heic").arg(&c - cases), tagged);
        const QString iccPath =
            box.write(QString("icc-%1.heic").arg(&c - cases), heifOf(stored, nullptr, iccProfile(c.icc), &why));
        // The same pixels in both, colour aside.
        ASSERT_EQ(largestDifference(storedPixels(nclxPath), storedPixels(iccPath)), 0);
        const RgbImage fromNclx = loadPicFitted(nclxPath, 96, 96);
        const RgbImage fromIcc = loadPicFitted(iccPath, 96, 96);
        EXPECT_LE(largestDifference(fromNclx, fromIcc), 2);
        // And the colours are converted at all: stored values taken for sRGB
        // are off (by 10 levels for gamma 2.2, by far more for the others).
        EXPECT_GT(largestDifference(fromNclx, storedPixels(nclxPath)), 5);
    }
}

// Display P3's values of an sRGB chart come back as the chart (pure sRGB
// green stays green, not the (117, 251, 76) of the P3 values read as sRGB),
// within what the coding of the file costs.
TEST(HeifColour, DisplayP3ComesBackAsTheSrgbItWasMadeFrom)
{
    SandBox box;
    const std::vector<std::uint8_t> srgb = chart();
    QString why;
    const QByteArray file = heifOf(storedIn(kDisplayP3, srgb), &kDisplayP3, {}, &why);
    if (file.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const RgbImage loaded = loadPicFitted(box.write("p3.heic", file), 96, 96);
    RgbImage original(96, 64);
    original.pixels = srgb;
    // Green at full strength, in the middle of its patch.
    const std::uint8_t *green = loaded.at(2 * 12 + 6, 8);
    EXPECT_LE(green[0], 12);
    EXPECT_GE(green[1], 240);
    EXPECT_LE(green[2], 12);
    double sum = 0;
    for (size_t i = 0; i < loaded.pixels.size(); ++i)
        sum += std::abs(int(loaded.pixels[i]) - int(original.pixels[i]));
    EXPECT_LT(sum / double(loaded.pixels.size()), 2.0);
}

// Files that name sRGB (libheif's and phones' usual box) or carry an ICC
// profile of their own get no made profile: they convert as before.
TEST(HeifColour, SrgbBoxesAndOwnProfilesNeedNone)
{
    SandBox box;
    const std::vector<std::uint8_t> srgb = chart();
    const Space named = {"sRGB", 1, 13, kD65, {}, 0};
    const Space unspecified = {"unspecified", 2, 2, kD65, {}, 0};
    QString why;
    const QByteArray srgbFile = heifOf(srgb, &named, {}, &why);
    if (srgbFile.isEmpty())
        GTEST_SKIP() << why.toStdString();
    for (const QByteArray &file :
         {srgbFile, heifOf(srgb, &unspecified, {}, &why), heifOf(srgb, nullptr, iccProfile(kDisplayP3), &why)}) {
        const InputFile opened(box.write("file.heic", file));
        EXPECT_TRUE(heifNclxProfile(opened).isEmpty());
    }
    const InputFile p3(box.write("p3.heic", heifOf(srgb, &kDisplayP3, {}, &why)));
    EXPECT_FALSE(heifNclxProfile(p3).isEmpty());
}

/*
 * Turns the nclx colour box of a HEIF picture into the bytes of an ICC profile. libheif parses the
 * file through callbacks that share one FileReader, the box of the primary picture is copied out,
 * and Little CMS builds a matrix profile from its chromaticities and transfer curve. The result is
 * empty when the file cannot be parsed, an ICC profile is embedded, the box is absent, its
 * primaries are not in the known list, or it amounts to sRGB.
 */
#include "pictures/heifcolour.h"

#include "base/inputfile.h"

#include <lcms2.h>
#include <libheif/heif.h>
#include <memory>

namespace vindrel {

namespace {

// libheif reads the file through our descriptor, from where it seeks.
struct FileReader {
    // Held by reference, so the InputFile must outlive the reader.
    const InputFile &file;
    std::int64_t position = 0;
};

std::int64_t readerPosition(void *userdata)
{
    return static_cast<FileReader *>(userdata)->position;
}

// Non-zero tells libheif the read failed. A short read counts as a failure and leaves position
// where it was.
int readerRead(void *data, size_t size, void *userdata)
{
    auto *reader = static_cast<FileReader *>(userdata);
    if (reader->file.readAt(reader->position, data, std::int64_t(size)) != std::int64_t(size))
        return 1;
    reader->position += std::int64_t(size);
    return 0;
}

int readerSeek(std::int64_t position, void *userdata)
{
    static_cast<FileReader *>(userdata)->position = position;
    return 0;
}

// The file is taken as complete, so this answers at once: with 1000 bytes, a request for 1000 is
// reached and one for 1001 is beyond the end.
heif_reader_grow_status readerWait(std::int64_t size, void *userdata)
{
    return size <= static_cast<FileReader *>(userdata)->file.size() ? heif_reader_grow_status_size_reached
                                                                    : heif_reader_grow_status_size_beyond_eof;
}

// The nclx box of the primary picture, when it has one and no ICC profile.
struct Nclx {
    // Owned here and freed separately from the context, so it stays valid after readNclx returns.
    // Pass the struct by pointer, since a copy would free the box twice.
    heif_color_profile_nclx *box = nullptr;
    ~Nclx() { heif_nclx_color_profile_free(box); }
};

bool readNclx(const InputFile &file, Nclx *nclx)
{
    const std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(), heif_context_free);
    if (!context)
        return false;
    static const heif_reader reader = {1, readerPosition, readerRead, readerSeek, readerWait};
    FileReader source{file};
    if (heif_context_read_from_reader(context.get(), &reader, &source, nullptr).code != heif_error_Ok)
        return false;
    heif_image_handle *primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
        return false;
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> handle(primary,
                                                                                         heif_image_handle_release);
    // An embedded ICC profile takes precedence over the box.
    if (heif_image_handle_get_raw_color_profile_size(handle.get()) > 0)
        return false;
    return heif_image_handle_get_nclx_color_profile(handle.get(), &nclx->box).code == heif_error_Ok && nclx->box;
}

// The transfer curve a transfer characteristic is taken as (see the header).
cmsToneCurve *transferCurve(heif_transfer_characteristics transfer)
{
    switch (transfer) {
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M: return cmsBuildGamma(nullptr, 2.2);
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G: return cmsBuildGamma(nullptr, 2.8);
    case heif_transfer_characteristic_linear: return cmsBuildGamma(nullptr, 1.0);
    // Every other characteristic, PQ and HLG included, gets the sRGB curve.
    default: {
        // IEC 61966-2-1 (sRGB): ((x + 0.055) / 1.055)^2.4, x / 12.92 below 0.04045.
        const cmsFloat64Number srgb[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        // Type 4 takes gamma, a, b, c, d in that order: 0.5 lies above d and gives (0.555 /
        // 1.055)^2.4, about 0.214, while 0.04 gives 0.04 / 12.92, about 0.0031.
        return cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    }
}

// Primaries libheif knows the chromaticities of.
bool knownPrimaries(heif_color_primaries primaries)
{
    switch (primaries) {
    case heif_color_primaries_ITU_R_BT_709_5:
    case heif_color_primaries_ITU_R_BT_470_6_System_M:
    case heif_color_primaries_ITU_R_BT_470_6_System_B_G:
    case heif_color_primaries_ITU_R_BT_601_6:
    case heif_color_primaries_SMPTE_240M:
    case heif_color_primaries_generic_film:
    case heif_color_primaries_ITU_R_BT_2020_2_and_2100_0:
    case heif_color_primaries_SMPTE_ST_428_1:
    case heif_color_primaries_SMPTE_RP_431_2:
    case heif_color_primaries_SMPTE_EG_432_1:
    case heif_color_primaries_EBU_Tech_3213_E: return true;
    default: return false;
    }
}

// The three curves excluded here are those with their own case in transferCurve. Keep both in
// step, or a photo with a new curve would pass as sRGB.
bool namesSrgb(const heif_color_profile_nclx &nclx)
{
    const bool srgbPrimaries = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                               nclx.color_primaries == heif_color_primaries_unspecified;
    const bool srgbCurve = nclx.transfer_characteristics != heif_transfer_characteristic_ITU_R_BT_470_6_System_M &&
                           nclx.transfer_characteristics != heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G &&
                           nclx.transfer_characteristics != heif_transfer_characteristic_linear;
    return srgbPrimaries && srgbCurve;
}

// An RGB profile of the box's primaries (as libheif decodes them to
// chromaticities) and transfer curve, in ICC's own bytes.
QByteArray profileOf(const heif_color_profile_nclx &nclx)
{
    const cmsCIExyY white = {nclx.color_primary_white_x, nclx.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE primaries = {{nclx.color_primary_red_x, nclx.color_primary_red_y, 1.0},
                                       {nclx.color_primary_green_x, nclx.color_primary_green_y, 1.0},
                                       {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1.0}};
    cmsToneCurve *curve = transferCurve(nclx.transfer_characteristics);
    if (!curve)
        return {};
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copies of the curve, and the three entries are one pointer, so it
    // is freed once, whether or not the profile was made.
    cmsFreeToneCurve(curve);
    if (!profile)
        return {};
    QByteArray bytes;
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only measures; the second writes. If that fails, the bytes
    // are cleared so no partial profile gets out.
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(qsizetype(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace

QByteArray heifNclxProfile(const InputFile &file)
{
    Nclx nclx;
    // readNclx must come first, as the later tests dereference the box it fills. SMPTE EG 432-1
    // primaries with the sRGB curve pass all three and get a profile; BT.709 with that curve gets
    // none.
    if (!readNclx(file, &nclx) || !knownPrimaries(nclx.box->color_primaries) || namesSrgb(*nclx.box))
        return {};
    return profileOf(*nclx.box);
}

} // namespace vindrel

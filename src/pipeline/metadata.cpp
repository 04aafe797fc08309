/*
 * Carries a photo's EXIF, IPTC and XMP over into the JPEG made from it. OutputMetadata::of reads
 * them from the open file, drops what the setting does not keep and what describes the old file,
 * fills empty author and rights fields, and holds the result in a shared block. writtenInto later
 * works on copies of that block, makes them true of the output's size and writes them into a JPEG
 * in memory. A photo that cannot be read just gives no metadata, while a failed write throws.
 * Exiv2 must be set up before its first use; of does that before it makes any block.
 */
#include "pipeline/metadata.h"

#include "base/error.h"
#include "base/inputfile.h"

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace vindrel {

// One photo's three sets of metadata. Copies of an OutputMetadata share it, so it must not change
// once of has returned.
struct OutputMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

namespace {

// ---- Exiv2, set up once for the whole process

// Adobe's XMP toolkit under Exiv2 is not thread-safe: Exiv2 takes this lock
// around every call into it.
void lockXmp(void *data, bool lock)
{
    // Locking and unlocking come as separate calls, so no scoped guard can be used. The mutex is
    // recursive so that a thread already holding it can take it again.
    auto *mutex = static_cast<std::recursive_mutex *>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

// Before the first use: the XMP toolkit with its lock, and no messages on
// standard error (a photo whose metadata cannot be read simply carries none).
void setUpExiv2()
{
    static std::once_flag once;
    // Photos may be read on several threads; one arriving during the setup waits until it is
    // finished.
    std::call_once(once, [] {
        // Static because Exiv2 keeps the pointer and goes on using it after this call has
        // returned.
        static std::recursive_mutex xmpMutex;
        Exiv2::XmpParser::initialize(lockXmp, &xmpMutex);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// ---- What each choice keeps

bool startsWith(const std::string &text, const char *prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

bool isAnyOf(const std::string &key, std::initializer_list<const char *> keys)
{
    return std::any_of(keys.begin(), keys.end(), [&](const char *k) { return key == k; });
}

// A list of what stays: under MetadataKept::Rights a key not named here is dropped. isLocation
// works the other way round, and a key it does not name is kept.
bool isAuthorOrRights(const std::string &key)
{
    return isAnyOf(key, {"Exif.Image.Artist", "Exif.Image.Copyright", "Iptc.Application2.Byline",
                         "Iptc.Application2.Credit", "Iptc.Application2.Source", "Iptc.Application2.Copyright",
                         "Xmp.dc.creator", "Xmp.dc.rights", "Xmp.photoshop.Credit"}) ||
           startsWith(key, "Xmp.xmpRights.");
}

// Where the photo was taken: the GPS data, the place names of IPTC and XMP.
bool isLocation(const std::string &key)
{
    if (startsWith(key, "Exif.GPSInfo.") || key == "Exif.Image.GPSTag")
        return true;
    if (isAnyOf(key, {"Iptc.Application2.City", "Iptc.Application2.SubLocation", "Iptc.Application2.ProvinceState",
                      "Iptc.Application2.CountryCode", "Iptc.Application2.CountryName",
                      "Iptc.Application2.LocationCode", "Iptc.Application2.LocationName", "Xmp.photoshop.City",
                      "Xmp.photoshop.State", "Xmp.photoshop.Country", "Xmp.iptc.Location", "Xmp.iptc.CountryCode"}))
        return true;
    // Matched by prefix because these are structures, whose parts have longer keys such as
    // "Xmp.iptcExt.LocationShown[1]/iptcExt:City".
    if (startsWith(key, "Xmp.iptcExt.LocationCreated") || startsWith(key, "Xmp.iptcExt.LocationShown"))
        return true;
    // Any XMP property named for GPS, in whatever namespace (exif:GPSLatitude and its like).
    const std::size_t dot = key.find('.', 4);
    // Looks at the property's name after the namespace. In "Xmp.exif.GPSLatitude" the search from
    // position 4 finds the dot at 8, and the name from 9 on begins with GPS.
    return startsWith(key, "Xmp.") && dot != std::string::npos && key.compare(dot + 1, 3, "GPS") == 0;
}

// A maker note may hold a position of its own and cannot be read to tell.
bool isMakerNote(const Exiv2::Exifdatum &datum)
{
    // Covers both the entries Exiv2 decodes from a maker note, which have groups of their own, and
    // the raw tag that holds the whole note.
    return Exiv2::ExifTags::isMakerGroup(datum.groupName()) || datum.groupName() == "MakerNote" ||
           datum.key() == "Exif.Photo.MakerNote";
}

// Tags that describe the old file rather than the photo: its layout (strips,
// tiles, sample format), its size, its colour profile, the blocks of other
// metadata it embeds (written again from what they hold), its thumbnail.
bool describesTheOldFile(const Exiv2::Exifdatum &datum)
{
    const std::string group = datum.groupName();
    // Maker notes pass this test although their groups are not listed; whether they stay is up to
    // choose, which knows the setting.
    if (group != "Image" && group != "Photo" && group != "Iop" && group != "GPSInfo" && !isMakerNote(datum))
        return true; // the thumbnail's IFD and further pictures of a TIFF file
    // The layout tags below belong to the main image's group. The pixel dimensions in the Photo
    // group stay, and describeOutput overwrites them.
    if (group != "Image")
        return false;
    const std::string tag = datum.tagName();
    // Exiv2 names a tag it does not know by its number, as "0x" and hex digits. Such tags are
    // dropped from this group, as nothing tells whether they describe the old file.
    return startsWith(tag, "0x") || isAnyOf(tag, {"NewSubfileType",
                                                  "SubfileType",
                                                  "ImageWidth",
                                                  "ImageLength",
                                                  "BitsPerSample",
                                                  "Compression",
                                                  "PhotometricInterpretation",
                                                  "Thresholding",
                                                  "FillOrder",
                                                  "StripOffsets",
                                                  "SamplesPerPixel",
                                                  "RowsPerStrip",
                                                  "StripByteCounts",
                                                  "PlanarConfiguration",
                                                  "Predictor",
                                                  "ColorMap",
                                                  "TileWidth",
                                                  "TileLength",
                                                  "TileOffsets",
                                                  "TileByteCounts",
                                                  "SubIFDs",
                                                  "ExtraSamples",
                                                  "SampleFormat",
                                                  "JPEGTables",
                                                  "JPEGProc",
                                                  "JPEGInterchangeFormat",
                                                  "JPEGInterchangeFormatLength",
                                                  "T4Options",
                                                  "T6Options",
                                                  "XMLPacket",
                                                  "IPTCNAA",
                                                  "ImageResources",
                                                  "InterColorProfile",
                                                  "DNGPrivateData",
                                                  "ImageSourceData"});
}

bool keeps(MetadataKept kept, const std::string &key)
{
    switch (kept) {
    case MetadataKept::None: return false;
    case MetadataKept::Rights: return isAuthorOrRights(key);
    case MetadataKept::NoLocation: return !isLocation(key);
    case MetadataKept::All: return true;
    }
    // Reached only by a value outside the enumerators, which keeps nothing.
    return false;
}

template <typename Container, typename Drop> void eraseIf(Container &data, Drop drop)
{
    // erase returns the element after the removed one, so the loop steps forward itself only when
    // it keeps an element.
    for (auto i = data.begin(); i != data.end();)
        i = drop(*i) ? data.erase(i) : std::next(i);
}

void choose(OutputMetadata::Data &data, MetadataKept kept)
{
    // The thumbnail shows the old picture, so it goes whatever the setting is, even under
    // MetadataKept::All.
    Exiv2::ExifThumb(data.exif).erase();
    eraseIf(data.exif, [&](const Exiv2::Exifdatum &d) {
        // Any one of the three reasons is enough. A maker note therefore survives only under
        // MetadataKept::All.
        return !keeps(kept, d.key()) || describesTheOldFile(d) || (kept != MetadataKept::All && isMakerNote(d));
    });
    eraseIf(data.iptc, [&](const Exiv2::Iptcdatum &d) { return !keeps(kept, d.key()); });
    eraseIf(data.xmp, [&](const Exiv2::Xmpdatum &d) {
        // By prefix, since the thumbnails are an array whose items and their fields have keys of
        // their own.
        return !keeps(kept, d.key()) || startsWith(d.key(), "Xmp.xmp.Thumbnails");
    });
}

// ---- The texts that fill empty fields

bool hasText(const Exiv2::ExifData &exif, const char *key)
{
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    // A field that is there but blank counts as missing, so fill may still write it.
    return found != exif.end() && !found->toString().empty();
}

bool hasText(const Exiv2::IptcData &iptc, const char *key)
{
    const auto found = iptc.findKey(Exiv2::IptcKey(key));
    return found != iptc.end() && !found->toString().empty();
}

bool hasText(const Exiv2::XmpData &xmp, const char *key)
{
    const auto found = xmp.findKey(Exiv2::XmpKey(key));
    // The XMP fields asked about here are lists, so they count as filled when they have at least
    // one item.
    return found != xmp.end() && found->count() > 0;
}

// Fills the author (or rights) fields of EXIF and XMP with text when none of
// EXIF, IPTC and XMP names one.
void fill(OutputMetadata::Data &data, const QString &text, const char *exifKey, const char *iptcKey, const char *xmpKey,
          Exiv2::TypeId xmpType)
{
    // A name in any one of the three is enough to leave all of them alone: a photo with just an
    // IPTC byline gets no EXIF artist from the settings, which could contradict it.
    if (text.isEmpty() || hasText(data.exif, exifKey) || hasText(data.iptc, iptcKey) || hasText(data.xmp, xmpKey))
        return;
    const std::string utf8 = text.toStdString();
    data.exif[exifKey] = utf8;
    Exiv2::Value::AutoPtr value = Exiv2::Value::create(xmpType);
    // A language alternative is read from text that begins with its language, as in
    // lang="x-default" Some text. For the creator list the whole text becomes one item, even with
    // commas in it.
    value->read(xmpType == Exiv2::langAlt ? "lang=\"x-default\" " + utf8 : utf8);
    // add stores a copy, so the value made here is still freed by its own pointer.
    data.xmp.add(Exiv2::XmpKey(xmpKey), value.get());
}

// ---- Made true of the output

void setIfPresent(Exiv2::XmpData &xmp, const char *key, const std::string &value)
{
    // Looked up first because xmp[key] would create a missing property; here only statements the
    // photo already makes are corrected.
    if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end())
        xmp[key] = value;
}

// Nothing here looks at the pixels: the caller must pass the size of the JPEG itself, whose
// picture has to be upright and in sRGB already for these statements to be true.
void describeOutput(Exiv2::ExifData &exif, Exiv2::XmpData &xmp, int width, int height)
{
    // Exiv2 takes the EXIF type from the C++ type, 16 bits for a SHORT and 32 for a LONG, so the
    // casts decide how the fields are stored. Unlike the XMP ones below, these four are added even
    // when the photo had none.
    exif["Exif.Image.Orientation"] = std::uint16_t(1);
    exif["Exif.Photo.ColorSpace"] = std::uint16_t(1);
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t(width);
    exif["Exif.Photo.PixelYDimension"] = std::uint32_t(height);
    // "R03" would say Adobe RGB.
    if (exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex")) != exif.end())
        exif["Exif.Iop.InteroperabilityIndex"] = std::string("R98");
    setIfPresent(xmp, "Xmp.tiff.Orientation", "1");
    setIfPresent(xmp, "Xmp.exif.ColorSpace", "1");
    setIfPresent(xmp, "Xmp.exif.PixelXDimension", std::to_string(width));
    setIfPresent(xmp, "Xmp.exif.PixelYDimension", std::to_string(height));
    setIfPresent(xmp, "Xmp.tiff.ImageWidth", std::to_string(width));
    setIfPresent(xmp, "Xmp.tiff.ImageLength", std::to_string(height));
    setIfPresent(xmp, "Xmp.photoshop.ICCProfile", "sRGB IEC61966-2.1");
}

// The open file by a name of its own: another descriptor of the same file,
// never a name that may have moved on.
std::string nameOfOpen(const InputFile &file)
{
    // Works even after the file has been renamed or deleted, but only while the InputFile stays
    // open.
    return "/proc/self/fd/" + std::to_string(file.descriptor());
}

// A HEIF file's metadata blocks as libheif reads them from its primary
// picture: EXIF (after the offset of its TIFF header) and XMP. Exiv2 0.27
// finds none in many files that libheif writes.
struct HeifContext {
    // Owns both libheif objects and frees them on each way out of readHeif, including an exception
    // from Exiv2. It must not be copied, or both copies would free them.
    heif_context *context = heif_context_alloc();
    heif_image_handle *primary = nullptr;
    ~HeifContext()
    {
        // The handle belongs to the context, so it is released first. It is null when the file
        // could not be read that far.
        if (primary)
            heif_image_handle_release(primary);
        heif_context_free(context);
    }
};

std::vector<std::uint8_t> heifBlock(heif_image_handle *picture, heif_item_id id)
{
    std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(picture, id));
    // A block that is empty or cannot be copied comes back empty, so the caller never sees
    // half-filled bytes.
    if (block.empty() || heif_image_handle_get_metadata(picture, id, block.data()).code != heif_error_Ok)
        return {};
    return block;
}

OutputMetadata::Data readHeif(const InputFile &file)
{
    OutputMetadata::Data data;
    HeifContext heif;
    if (!heif.context ||
        heif_context_read_from_file(heif.context, nameOfOpen(file).c_str(), nullptr).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(heif.context, &heif.primary).code != heif_error_Ok)
        return data;
    // The list is sized by the count first; the null filter in both calls asks for blocks of every
    // type, and the loop picks out the two it understands.
    std::vector<heif_item_id> ids(std::size_t(heif_image_handle_get_number_of_metadata_blocks(heif.primary, nullptr)));
    heif_image_handle_get_list_of_metadata_block_IDs(heif.primary, nullptr, ids.data(), int(ids.size()));
    for (const heif_item_id id : ids) {
        const std::string type = heif_image_handle_get_metadata_type(heif.primary, id);
        const std::string content = heif_image_handle_get_metadata_content_type(heif.primary, id);
        const std::vector<std::uint8_t> block = heifBlock(heif.primary, id);
        if (type == "Exif" && block.size() > 4) {
            // The first four bytes, highest first, say how far after them the TIFF header lies.
            // With 0 0 0 6, followed by the six bytes "Exif" and two zeros, the data starts at 4 +
            // 6 = 10.
            const std::size_t start =
                4 + (std::size_t(block[0]) << 24 | std::size_t(block[1]) << 16 | std::size_t(block[2]) << 8 | block[3]);
            // An offset leading to or past the end is ignored; the subtraction below would
            // otherwise wrap round to a huge length. In a block of 20 bytes an offset of 16 gives
            // 20 and is skipped.
            if (start < block.size())
                Exiv2::ExifParser::decode(data.exif, block.data() + start, std::uint32_t(block.size() - start));
        } else if (type == "mime" && content == "application/rdf+xml") {
            Exiv2::XmpParser::decode(data.xmp, std::string(block.begin(), block.end()));
        }
    }
    return data;
}

// The photo's own metadata as Exiv2 reads it through the open file; nothing
// when it cannot.
OutputMetadata::Data readFrom(const InputFile &file, PhotoFormat format)
{
    OutputMetadata::Data data;
    if (!file.isOpen() || format == PhotoFormat::Bmp)
        return data;
    try {
        if (format == PhotoFormat::Heif)
            return readHeif(file);
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(nameOfOpen(file), false);
        // Opening only recognises the file type; the three sets stay empty until this call has
        // read them.
        image->readMetadata();
        data.exif = image->exifData();
        data.iptc = image->iptcData();
        data.xmp = image->xmpData();
    } catch (const std::exception &) {
        // Gives a fresh, empty result rather than data, so that sets filled before the failure are
        // not passed on by themselves.
        return {};
    }
    return data;
}

} // namespace

OutputMetadata::OutputMetadata() = default;
OutputMetadata::~OutputMetadata() = default;
OutputMetadata::OutputMetadata(const OutputMetadata &) = default;
OutputMetadata &OutputMetadata::operator=(const OutputMetadata &) = default;

OutputMetadata OutputMetadata::of(const InputFile &file, PhotoFormat format, const MetadataSettings &settings)
{
    OutputMetadata metadata;
    if (settings.kept == MetadataKept::None)
        return metadata;
    setUpExiv2();
    auto data = std::make_shared<Data>(readFrom(file, format));
    // Comes before fill, which then judges the fields by what the output will really carry.
    choose(*data, settings.kept);
    fill(*data, settings.artist, "Exif.Image.Artist", "Iptc.Application2.Byline", "Xmp.dc.creator", Exiv2::xmpSeq);
    fill(*data, settings.copyright, "Exif.Image.Copyright", "Iptc.Application2.Copyright", "Xmp.dc.rights",
         Exiv2::langAlt);
    // mData stays null when nothing is left, so isEmpty and writtenInto need to test only the
    // pointer, and describeOutput adds no fields to a photo without metadata.
    if (!data->exif.empty() || !data->iptc.empty() || !data->xmp.empty())
        metadata.mData = std::move(data);
    return metadata;
}

bool OutputMetadata::isEmpty() const
{
    return !mData;
}

std::vector<std::uint8_t> OutputMetadata::writtenInto(const std::vector<std::uint8_t> &jpeg, int width,
                                                      int height) const
{
    if (!mData)
        return jpeg;
    try {
        // Copied because the block is shared and the size may differ from one output to the next.
        // IPTC is passed on below as it is, since describeOutput changes nothing in it.
        Exiv2::ExifData exif = mData->exif;
        Exiv2::XmpData xmp = mData->xmp;
        describeOutput(exif, xmp, width, height);
        // Opened over the bytes in memory; the caller's vector is left as it was, and the new file
        // is read back from the image's own stream.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(jpeg.data(), long(jpeg.size()));
        image->setExifData(exif);
        image->setIptcData(mData->iptc);
        image->setXmpData(xmp);
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        // Reading starts at the current position, which writing may have left anywhere, so the
        // stream is rewound to get the whole file.
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf written = io.read(long(io.size()));
        return std::vector<std::uint8_t>(written.pData_, written.pData_ + written.size_);
    } catch (const std::exception &e) {
        // Failing here, instead of returning the plain JPEG, keeps a file from being saved with
        // its metadata silently lost.
        throw Error(QStringLiteral("Не удалось записать метаданные: ") + QString::fromLocal8Bit(e.what()),
                    ErrorReason::WriteFailed, QString::fromLocal8Bit(e.what()));
    }
}

} // namespace vindrel

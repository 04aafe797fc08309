// The metadata an output keeps of its photo, read back with exiftool, a
// reader that shares nothing with Exiv2.
#include "pipeline/metadata.h"

#include "../pictures/phonephotos.h"
#include "base/inputfile.h"
#include "pipeline/batchexport.h"
#include "pipeline/logo.h"
#include "pipeline/ownoutput.h"
#include "support/fixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace vindrel {
namespace {

using test::SandBox;

// exiftool's reading of each file, tags named group:tag (-G1), numbers as numbers.
QList<QJsonObject> exiftool(const QStringList &files)
{
    QProcess tool;
    // One object comes back per file, in the order of the arguments, and the callers pair results
    // with files by index. With -n the values stay raw, so an upright orientation reads as 1 and
    // not as a phrase, and a latitude is a number that can be compared.
    tool.start(QStringLiteral("exiftool"), QStringList{"-j", "-G1", "-a", "-n", "-q", "-q"} + files);
    // The function returns a value, so it cannot use ASSERT. If the tool does not start or times
    // out, this records a failure and the code goes on.
    EXPECT_TRUE(tool.waitForFinished(120000));
    QList<QJsonObject> tags;
    for (const QJsonValue &file : QJsonDocument::fromJson(tool.readAllStandardOutput()).array())
        tags << file.toObject();
    // A file that exiftool leaves out would shift the indexes of those after it. This check only
    // records the failure, so callers that index into the result assert the size again.
    EXPECT_EQ(tags.size(), files.size()) << tool.readAllStandardError().toStdString();
    return tags;
}

// Writes tags into a file with exiftool (-TAG=VALUE arguments).
void exiftoolWrite(const QString &file, const QStringList &assignments)
{
    QProcess tool;
    // The + binds before the <<, so the file name lands at the end, after all the assignments.
    // Without -overwrite_original exiftool would leave a backup copy beside each file.
    tool.start(QStringLiteral("exiftool"), QStringList{"-q", "-q", "-overwrite_original"} + assignments << file);
    // ASSERT leaves this helper only. The caller carries on with a file that may lack the tags,
    // though the test is already marked as failed.
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

// The tags of the groups (or, with "*", of every group) whose names start with prefix.
QStringList tagsLike(const QJsonObject &tags, const QString &group, const QString &prefix)
{
    QStringList found;
    for (const QString &key : tags.keys()) {
        // A key splits at its first colon: "IFD0:Make" gives the group "IFD0" and the tag "Make".
        // The prefix is compared with the tag part alone, and an empty prefix accepts whatever the
        // named group holds.
        const QString tagGroup = key.section(u':', 0, 0);
        const QString tag = key.section(u':', 1);
        if ((group == u'*' || tagGroup == group) && tag.startsWith(prefix))
            found << key;
    }
    return found;
}

// The author and rights fields a photo may carry.
const QStringList kRightsTags = {"IFD0:Artist",          "IFD0:Copyright",       "IPTC:By-line",
                                 "IPTC:CopyrightNotice", "IPTC:Credit",          "XMP-dc:Creator",
                                 "XMP-dc:Rights",        "XMP-photoshop:Credit", "XMP-xmpRights:Marked"};
// Where the photo was taken, besides GPS.
const QStringList kPlaceTags = {"IPTC:City", "IPTC:Country-PrimaryLocationName", "XMP-photoshop:City",
                                "XMP-photoshop:Country"};

// The name only labels failure messages. The path is a private copy in the sandbox, which has to
// be writable because the tags are added in place.
struct Source {
    const char *name;
    QString path;
};

// Photos of every format the metadata is read from, each given a position,
// place names, a camera and an author on top of what it carries.
std::vector<Source> sources(const SandBox &box)
{
    std::vector<Source> made;
    const auto copy = [&](const char *name, const char *relative) {
        const QString path = box.file(QString::fromLatin1(name));
        EXPECT_TRUE(QFile::copy(test::corpus(QString::fromLatin1(relative)), path));
        // QFile::copy carries the permissions over, so a read-only corpus file would give a
        // read-only copy.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    };
    made.push_back({"JPEG with EXIF and a thumbnail", copy("elephants.jpg", "photos/african_elephants.jpg")});
    made.push_back({"JPEG with IPTC and XMP rights", copy("sweet.jpg", "photos/8x10-landscape-photo-color.jpg")});
    made.push_back({"JPEG turned by its orientation", copy("turned.jpg", "exif-orientation/Landscape_6.jpg")});
    made.push_back({"PNG", copy("grey.png", "photos-other/a6-portrait-photo-sgray.png")});
    made.push_back({"TIFF", copy("camera.tif", "tiff/pc260001.tif")});
    for (const test::PhoneFormat format : {test::PhoneFormat::Heic, test::PhoneFormat::Avif, test::PhoneFormat::Webp}) {
        // A format whose encoder is missing here is left out and not failed, so the list holds
        // between five and eight photos.
        if (!test::encoderMissing(format).isEmpty())
            continue;
        const QString path = box.file(QStringLiteral("phone.") + QString::fromLatin1(test::nameOf(format)).toLower());
        const test::VipsImagePtr picture = test::corpusPicture(QStringLiteral("photos/ocelot.jpg"), 0.25);
        EXPECT_EQ(test::savePhone(picture.get(), path, format), QString());
        made.push_back({test::nameOf(format), path});
    }
    for (const Source &source : made) {
        QStringList tags = {"-GPSLatitude=59.9386",
                            "-GPSLatitudeRef=N",
                            "-GPSLongitude=30.3141",
                            "-GPSLongitudeRef=E",
                            "-GPSAltitude=12",
                            "-XMP-photoshop:City=Saint Petersburg",
                            "-XMP-photoshop:Country=Russia",
                            "-XMP-dc:Creator=Anna",
                            "-Make=Camera Maker",
                            "-Model=Model 1"};
        // The IPTC fields go into the JPEG and TIFF copies only. For the other formats the place
        // and the author rest on the XMP tags above.
        if (source.path.endsWith(QLatin1String(".jpg")) || source.path.endsWith(QLatin1String(".tif")))
            tags << "-IPTC:City=Saint Petersburg"
                 << "-IPTC:By-line=Anna";
        exiftoolWrite(source.path, tags);
    }
    return made;
}

// The photo's output with the metadata kept as settings say; returns its path.
QString outputOf(const SandBox &box, const QString &photo, const MetadataSettings &settings, const QString &name,
                 int *width = nullptr, int *height = nullptr)
{
    FileCoding coding;
    coding.metadata = settings;
    // The same limits and an empty logo are used on each call, so outputs of one photo differ only
    // through the metadata settings. The comparison with a plain file further down repeats these
    // arguments and depends on them staying equal.
    const PreparedEntry entry = prepareEntry(photo, {.maxSide = 300, .place = -1}, Logo(), OutputFormat::Jpeg, coding);
    if (width)
        *width = entry.width;
    if (height)
        *height = entry.height;
    return box.write(name,
                     QByteArray(reinterpret_cast<const char *>(entry.bytes.data()), qsizetype(entry.bytes.size())));
}

// Builds one flat list, each photo followed by its outputs, has exiftool read it in a single run,
// then walks the result by index and compares each output with the photo it came from.
TEST(Metadata, EachChoiceKeepsItsFieldsAndTheFileSaysTheTruthAboutItself)
{
    SandBox box;
    const std::vector<Source> photos = sources(box);
    ASSERT_GE(photos.size(), 5u);
    const MetadataKept choices[] = {MetadataKept::Rights, MetadataKept::NoLocation, MetadataKept::All};

    QStringList files;
    QList<QSize> sizes;
    for (const Source &source : photos) {
        files << source.path;
        // An empty size stands in for the photo itself, so that sizes and files keep the same
        // indexes.
        sizes << QSize();
        for (const MetadataKept kept : choices) {
            int width = 0, height = 0;
            // The length of the growing list goes into the name and keeps names apart between
            // photos: the first photo's outputs get 1, 2 and 3, the second's 5, 6 and 7.
            files << outputOf(box, source.path, {kept, {}, {}},
                              QStringLiteral("out-%1-%2.jpg").arg(files.size()).arg(int(kept)), &width, &height);
            sizes << QSize(width, height);
        }
    }
    const QList<QJsonObject> read = exiftool(files);
    ASSERT_EQ(read.size(), files.size());
    int noLocation = 0;
    for (qsizetype s = 0; s < qsizetype(photos.size()); ++s) {
        // Each photo takes four places, itself and three outputs. For s = 2 the photo is at 8 and
        // its outputs are at 9, 10 and 11.
        const qsizetype at = s * (1 + qsizetype(std::size(choices)));
        const QJsonObject &source = read[at];
        // Without a position in the photo, its absence from the output would prove nothing.
        ASSERT_FALSE(tagsLike(source, "GPS", "GPS").isEmpty()) << photos[s].name << ": the source has no position";
        for (qsizetype c = 0; c < qsizetype(std::size(choices)); ++c) {
            const MetadataKept kept = choices[c];
            const QJsonObject &output = read[at + 1 + c];
            SCOPED_TRACE(testing::Message() << photos[s].name << ", kept " << kMetadataNames[int(kept)]);
            // The author and the rights, exactly as the photo has them.
            for (const QString &tag : kRightsTags)
                EXPECT_EQ(output.value(tag), source.value(tag)) << tag.toStdString();
            // A missing tag reads as Undefined, so the loop above also demands that a field the
            // photo lacks is absent from the output. It would pass with both sides missing,
            // however, and this fixed value rules that out for the author.
            EXPECT_EQ(output.value("XMP-dc:Creator"), QJsonValue("Anna"));
            // True of the output: upright, its own size, sRGB, no thumbnail of the old picture.
            EXPECT_EQ(output.value("IFD0:Orientation"), QJsonValue(1));
            EXPECT_EQ(output.value("ExifIFD:ExifImageWidth"), QJsonValue(sizes[at + 1 + c].width()));
            EXPECT_EQ(output.value("ExifIFD:ExifImageHeight"), QJsonValue(sizes[at + 1 + c].height()));
            EXPECT_EQ(output.value("ExifIFD:ColorSpace"), QJsonValue(1));
            // IFD1 is the EXIF directory that describes the thumbnail, so no tag at all may remain
            // in it.
            EXPECT_EQ(tagsLike(output, "IFD1", ""), QStringList());
            EXPECT_EQ(tagsLike(output, "*", "Thumbnail"), QStringList());
            EXPECT_EQ(tagsLike(output, "*", "ICC"), QStringList());
            // Where it was taken: only when everything is kept.
            const QStringList gps = tagsLike(output, "*", "GPS");
            if (kept == MetadataKept::All) {
                EXPECT_EQ(output.value("GPS:GPSLatitude"), source.value("GPS:GPSLatitude"));
                EXPECT_EQ(output.value("XMP-photoshop:City"), QJsonValue("Saint Petersburg"));
            } else {
                // The search covers all groups, so a position kept in XMP would be caught as well
                // as one in the GPS directory.
                EXPECT_EQ(gps, QStringList());
                for (const QString &tag : kPlaceTags)
                    EXPECT_FALSE(output.contains(tag)) << tag.toStdString();
                // Adds one for each photo checked under NoLocation. The total compared at the end
                // shows that this branch ran once for each photo.
                noLocation += kept == MetadataKept::NoLocation;
            }
            // The camera: everything but the rights keeps it; a maker note only with everything.
            EXPECT_EQ(output.value("IFD0:Make"),
                      kept == MetadataKept::Rights ? QJsonValue(QJsonValue::Undefined) : QJsonValue("Camera Maker"));
            if (kept != MetadataKept::All) {
                EXPECT_EQ(tagsLike(output, "ExifIFD", "MakerNote"), QStringList());
            }
        }
    }
    EXPECT_EQ(noLocation, qsizetype(photos.size()));
}

TEST(Metadata, TheTextsFillTheAuthorAndTheRightsOfAPhotoThatNamesNone)
{
    SandBox box;
    // ocelot.jpg names nobody; african_elephants.jpg has a copyright of its own.
    const QString nobody = test::corpus(QStringLiteral("photos/ocelot.jpg"));
    const QString owned = test::corpus(QStringLiteral("photos/african_elephants.jpg"));
    const QString artist = QStringLiteral("Анна Иванова");
    const QString copyright = QStringLiteral("© 2027 Анна Иванова");
    const QStringList files = {
        outputOf(box, nobody, {MetadataKept::Rights, artist, copyright}, QStringLiteral("filled.jpg")),
        outputOf(box, owned, {MetadataKept::Rights, artist, copyright}, QStringLiteral("own.jpg")),
        outputOf(box, nobody, {MetadataKept::Rights, {}, {}}, QStringLiteral("nothing.jpg")),
        owned,
    };
    const QList<QJsonObject> read = exiftool(files);
    ASSERT_EQ(read.size(), 4);
    EXPECT_EQ(read[0].value("IFD0:Artist").toString(), artist);
    EXPECT_EQ(read[0].value("XMP-dc:Creator").toString(), artist);
    EXPECT_EQ(read[0].value("IFD0:Copyright").toString(), copyright);
    EXPECT_EQ(read[0].value("XMP-dc:Rights").toString(), copyright);
    // A photo's own rights are never replaced; its empty author is filled.
    EXPECT_EQ(read[1].value("IFD0:Copyright"), read[3].value("IFD0:Copyright"));
    EXPECT_FALSE(read[1].contains("XMP-dc:Rights"));
    EXPECT_EQ(read[1].value("IFD0:Artist").toString(), artist);
    // Nothing to carry and nothing to fill: the plain file.
    FileCoding plain;
    const PreparedEntry entry = prepareEntry(nobody, {.maxSide = 300, .place = -1}, Logo(), OutputFormat::Jpeg, plain);
    // Compares whole files byte for byte, so even an empty metadata block would fail here.
    EXPECT_EQ(test::readFile(files[2]),
              QByteArray(reinterpret_cast<const char *>(entry.bytes.data()), qsizetype(entry.bytes.size())));
}

TEST(Metadata, NothingIsReadOrWrittenWhenNoneIsKept)
{
    const InputFile photo(test::corpus(QStringLiteral("photos/african_elephants.jpg")));
    // None wins over the texts: both are given, yet nothing is produced. The next check uses the
    // same photo with Rights and no texts, which shows that the photo does have something to keep.
    EXPECT_TRUE(
        OutputMetadata::of(photo, PhotoFormat::Jpeg, {MetadataKept::None, QStringLiteral("A"), QStringLiteral("B")})
            .isEmpty());
    EXPECT_FALSE(OutputMetadata::of(photo, PhotoFormat::Jpeg, {MetadataKept::Rights, {}, {}}).isEmpty());
    // A file Exiv2 cannot read carries nothing of its own.
    SandBox box;
    const InputFile garbage(box.write(QStringLiteral("x.jpg"), QByteArray(100, 'x')));
    // An unreadable file must give an empty result and not an exception, even when everything is
    // to be kept.
    EXPECT_TRUE(OutputMetadata::of(garbage, PhotoFormat::Jpeg, {MetadataKept::All, {}, {}}).isEmpty());
}

TEST(Metadata, AnOutputWithMetadataStillBeginsAsOurs)
{
    SandBox box;
    const QString photo = test::corpus(QStringLiteral("photos/8x10-landscape-photo-color.jpg"));
    for (const MetadataKept kept : {MetadataKept::Rights, MetadataKept::NoLocation, MetadataKept::All}) {
        SCOPED_TRACE(kMetadataNames[int(kept)]);
        const QString output = outputOf(box, photo, {kept, QStringLiteral("A"), {}}, QStringLiteral("o.jpg"));
        const QByteArray bytes = test::readFile(output);
        // Shows that metadata really went in. Otherwise the next check could pass on a plain
        // output and say nothing about one with metadata.
        EXPECT_TRUE(bytes.contains("Exif"));
        EXPECT_TRUE(beginsAsOwnOutput(bytes));
    }
}

} // namespace
} // namespace vindrel

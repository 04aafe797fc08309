#include "settings/rules.h"

#include <iterator>

namespace vindrel {

bool isNameSuffix(const QString &text)
{
    return !text.contains(u'/') && !text.contains(QChar(0));
}

ComposeSettings composeSettingsFrom(const Settings &settings)
{
    ComposeSettings compose;
    compose.maxSide = kMaxSideRange.clamp(settings.widthHeight);
    compose.zoom = kLogoSizeRange.clamp(settings.zoom);
    compose.marginX = settings.marginX;
    compose.marginY = settings.marginY;
    compose.place = cornerOrNone(settings.position);
    compose.shrinkOnly = settings.shrinkOnly;
    compose.acceptDamaged = settings.acceptDamaged;
    return compose;
}

FileCoding fileCodingFrom(const Settings &settings)
{
    FileCoding coding;
    coding.jpeg.quality = kQualityRange.clamp(settings.quality);
    coding.jpeg.optimize = settings.optimize;
    coding.jpeg.progressive = settings.progressive;
    coding.maxKB = kMaxKBRange.clamp(settings.maxKB);
    const int metadata = settings.metadata;
    coding.metadata.kept =
        metadata >= 0 && metadata < int(std::size(kMetadataNames)) ? MetadataKept(metadata) : MetadataKept::None;
    coding.metadata.artist = settings.artist;
    coding.metadata.copyright = settings.copyright;
    return coding;
}

QString applicationTitle()
{
    const QString version = QStringLiteral(VINDREL_VERSION);
    return QStringLiteral("Vindrel v") + version.section(u'.', 0, 1);
}

} // namespace vindrel

#include "settings/rules.h"

namespace vindrel {

ComposeSettings composeSettingsFrom(qint64 maxSide, qint64 logoSize, int marginX, int marginY, int corner)
{
    ComposeSettings compose;
    compose.maxSide = kMaxSideRange.clamp(maxSide);
    compose.zoom = kLogoSizeRange.clamp(logoSize);
    compose.marginX = marginX;
    compose.marginY = marginY;
    compose.corner = cornerOrNone(corner);
    return compose;
}

ComposeSettings composeSettingsFrom(const Settings &settings)
{
    ComposeSettings compose =
        composeSettingsFrom(settings.widthHeight, settings.zoom, settings.marginX, settings.marginY, settings.position);
    compose.shrinkOnly = settings.shrinkOnly;
    return compose;
}

QString applicationTitle()
{
    const QString version = QStringLiteral(VINDREL_VERSION);
    return QStringLiteral("Vindrel v") + version.section(u'.', 0, 1);
}

} // namespace vindrel

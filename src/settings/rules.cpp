#include "settings/rules.h"

namespace vindrel {

ComposeSettings composeSettingsFrom(qint64 maxSide, qint64 logoSize, int marginX, int marginY, int corner,
                                    bool shrinkOnly)
{
    ComposeSettings compose;
    compose.maxSide = kMaxSideRange.clamp(maxSide);
    compose.zoom = kLogoSizeRange.clamp(logoSize);
    compose.marginX = marginX;
    compose.marginY = marginY;
    compose.corner = cornerOrNone(corner);
    compose.shrinkOnly = shrinkOnly;
    return compose;
}

ComposeSettings composeSettingsFrom(const Settings &settings)
{
    return composeSettingsFrom(settings.widthHeight, settings.zoom, settings.marginX, settings.marginY,
                               settings.position, settings.shrinkOnly);
}

QString applicationTitle()
{
    const QString version = QStringLiteral(VINDREL_VERSION);
    return QStringLiteral("Vindrel v") + version.section(u'.', 0, 1);
}

} // namespace vindrel

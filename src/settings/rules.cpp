#include "settings/rules.h"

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
    compose.corner = cornerOrNone(settings.position);
    compose.shrinkOnly = settings.shrinkOnly;
    compose.acceptDamaged = settings.acceptDamaged;
    return compose;
}

QString applicationTitle()
{
    const QString version = QStringLiteral(VINDREL_VERSION);
    return QStringLiteral("Vindrel v") + version.section(u'.', 0, 1);
}

} // namespace vindrel

#pragma once

#include "base/rgbimage.h"
#include "pipeline/composesettings.h"
#include "pipeline/stamp.h"

#include <QString>
#include <optional>

namespace vindrel {

class Logo;
class PhotoSource;

// Composes the output picture of one photo: fitted to the maximum side, with
// the logo (if present) stamped by its kind's rule. Throws Error when the
// photo cannot be read (a damaged one too, unless settings.acceptDamaged;
// then *damage, when given, gets the decoder's words for the damage, and is
// emptied for an undamaged photo). This is the picture the preview shows and
// a run saves.
RgbImage composePicture(const QString &path, const ComposeSettings &settings, const Logo &logo,
                        QString *damage = nullptr);

// The same for a photo already opened, whose header was read once.
RgbImage composePicture(PhotoSource &photo, const ComposeSettings &settings, const Logo &logo,
                        QString *damage = nullptr);

} // namespace vindrel

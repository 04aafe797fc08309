#pragma once

#include "base/rgbimage.h"
#include "pipeline/composesettings.h"
#include "pipeline/stamp.h"

#include <QString>
#include <optional>

namespace vindrel {

class Logo;

// Composes the output picture of one photo: fitted to the maximum side, with
// the logo (if present) stamped by its kind's rule. Throws Error when the
// photo cannot be read. This is the picture the preview shows and a run saves.
RgbImage composePicture(const QString &path, const ComposeSettings &settings, const Logo &logo);

} // namespace vindrel

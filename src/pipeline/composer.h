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
// the logo (if present) stamped by its kind's rule and the text line (if
// any) over it. Throws Error when the photo cannot be read (a damaged one
// too, unless settings.acceptDamaged; then *damage, when given, gets the
// decoder's words for the damage, and is emptied for an undamaged photo) or
// the text cannot be drawn. This is the picture the preview shows and a run
// saves.
RgbImage composePicture(const QString &path, const ComposeSettings &settings, const Logo &logo,
                        QString *damage = nullptr);

// The same for a photo already opened, whose header was read once.
RgbImage composePicture(PhotoSource &photo, const ComposeSettings &settings, const Logo &logo,
                        QString *damage = nullptr);

// The first half of a composition: the photo fitted to the maximum side
// (settings' maxSide, shrinkOnly and acceptDamaged), before anything is
// stamped on it; damage as for composePicture.
RgbImage fitPhoto(PhotoSource &photo, const ComposeSettings &settings, QString *damage = nullptr);

// Stamps the logo alone onto a fitted picture, at the settings' place and opacity.
void stampLogo(RgbImage &picture, const ComposeSettings &settings, const Logo &logo);

// The second half: stamps the logo and then the text line onto a fitted
// picture, so that a stamp can be tried again on the same fitted picture
// without decoding the photo anew.
void stampPicture(RgbImage &picture, const ComposeSettings &settings, const Logo &logo);

// What the logo becomes on a fitted picture of this size: its place, and
// whether it is drawn larger than its own pixels; nullopt when it is not
// stamped.
struct LogoOnPicture {
    StampPlace place;
    bool enlarged = false;
};
std::optional<LogoOnPicture> logoOnPicture(int imgW, int imgH, const ComposeSettings &settings, const Logo &logo);

} // namespace vindrel

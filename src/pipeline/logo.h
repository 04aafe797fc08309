#pragma once

#include "base/rgbimage.h"

#include <QImage>
#include <QString>
#include <memory>

namespace vindrel {

enum class LogoKind { None, Bitmap, Jpeg, Png, Tiff, Icon, Metafile };

// The kind a logo file is loaded as, by the extension of its last path
// component ("/" separates folders), ignoring case; None for anything not listed.
LogoKind logoKindOf(const QString &path);

// The picture stamped onto every photo, decoded once at load. Copies share
// the decoded pixels.
class Logo {
public:
    Logo() = default; // no logo
    // Throws Error on any failure (unknown kind, missing or unreadable file, damaged content).
    static Logo load(const QString &path);

    bool isPresent() const; // width() > 0 || height() > 0
    int width() const;
    int height() const;
    LogoKind kind() const;

    // Draws the logo into the rectangle (x, y, x + dw, y + dh) of target by its
    // kind's rule; what falls outside target is clipped; an empty rectangle
    // draws nothing. Below 100, opacity (percent) scales the logo's own
    // transparency (see stretchLogo). Safe to call from several threads at once.
    void drawInto(RgbImage &target, int x, int y, int dw, int dh, int opacity = 100) const;

    // The logo as a QImage (ARGB32) at its own size, for the on-screen logo view.
    QImage toImage() const;

private:
    struct Data;
    explicit Logo(std::shared_ptr<const Data> data);

    std::shared_ptr<const Data> mData;
};

} // namespace vindrel

#pragma once

#include "base/rgbimage.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace vindrel::test {

// Full path of a file in the shared public test corpus.
QString corpus(const QString &relative);

// The whole content of a file; empty when it cannot be read.
QByteArray readFile(const QString &path);

// What the photo probe gives for path (0 x 0 when it has no size); a probe
// that refuses the path fails the test.
struct Probed {
    int w = -1, h = -1;
};
Probed probedSize(const QString &path);

// A temporary folder that disappears with the object; files are made from relative names.
class SandBox {
public:
    SandBox();
    QString path() const { return mDir.path(); }
    QString file(const QString &relative) const { return mDir.filePath(relative); }
    // Creates the folders on the way and writes the bytes; returns the full path.
    QString write(const QString &relative, const QByteArray &bytes) const;
    // Saves a picture in the given Qt format ("PNG", "JPG", "BMP"); returns the full path.
    QString writeImage(const QString &relative, const QImage &image, const char *format, int quality = 95) const;
    QString mkdir(const QString &relative) const;

private:
    QTemporaryDir mDir;
};

// A width x height picture of one colour.
QImage solidImage(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32);

// An RgbImage of one colour.
RgbImage solidRgb(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// An integer as the bytes a file format stores it in.
QByteArray le16(quint16 value);
QByteArray le32(quint32 value);
QByteArray be32(quint32 value);

// Runs the call on its own thread and fails the test if it has not ended
// within a generous time; a call stuck (on a FIFO, say) is left behind and
// the process is ended, so that a regression fails instead of hanging the suite.
void expectEnds(const std::function<void()> &call);

// Mean of each channel over the whole picture.
struct Means {
    double r, g, b;
};
Means channelMeans(const RgbImage &image);

} // namespace vindrel::test

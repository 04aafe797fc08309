/*
 * Supplies tests with files in a temporary folder, plain pictures, byte strings and a guard
 * against hanging calls. SandBox turns relative names into full paths, and its constructor and
 * both write methods throw when they fail, so a test does not run on with a broken setup. Reading
 * is lenient: a file that cannot be opened is just empty.
 */
#include "fixtures.h"

#include "pictures/pictureprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>

namespace vindrel::test {

QString corpus(const QString &relative)
{
    return QDir(QStringLiteral(VINDREL_CORPUS_DIR)).filePath(relative);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

Probed probedSize(const QString &path)
{
    Probed p;
    EXPECT_TRUE(getPicSize(path, p.w, p.h));
    return p;
}

SandBox::SandBox()
{
    if (!mDir.isValid())
        throw std::runtime_error("cannot make a temporary folder");
}

QString SandBox::write(const QString &relative, const QByteArray &bytes) const
{
    const QString full = file(relative);
    // Opening a file for writing does not create its folders, so they come first.
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + full.toStdString());
    return full;
}

QString SandBox::writeImage(const QString &relative, const QImage &image, const char *format, int quality) const
{
    const QString full = file(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    if (!image.save(full, format, quality))
        throw std::runtime_error("cannot save " + full.toStdString());
    return full;
}

QString SandBox::mkdir(const QString &relative) const
{
    const QString full = file(relative);
    QDir().mkpath(full);
    return full;
}

QImage solidImage(int width, int height, QColor colour, QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

RgbImage solidRgb(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = image.at(x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    return image;
}

Means channelMeans(const RgbImage &image)
{
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += image.at(x, y)[c];
    // The cast makes the product a double, so large sides cannot overflow an int. The picture
    // needs at least one pixel: with none, the means are 0/0, not a number.
    const double n = double(image.width) * image.height;
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

QByteArray le16(quint16 value)
{
    // 0x1234 becomes the bytes 34 12 on any machine.
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

void expectEnds(const std::function<void()> &call)
{
    // The async policy forces a real thread; a deferred call would not start until get().
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the call is still waiting";
        std::fflush(nullptr);
        // Returning would block, because the future's destructor waits for the call. _Exit skips
        // the flushing of streams, hence the fflush before it.
        std::_Exit(1);
    }
    // Rethrows in the test's thread whatever the call threw.
    done.get();
}

} // namespace vindrel::test

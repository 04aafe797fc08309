#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>
#include <algorithm>
#include <gtest/gtest.h>
#include <initializer_list>

namespace vindrel::test {

// JPEG files damaged the ways that were once saved as flat grey pictures,
// made from whole ones; and the same photo with and without a colour profile,
// which sends it to libvips or to our own reader.

// A segment of a JPEG before its first scan: its marker, where it starts (at
// its 0xFF) and its whole length with the marker.
struct Segment {
    int marker;
    qsizetype at;
    qsizetype size;
};

inline QList<Segment> segmentsOf(const QByteArray &jpeg)
{
    QList<Segment> segments;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xFF) {
        const int marker = quint8(jpeg[at + 1]);
        const qsizetype size = 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2);
        segments.append({marker, at, size});
        if (marker == 0xDA)
            break;
        at += size;
    }
    return segments;
}

inline Segment firstOf(const QByteArray &jpeg, std::initializer_list<int> markers)
{
    for (const Segment &s : segmentsOf(jpeg)) {
        if (std::find(markers.begin(), markers.end(), s.marker) != markers.end())
            return s;
    }
    ADD_FAILURE() << "no such segment";
    return {0, 0, 0};
}

// One byte a tenth into the first scan's data set to 0xFF, where it is read
// as a marker (the byte after it is neither 0 nor a restart marker's).
inline QByteArray withScanByte(QByteArray jpeg)
{
    const Segment scan = firstOf(jpeg, {0xDA});
    const qsizetype data = scan.at + scan.size;
    qsizetype at = data + (jpeg.size() - data) / 10;
    const auto byteAt = [&](qsizetype i) { return quint8(jpeg[i]); };
    while (byteAt(at - 1) == 0xFF || byteAt(at) == 0xFF || byteAt(at + 1) == 0 ||
           (byteAt(at + 1) >= 0xD0 && byteAt(at + 1) <= 0xD7))
        ++at;
    jpeg[at] = char(0xFF);
    return jpeg;
}

// The restart interval set to 0, so that every restart marker comes unasked for.
inline QByteArray withoutRestartInterval(QByteArray jpeg)
{
    const Segment dri = firstOf(jpeg, {0xDD});
    jpeg[dri.at + 4] = 0;
    jpeg[dri.at + 5] = 0;
    return jpeg;
}

// A progressive frame marked baseline.
inline QByteArray progressiveMarkedBaseline(QByteArray jpeg)
{
    const Segment frame = firstOf(jpeg, {0xC2});
    jpeg[frame.at + 1] = char(0xC0);
    return jpeg;
}

// The photo with a JFIF header of the revision given (put first when it has none).
inline QByteArray withJfifRevision(QByteArray jpeg, int major, int minor)
{
    for (const Segment &s : segmentsOf(jpeg)) {
        if (s.marker == 0xE0 && jpeg.mid(s.at + 4, 5) == QByteArray("JFIF", 5)) {
            jpeg[s.at + 9] = char(major);
            jpeg[s.at + 10] = char(minor);
            return jpeg;
        }
    }
    const QByteArray jfif =
        QByteArray::fromHex("FFE000104A46494600") + char(major) + char(minor) + QByteArray::fromHex("00000100010000");
    return jpeg.left(2) + jfif + jpeg.mid(2);
}

// The photo with the APP2 segments of profile (an ICC profile) put after its
// start marker, and without any of its own: libvips decodes it then.
inline QByteArray withProfileOf(const QByteArray &jpeg, const QByteArray &profile)
{
    QByteArray own = jpeg;
    const QList<Segment> segments = segmentsOf(jpeg);
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        if (it->marker == 0xE2)
            own.remove(it->at, it->size);
    }
    QByteArray segmentsOfProfile;
    for (const Segment &s : segmentsOf(profile)) {
        if (s.marker == 0xE2)
            segmentsOfProfile += profile.mid(s.at, s.size);
    }
    return own.left(2) + segmentsOfProfile + own.mid(2);
}

// The photo without its APP2 segments (its profile): our own reader decodes it then.
inline QByteArray withoutProfile(const QByteArray &jpeg)
{
    return withProfileOf(jpeg, QByteArray());
}

} // namespace vindrel::test

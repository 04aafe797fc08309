#pragma once

#include <QByteArray>
#include <QString>

namespace vindrel {

// File names on Linux are bytes. Most are UTF-8, but a folder unpacked from
// an old archive may hold names in another code page (CP1251, CP866), which
// Qt's own conversion turns into U+FFFD for good. These two convert between
// the bytes and text without loss: every byte that is not part of valid UTF-8
// becomes the lone surrogate U+DC80 + (byte - 0x80), which valid text never
// holds, and turns back into that very byte. Every path handed to the system
// goes through encodeFileName; every name read from it through decodeFileName.
QString decodeFileName(const QByteArray &bytes);
QByteArray encodeFileName(const QString &name);

// True when the name holds bytes that are not UTF-8 (escaped as above).
bool hasForeignBytes(const QString &name);

// The name as a person reads it: each foreign byte shown as U+FFFD.
QString displayFileName(const QString &name);

} // namespace vindrel

#include "app/settingsfile.h"

#include "app/spinnumber.h"
#include "pictures/error.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <optional>
#include <string>

// We hand SimpleIni UTF-8 bytes ourselves, so it needs no character conversion.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

namespace vindrel {

namespace {

// One key of the file and the member it fills; exactly one of the member pointers is set.
struct Field {
    const char *section;
    const char *key;
    QString Settings::*text;
    int Settings::*number;
    bool Settings::*flag;
};

// In the order they are written.
const Field fields[] = {
    {"Open", "LastPathDir", &Settings::lastPathDir, nullptr, nullptr},
    {"Open", "LastPathSave", &Settings::lastPathSave, nullptr, nullptr},
    {"Resize", "WidthHeight", nullptr, &Settings::widthHeight, nullptr},
    {"Logo", "FileName", &Settings::logoFileName, nullptr, nullptr},
    {"Logo", "Position", nullptr, &Settings::position, nullptr},
    {"Logo", "Zoom", nullptr, &Settings::zoom, nullptr},
    {"Logo", "MarginX", nullptr, &Settings::marginX, nullptr},
    {"Logo", "MarginY", nullptr, &Settings::marginY, nullptr},
    {"Save", "SelfPath", nullptr, nullptr, &Settings::selfPath},
    {"Save", "Path", &Settings::savePath, nullptr, nullptr},
};

// Text values are read back through a buffer of 2048 characters, terminator included.
constexpr qsizetype maxTextLength = 2047;

void configure(CSimpleIniA &ini)
{
    ini.SetUnicode(true);
    // Repeated keys of other programs survive a save; our reads take the first one.
    ini.SetMultiKey(true);
    // A value starting with "<<<" is plain text in an INI file, not the start of a block.
    ini.SetMultiLine(false);
    // Quotes are added and removed here, for our keys only, so other values keep their bytes.
    ini.SetQuotes(false);
    ini.SetSpaces(false);
    ini.SetAllowKeyOnly(false);
}

// The file's bytes: empty for a missing file, nullopt for one that exists but cannot be read.
std::optional<QByteArray> readBytes(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return QByteArray();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The reader trims blanks around a value and drops one pair of enclosing double quotes, so
// a value that would come back changed is stored in quotes. A line break cannot be stored
// in a line-based file at all: it would split the value into lines of its own, which
// could even read as keys, so such a value is stored as empty text.
QByteArray storedText(const QString &text)
{
    if (text.contains(u'\n') || text.contains(u'\r'))
        return {};
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return bytes;
    const bool blankEdge = isBlank(bytes.front()) || isBlank(bytes.back());
    const bool quoted = bytes.size() >= 2 && bytes.front() == '"' && bytes.back() == '"';
    return blankEdge || quoted ? '"' + bytes + '"' : bytes;
}

QByteArray unquoted(const QByteArray &value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.mid(1, value.size() - 2);
    return value;
}

QString keptText(const QString &text)
{
    if (text.size() <= maxTextLength)
        return text;
    qsizetype length = maxTextLength;
    // Never keep half of a surrogate pair.
    if (text[length - 1].isHighSurrogate())
        --length;
    return text.left(length);
}

// A value's text. QString::fromUtf8 would drop a leading U+FEFF as a byte order mark, and a
// value that starts with one would not read back as it was written.
QString fromUtf8KeepingBom(const QByteArray &bytes)
{
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decode(bytes);
}

void readField(const CSimpleIniA &ini, const Field &field, Settings &settings)
{
    const char *raw = ini.GetValue(field.section, field.key, nullptr);
    if (!raw)
        return;
    const QString value = fromUtf8KeepingBom(unquoted(QByteArray(raw)));
    if (field.text) {
        settings.*field.text = keptText(value);
        return;
    }
    const std::optional<int> number = parseSpinNumber(value);
    if (!number)
        return;
    if (field.number)
        settings.*field.number = *number;
    else
        settings.*field.flag = *number != 0;
}

QByteArray valueText(const Field &field, const Settings &settings)
{
    if (field.text)
        return storedText(settings.*field.text);
    if (field.number)
        return QByteArray::number(settings.*field.number);
    return settings.*field.flag ? "1" : "0";
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// Lines without their line ends. Like the reader, a lone "\r" ends a line as
// well as "\n" and "\r\n" do: any other split would let a line that the
// reader takes as a key pass here for part of a comment and be written twice.
QByteArrayList splitLines(const QByteArray &text)
{
    QByteArrayList lines;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && !isLineEnd(text[end]))
            ++end;
        lines << text.mid(start, end - start);
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

// The line without the blanks (spaces and tabs, as the reader counts them) at its ends.
QByteArray withoutBlanks(const QByteArray &line)
{
    qsizetype first = 0, last = line.size();
    while (first < last && isBlank(line[first]))
        ++first;
    while (last > first && isBlank(line[last - 1]))
        --last;
    return line.mid(first, last - first);
}

// The text exactly as the reader takes it, so that the comments kept around its output
// are found in the same lines: only what comes before a NUL byte (the reader stops
// there), no byte order mark, and no line that opens a section name without closing it
// ("[Save" with no "]"). The reader skips such a line but keeps pointing at it, so the
// next key would land in a section whose name runs on over the line break; saved, that
// name breaks into lines of its own and the file grows by one on every save. Dropping
// them changes nothing else: the reader drops every other line it cannot use as well.
QByteArray readableText(const QByteArray &bytes)
{
    QByteArray text = bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'));
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QByteArrayList lines = splitLines(text);
    QByteArray kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = withoutBlanks(lines[i]);
        if (!(line.startsWith('[') && !line.contains(']')))
            kept += lines[i];
        if (i + 1 < lines.size())
            kept += '\n';
    }
    return kept;
}

bool isComment(const QByteArray &line)
{
    const QByteArray trimmed = withoutBlanks(line);
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}

bool isEntry(const QByteArray &line)
{
    return !withoutBlanks(line).isEmpty() && !isComment(line);
}

// Lines first to last, without the blank lines around them.
QByteArray joinedLines(const QByteArrayList &lines, qsizetype first)
{
    qsizetype last = lines.size() - 1;
    while (first <= last && withoutBlanks(lines[first]).isEmpty())
        ++first;
    while (last >= first && withoutBlanks(lines[last]).isEmpty())
        --last;
    QByteArray text;
    for (qsizetype i = first; i <= last; ++i)
        text += lines[i] + '\n';
    return text;
}

// SimpleIni keeps a comment only together with the section or key below it, so the
// comments after the last entry, and everything in a file without entries, would be lost
// on a save. This is that text, to be put back around SimpleIni's output.
struct LooseComments {
    QByteArray before;
    QByteArray after;
};

LooseComments looseComments(const QByteArray &text)
{
    const QByteArrayList lines = splitLines(text);
    qsizetype lastEntry = lines.size() - 1;
    while (lastEntry >= 0 && !isEntry(lines[lastEntry]))
        --lastEntry;
    if (lastEntry < 0)
        return {joinedLines(lines, 0), {}};
    return {{}, joinedLines(lines, lastEntry + 1)};
}

// The old file's text with our keys set, everything else kept in place.
std::optional<QByteArray> mergedText(const QByteArray &oldBytes, const Settings &settings)
{
    const QByteArray old = readableText(oldBytes);
    const LooseComments loose = looseComments(old);

    CSimpleIniA ini;
    configure(ini);
    if (loose.before.isEmpty() && ini.LoadData(old.constData(), size_t(old.size())) < 0)
        return std::nullopt;
    for (const Field &field : fields) {
        const QByteArray value = valueText(field, settings);
        if (ini.SetValue(field.section, field.key, value.constData(), nullptr, true) < 0)
            return std::nullopt;
    }
    std::string body;
    if (ini.Save(body, false) < 0)
        return std::nullopt;

    QByteArray text = loose.before;
    if (!text.isEmpty())
        text += '\n';
    text += QByteArray::fromStdString(body);
    if (!loose.after.isEmpty())
        text += '\n' + loose.after;
    // A first line that starts with U+FEFF would read as a byte order mark
    // and lose it on every load; behind a blank line it is kept as it is.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.prepend('\n');
    return text;
}

} // namespace

Settings loadSettings(const QString &iniPath)
{
    Settings settings;
    const std::optional<QByteArray> bytes = readBytes(iniPath);
    if (!bytes || bytes->isEmpty())
        return settings;
    CSimpleIniA ini;
    configure(ini);
    const QByteArray text = readableText(*bytes);
    if (ini.LoadData(text.constData(), size_t(text.size())) < 0)
        return settings;
    for (const Field &field : fields)
        readField(ini, field, settings);
    return settings;
}

void saveSettings(const QString &iniPath, const Settings &settings)
{
    const Error failure(QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(iniPath));

    // An old file we cannot read would lose the keys of others; leave it alone.
    const std::optional<QByteArray> old = readBytes(iniPath);
    if (!old)
        throw failure;
    const std::optional<QByteArray> text = mergedText(*old, settings);
    if (!text)
        throw failure;

    // QSaveFile writes beside the file and renames over it only once everything is written.
    QSaveFile file(iniPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(*text) != text->size() || !file.commit())
        throw failure;
}

} // namespace vindrel

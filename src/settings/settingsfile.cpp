#include "settings/settingsfile.h"

#include "base/error.h"
#include "base/filename.h"
#include "base/filesystem.h"
#include "base/inputfile.h"
#include "settings/settingfields.h"
#include "settings/spinnumber.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// We hand SimpleIni UTF-8 bytes ourselves, so it needs no character conversion.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

namespace vindrel {

namespace {

// The largest settings file read: far beyond ten keys and what other programs keep beside
// them, far below what could exhaust memory.
constexpr qint64 kMaxSettingsFileBytes = 4 << 20;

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

// A value's text. QString::fromUtf8 would drop a leading U+FEFF as a byte order mark, and a
// value that starts with one would not read back as it was written.
QString fromUtf8KeepingBom(const QByteArray &bytes)
{
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decode(bytes);
}

// The file's bytes: empty for a missing file, nullopt (and the reason) for one that exists
// but cannot be read: not a regular file (a FIFO would block, a device never end), larger
// than any settings file, or refused by the system.
std::optional<QByteArray> readBytes(const QString &path, QString *why)
{
    InputFile file(path);
    if (file.isMissing())
        return QByteArray();
    if (!file.isOpen()) {
        *why = file.systemError() ? systemErrorText(file.systemError()) : QStringLiteral("not a regular file");
        return std::nullopt;
    }
    QByteArray bytes = file.readAll(kMaxSettingsFileBytes);
    if (!file.error().isEmpty()) {
        *why = file.systemError() ? systemErrorText(file.systemError())
                                  : QStringLiteral("larger than %1 bytes or out of memory").arg(kMaxSettingsFileBytes);
        return std::nullopt;
    }
    return bytes;
}

// How the file's text is stored, kept when it is written back.
enum class Encoding { Utf8, Utf16Le, Utf16Be };

// The file as the reader takes it, and what a save must keep around it.
struct FileText {
    Encoding encoding = Encoding::Utf8;
    bool byteOrderMark = false;
    QByteArray lineEnd = "\n"; // the file's first line end
    QByteArray head;           // UTF-8, without the mark, up to the first NUL: what is read
    QByteArray tail;           // from the first NUL on: never read, written back as it was
};

QByteArray firstLineEnd(const QByteArray &text)
{
    const qsizetype at = text.indexOf('\r') >= 0 && (text.indexOf('\n') < 0 || text.indexOf('\r') < text.indexOf('\n'))
                             ? text.indexOf('\r')
                             : text.indexOf('\n');
    if (at < 0)
        return "\n";
    if (text[at] == '\n')
        return "\n";
    return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

// UTF-8 text back in the file's encoding.
QByteArray encoded(const QByteArray &utf8, Encoding encoding)
{
    if (encoding == Encoding::Utf8)
        return utf8;
    QStringEncoder encode(encoding == Encoding::Utf16Le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    return encode(fromUtf8KeepingBom(utf8));
}

// Splits the file into what is read and what is kept; nullopt when the text cannot be
// turned into UTF-8 and back into these very bytes (UTF-16 with a broken surrogate or an
// odd length), since a save would then change what it does not understand.
std::optional<FileText> decodeFile(const QByteArray &bytes, QString *why)
{
    FileText file;
    QByteArray text = bytes;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        file.encoding = bytes.startsWith("\xFF\xFE") ? Encoding::Utf16Le : Encoding::Utf16Be;
        QStringDecoder decode(file.encoding == Encoding::Utf16Le ? QStringConverter::Utf16LE
                                                                 : QStringConverter::Utf16BE,
                              QStringConverter::Flag::ConvertInitialBom);
        text = QString(decode(bytes.mid(2))).toUtf8();
        if (decode.hasError() || encoded(text, file.encoding) != bytes.mid(2)) {
            *why = QStringLiteral("damaged UTF-16 text");
            return std::nullopt;
        }
        file.byteOrderMark = true;
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        file.byteOrderMark = true;
        text.remove(0, 3);
    }
    const qsizetype nul = text.indexOf('\0');
    file.head = nul < 0 ? text : text.left(nul);
    file.tail = nul < 0 ? QByteArray() : text.mid(nul);
    file.lineEnd = firstLineEnd(file.head);
    return file;
}

// The bytes to write: the merged text with the file's own line ends, the kept tail, the
// mark and the encoding.
QByteArray fileBytes(const FileText &file, QByteArray text)
{
    if (file.lineEnd != "\n")
        text.replace("\n", file.lineEnd);
    text += file.tail;
    QByteArray bytes;
    if (file.byteOrderMark)
        bytes = file.encoding == Encoding::Utf16Le   ? "\xFF\xFE"
                : file.encoding == Encoding::Utf16Be ? "\xFE\xFF"
                                                     : "\xEF\xBB\xBF";
    return bytes + encoded(text, file.encoding);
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

void readField(const CSimpleIniA &ini, const SettingField &field, Settings &settings)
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

QByteArray valueText(const SettingField &field, const Settings &settings)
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
// are found in the same lines: the head of the file (before a NUL byte, where the reader
// stops, and after the byte order mark), and no line that opens a section name without closing it
// ("[Save" with no "]"). The reader skips such a line but keeps pointing at it, so the
// next key would land in a section whose name runs on over the line break; saved, that
// name breaks into lines of its own and the file grows by one on every save. Dropping
// them changes nothing else: the reader drops every other line it cannot use as well.
QByteArray readableText(const QByteArray &text)
{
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
std::optional<QByteArray> mergedText(const QByteArray &oldHead, const Settings &settings)
{
    const QByteArray old = readableText(oldHead);
    const LooseComments loose = looseComments(old);

    CSimpleIniA ini;
    configure(ini);
    if (loose.before.isEmpty() && ini.LoadData(old.constData(), size_t(old.size())) < 0)
        return std::nullopt;
    // The keys written only when set come after all the others: taking one out removes its
    // section when that is left empty, which must not happen before the section's other keys
    // are in (the section would move to the end of the file).
    for (const bool onlyWhenSet : {false, true}) {
        for (const SettingField &field : settingFields()) {
            if (field.writtenOnlyWhenSet != onlyWhenSet)
                continue;
            if (onlyWhenSet && !(settings.*field.flag)) {
                ini.Delete(field.section, field.key, true);
                continue;
            }
            const QByteArray value = valueText(field, settings);
            if (ini.SetValue(field.section, field.key, value.constData(), nullptr, true) < 0)
                return std::nullopt;
        }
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

// The old file as far as it can be kept: nullopt, with the reason, for one that cannot be
// read or written back without loss.
std::optional<FileText> readFile(const QString &path, QString *why)
{
    const std::optional<QByteArray> bytes = readBytes(path, why);
    if (!bytes)
        return std::nullopt;
    return decodeFile(*bytes, why);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno != EINTR)
            return false;
        done += n > 0 ? n : 0;
    }
    return true;
}

// Writes over the file's own content, for a file with more than one name: replacing it
// would give this name a new file and leave the other names on the old one. The room is
// taken first, so a full disk fails before the old content is touched.
void writeInPlace(const QString &path, const QByteArray &bytes, const QString &name)
{
    const int fd = ::open(encodeFileName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw SettingsWriteError(name, systemErrorText(errno));
    const auto fail = [&](const QString &why) {
        ::close(fd);
        throw SettingsWriteError(name, why);
    };
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        fail(QStringLiteral("not a regular file"));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail(systemErrorText(errno));
    const int room = ::posix_fallocate(fd, 0, off_t(bytes.size()));
    if (room != 0 && room != EOPNOTSUPP && room != EINVAL)
        fail(systemErrorText(room));
    if (!writeAll(fd, bytes) || ::ftruncate(fd, off_t(bytes.size())) != 0 || ::fsync(fd) != 0)
        fail(systemErrorText(errno));
    if (::close(fd) != 0)
        throw SettingsWriteError(name, systemErrorText(errno));
}

// Writes a new file beside the old one and renames it over it only once it is whole;
// QSaveFile gives it the old file's permission bits and follows a link to its target.
void writeReplacing(const QString &path, const QByteArray &bytes, const QString &name)
{
    QSaveFile file(path);
    // The bytes are flushed, and the flush checked, before the commit: a
    // commit whose own flush fails (a full disk) still puts the new, empty
    // file in place of the old one and says it succeeded.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        throw SettingsWriteError(name, file.errorString());
}

void writeFile(const QString &path, const QByteArray &bytes, const QString &name)
{
    struct stat info;
    if (::stat(encodeFileName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1)
        writeInPlace(path, bytes, name);
    else
        writeReplacing(path, bytes, name);
}

} // namespace

SettingsWriteError::SettingsWriteError(const QString &nativePath, const QString &reason)
    : Error(QStringLiteral("Unable to write to ") + nativePath), mReason(reason)
{
}

Settings loadSettings(const QString &iniPath, QString *unreadable)
{
    Settings settings;
    QString why;
    try {
        const std::optional<FileText> file = readFile(iniPath, &why);
        if (file && !file->head.isEmpty()) {
            CSimpleIniA ini;
            configure(ini);
            const QByteArray text = readableText(file->head);
            if (ini.LoadData(text.constData(), size_t(text.size())) < 0) {
                why = QStringLiteral("out of memory");
            } else {
                for (const SettingField &field : settingFields())
                    readField(ini, field, settings);
            }
        }
    } catch (const std::bad_alloc &) {
        why = QStringLiteral("out of memory");
        settings = Settings();
    }
    if (unreadable)
        *unreadable = why;
    return settings;
}

void saveSettings(const QString &iniPath, const Settings &settings)
{
    const QString name = QDir::toNativeSeparators(iniPath);
    QByteArray bytes;
    try {
        // An old file we cannot read, or could not write back as it was, would lose what
        // others keep in it: leave it alone.
        QString why;
        const std::optional<FileText> old = readFile(iniPath, &why);
        if (!old)
            throw SettingsWriteError(
                name, QStringLiteral("the file cannot be read without loss (%1); it was left as it is").arg(why));
        const std::optional<QByteArray> text = mergedText(old->head, settings);
        if (!text)
            throw SettingsWriteError(name, QStringLiteral("the settings could not be merged into the file"));
        bytes = fileBytes(*old, *text);
    } catch (const std::bad_alloc &) {
        throw SettingsWriteError(name, QStringLiteral("out of memory"));
    }
    writeFile(iniPath, bytes, name);
}

} // namespace vindrel

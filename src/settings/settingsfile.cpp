#include "settings/settingsfile.h"

#include "base/error.h"
#include "base/filename.h"
#include "base/filesystem.h"
#include "base/inputfile.h"
#include "base/pathtext.h"
#include "settings/settingfields.h"
#include "settings/spinnumber.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
#include <utility>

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

// The UTF-16 byte order of a file without a byte order mark, told by its first
// character: a settings file starts with a section, a key, a comment or a line end, all
// of them ASCII, so one byte of that pair is zero. nullopt for anything else. (A UTF-8
// file holds no NUL there: that would end what is read before it began.)
std::optional<Encoding> unmarkedUtf16(const QByteArray &bytes)
{
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return std::nullopt;
    const auto ascii = [](char c) { return c > 0 && c < 0x7F; };
    if (ascii(bytes[0]) && bytes[1] == 0)
        return Encoding::Utf16Le;
    if (bytes[0] == 0 && ascii(bytes[1]))
        return Encoding::Utf16Be;
    return std::nullopt;
}

// The encoding the file's bytes are in, and how long its byte order mark is.
std::pair<Encoding, int> encodingOf(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return {Encoding::Utf16Le, 2};
    if (bytes.startsWith("\xFE\xFF"))
        return {Encoding::Utf16Be, 2};
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {Encoding::Utf8, 3};
    return {unmarkedUtf16(bytes).value_or(Encoding::Utf8), 0};
}

// Where the line holding the first NUL byte starts; the text's size when it has none.
qsizetype startOfNulLine(const QByteArray &text)
{
    const qsizetype nul = text.indexOf('\0');
    if (nul < 0)
        return text.size();
    qsizetype start = nul;
    while (start > 0 && !(text[start - 1] == '\n' || text[start - 1] == '\r'))
        --start;
    return start;
}

// Splits the file into what is read and what is kept; nullopt when the text cannot be
// turned into UTF-8 and back into these very bytes (UTF-16 with a broken surrogate or an
// odd length), since a save would then change what it does not understand. The line that
// holds a NUL byte is kept whole with everything after it: cut at the NUL, a key on it
// would lose the rest of its name.
std::optional<FileText> decodeFile(const QByteArray &bytes, QString *why)
{
    FileText file;
    const auto [encoding, markLength] = encodingOf(bytes);
    file.encoding = encoding;
    file.byteOrderMark = markLength > 0;
    QByteArray text = bytes.mid(markLength);
    if (encoding != Encoding::Utf8) {
        const QByteArray wide = text;
        QStringDecoder decode(encoding == Encoding::Utf16Le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                              QStringConverter::Flag::ConvertInitialBom);
        text = QString(decode(wide)).toUtf8();
        if (decode.hasError() || encoded(text, encoding) != wide) {
            *why = QStringLiteral("damaged UTF-16 text");
            return std::nullopt;
        }
    }
    const qsizetype kept = startOfNulLine(text);
    file.head = text.left(kept);
    file.tail = text.mid(kept);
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
    const std::optional<int> number = field.choices.empty() ? parseSpinNumber(value) : choiceOf(field, value);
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
    if (field.number && !field.choices.empty()) {
        const int choice = settings.*field.number;
        if (choice >= 0 && choice < int(field.choices.size()))
            return field.choices[std::size_t(choice)];
    }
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
            if (onlyWhenSet && isAtDefault(field, settings)) {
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

// The file a save replaces: a link's target, so that the link stays a link.
QString replacedFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.symLinkTarget();
    return target.isEmpty() ? path : target;
}

// The permission bits a new file is given: the old file's, or what the umask leaves.
mode_t newFileMode(const QString &path)
{
    struct stat info;
    if (::stat(encodeFileName(path).constData(), &info) == 0)
        return info.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A hidden file beside the one it is to replace, removed again unless it was renamed.
class ReplacementFile {
public:
    explicit ReplacementFile(const QString &target)
        : mTemplate(encodeFileName(dirOf(target) + u'.' + fileNameOf(target) + QStringLiteral(".XXXXXX")))
    {
        mFd.reset(::mkostemp(mTemplate.data(), O_CLOEXEC));
    }
    ~ReplacementFile()
    {
        if (!mRenamed && mFd.get() >= 0)
            ::unlink(mTemplate.constData());
    }
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    // Every step is checked: the bytes written, the permission bits, the sync to the
    // disk (where a full disk shows at the latest) and the close.
    int write(const QByteArray &bytes, mode_t mode)
    {
        if (mFd.get() < 0)
            return errno;
        if (::fchmod(mFd.get(), mode) != 0 || !writeAll(mFd.get(), bytes) || ::fsync(mFd.get()) != 0)
            return errno;
        return ::close(mFd.release()) == 0 ? 0 : errno;
    }
    int renameOver(const QString &target)
    {
        if (::rename(mTemplate.constData(), encodeFileName(target).constData()) != 0)
            return errno;
        mRenamed = true;
        // The new name itself reaches the disk with the folder.
        const QString folderName = dirOf(target).isEmpty() ? QStringLiteral(".") : dirOf(target);
        FileDescriptor folder(::open(encodeFileName(folderName).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0)
            ::fsync(folder.get());
        return 0;
    }

private:
    QByteArray mTemplate;
    FileDescriptor mFd;
    bool mRenamed = false;
};

// Writes a new file beside the old one and renames it over it only once it is whole
// on the disk, so that a failure at any step leaves the old file as it was.
void writeReplacing(const QString &path, const QByteArray &bytes, const QString &name)
{
    const QString target = replacedFile(path);
    ReplacementFile file(target);
    int code = file.write(bytes, newFileMode(target));
    if (code == 0)
        code = file.renameOver(target);
    if (code != 0)
        throw SettingsWriteError(name, systemErrorText(code), reasonOfSystemError(code, ErrorReason::WriteFailed));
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

SettingsWriteError::SettingsWriteError(const QString &nativePath, const QString &why, ErrorReason reason)
    : Error(QStringLiteral("Unable to write to ") + nativePath, reason, why), mWhy(why)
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
        // A file the reader would refuse from now on would lose every setting in it.
        if (bytes.size() > kMaxSettingsFileBytes)
            throw SettingsWriteError(name,
                                     QStringLiteral("the settings would make the file larger than %1 bytes; "
                                                    "it was left as it is")
                                         .arg(kMaxSettingsFileBytes),
                                     ErrorReason::TooLarge);
    } catch (const std::bad_alloc &) {
        throw SettingsWriteError(name, QStringLiteral("out of memory"));
    }
    writeFile(iniPath, bytes, name);
}

} // namespace vindrel

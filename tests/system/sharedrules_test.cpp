// The window and vindrel-batch read the same settings into the same ranges.
#include "app/colourbutton.h"
#include "app/windowfixture.h"
#include "cli/batchcli.h"
#include "cli/batchoptions.h"
#include "cli/batchsettings.h"
#include "settings/rules.h"
#include "settings/settingfields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>

namespace vindrel::test {
namespace {

// What vindrel-batch --help shows as an option's default.
QString helpDefault(const QString &help, const char *option)
{
    const QRegularExpression line(QStringLiteral("--%1[^\\n]*\\(default: ([^)]*)\\)").arg(QLatin1String(option)));
    const QRegularExpressionMatch match = line.match(help);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("(no default shown)");
}

using SharedRules = Window;

TEST_F(SharedRules, WindowAndCommandClampStoredValuesAlike)
{
    const struct {
        const char *name;
        const char *ini;
    } cases[] = {
        {"below the ranges", "[Resize]\nWidthHeight=1\n[Logo]\nZoom=0\nPosition=-1\n"},
        {"above the ranges", "[Resize]\nWidthHeight=9000\n[Logo]\nZoom=500\nPosition=7\n"},
        {"inside the ranges", "[Resize]\nWidthHeight=1500\n[Logo]\nZoom=30\nPosition=3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        box.write(kSettingsFileName, c.ini);
        start();
        const QString windowSide = QString::number(spin("maxSideField")->value());
        const QString windowZoom = QString::number(spin("logoSizeField")->value());
        const int windowCorner = get<QComboBox>("cornerBox")->currentIndex();

        QString outText, errText;
        QTextStream out(&outText), err(&errText);
        ASSERT_EQ(runBatchCommand({QStringLiteral("--help")}, out, err, false), kBatchAllSaved);
        out.flush();
        EXPECT_EQ(helpDefault(outText, "max-side"), windowSide);
        EXPECT_EQ(helpDefault(outText, "logo-size"), windowZoom);
        const ComposeSettings compose = composeSettingsFrom(loadSettings(box.file(kSettingsFileName)));
        EXPECT_EQ(compose.place, windowCorner);
    }
}

TEST_F(SharedRules, WindowFieldsUseTheSharedRanges)
{
    start();
    const struct {
        const char *field;
        IntRange range;
    } fields[] = {{"maxSideField", kMaxSideRange}, {"logoSizeField", kLogoSizeRange}};
    for (const auto &f : fields) {
        SCOPED_TRACE(f.field);
        EXPECT_EQ(spin(f.field)->minValue(), f.range.min);
        EXPECT_EQ(spin(f.field)->maxValue(), f.range.max);
    }
    EXPECT_EQ(kMaxSideRange.min, 64);
    EXPECT_EQ(kMaxSideRange.max, 8000);
    EXPECT_EQ(kLogoSizeRange.min, 1);
    EXPECT_EQ(kLogoSizeRange.max, 100);
    EXPECT_EQ(window->windowTitle(), applicationTitle());
    EXPECT_TRUE(applicationTitle().startsWith(QStringLiteral("Vindrel v")));
}

// ---- Every setting of the table, chosen in the window and given to the command

// The files under folder (relative names) and their bytes.
using Files = QMap<QString, QByteArray>;

Files filesUnder(const QString &folder)
{
    Files files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), test::readFile(path));
    }
    return files;
}

// What a run saved: the files that were not there before it, taken away again so
// that the next run saves under the same names.
Files takeNewFiles(const QString &folder, const Files &before)
{
    Files added;
    const Files now = filesUnder(folder);
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (!before.contains(it.key())) {
            added.insert(it.key(), it.value());
            QFile::remove(QDir(folder).filePath(it.key()));
        }
    }
    return added;
}

// The command's arguments that give the field the value it has in want.
QStringList optionArguments(const SettingField &field, const Settings &want)
{
    const QString name = QStringLiteral("--") + QLatin1String(field.option.name);
    if (!field.option.valueName)
        return {name}; // a switch
    if (field.flag)
        return {name, kDefaultSuffix}; // --suffix sets its flag whatever its text
    const auto margins = [&name](int x, int y, int unit) {
        const QString percent = unit == 1 ? QStringLiteral("%") : QString();
        return QStringList{name, QStringLiteral("%1%3,%2%3").arg(x).arg(y).arg(percent)};
    };
    if (name == QLatin1String("--margins"))
        return margins(want.marginX, want.marginY, want.marginUnit);
    if (name == QLatin1String("--text-margins"))
        return margins(want.textMarginX, want.textMarginY, want.textMarginUnit);
    if (field.number)
        return {name, QString::number(want.*field.number)};
    return {name, want.*field.text};
}

QByteArrayList sortedLines(const QByteArray &text)
{
    QByteArrayList lines = text.split('\n');
    std::sort(lines.begin(), lines.end());
    return lines;
}

class EverySetting : public Window {
protected:
    void SetUp() override
    {
        Window::SetUp();
        // A real photo's detail, so that the size cap binds, and metadata of several kinds, so
        // that each choice of what is kept keeps something else.
        const QImage photo = QImage(corpus(QStringLiteral("photos/african_elephants.jpg")))
                                 .scaled(300, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        photoPath = box.writeImage("photos/p.jpg", photo, "JPG");
        ASSERT_EQ(QProcess::execute(QStringLiteral("exiftool"),
                                    {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                     QStringLiteral("-Make=Camera"), QStringLiteral("-GPSLatitude=59.9"),
                                     QStringLiteral("-GPSLatitudeRef=N"), photoPath}),
                  0);
        // Away from every default, so that a change of any one of them shows in the saved photo.
        base.widthHeight = 400; // above the photo's side: ShrinkOnly changes it
        base.logoFileName = box.writeImage("logo-a.png", solidImage(40, 30, Qt::red), "PNG");
        base.zoom = 10;
        base.marginX = 10;
        base.marginY = 10;
        base.selfPath = false;
        base.savePath = box.mkdir("out");
        base.quality = 90;
        base.maxKB = 0;
        base.metadata = int(MetadataKept::Rights);
        base.text = QStringLiteral("Vindrel {year}");
        // Values for the text settings, and for the numbers whose next one would be out of their
        // range or mean nothing; any other number is the base one plus one, a flag the base one turned.
        texts = {{"Open/LastPathDir", box.mkdir("last-photos")},
                 {"Open/LastPathSave", box.mkdir("last-output")},
                 {"Logo/FileName", box.writeImage("logo-b.png", solidImage(50, 20, Qt::blue), "PNG")},
                 {"Save/Path", box.mkdir("out2")},
                 {"Save/Artist", QStringLiteral("Иван Петров")},
                 {"Save/Copyright", QStringLiteral("© 2027 Иван Петров")},
                 {"Text/Line", QStringLiteral("© {year} Фото")},
                 {"Text/Font", QStringLiteral("DejaVu Serif")},
                 {"Text/Colour", QStringLiteral("#FF8000")}};
        // A cap that binds (base + 1 would allow a single byte).
        numbers = {{"Save/MaxKB", 20}, {"Logo/Opacity", 40}, {"Text/Opacity", 60}, {"Text/MarginUnit", 0}};
    }

    static QString keyOf(const SettingField &field) { return QStringLiteral("%1/%2").arg(field.section, field.key); }

    // The base settings with one field changed.
    Settings sample(const SettingField &field)
    {
        Settings want = base;
        if (field.flag)
            want.*field.flag = !(base.*field.flag);
        else if (field.number && keyOf(field) == QLatin1String("Logo/Place"))
            setLogoPlace(want, kCentre); // as the window and --corner store it
        else if (field.number)
            want.*field.number = numbers.value(keyOf(field), base.*field.number + 1);
        else
            want.*field.text = texts.value(keyOf(field));
        return want;
    }

    // The bytes saveSettings writes for these settings into a new file.
    QByteArray fileOf(const Settings &settings)
    {
        const QString path = box.file("expected.ini");
        QFile::remove(path);
        saveSettings(path, settings);
        const QByteArray bytes = test::readFile(path);
        QFile::remove(path);
        return bytes;
    }

    // vindrel-batch with Config.ini holding config: the settings it composes from, and what it saves.
    Settings commandSettings(const QByteArray &config, const QStringList &options)
    {
        box.write(kSettingsFileName, config);
        return cli::withOptions(loadSettings(box.file(kSettingsFileName)),
                                cli::parseArguments(options + QStringList{photoPath}));
    }
    Files commandRun(const QByteArray &config, const QStringList &options)
    {
        box.write(kSettingsFileName, config);
        const Files before = filesUnder(box.path());
        QString outText, errText;
        QTextStream out(&outText), err(&errText);
        EXPECT_EQ(runBatchCommand(options + QStringList{photoPath}, out, err, false), kBatchAllSaved)
            << errText.toStdString();
        return takeNewFiles(box.path(), before);
    }

    // The window's run of the photo with the settings it holds.
    Files windowRun()
    {
        const Files before = filesUnder(box.path());
        window->addFiles(QStringList{photoPath});
        waitIdle();
        window->startOrStopClicked();
        waitIdle();
        EXPECT_EQ(dialogs.texts().value(dialogs.boxes.size() - 1), "Выполнено.");
        return takeNewFiles(box.path(), before);
    }

    // Sets the field's control to want's value the way a person does.
    void setInWindow(const SettingField &field, const Settings &want)
    {
        switch (field.control) {
        case ControlKind::None: break;
        case ControlKind::Spin: spin(field.controlName)->setText(QString::number(want.*field.number)); break;
        case ControlKind::Check:
            if (get<QCheckBox>(field.controlName)->isChecked() != want.*field.flag)
                get<QCheckBox>(field.controlName)->click();
            break;
        case ControlKind::Text: get<QLineEdit>(field.controlName)->setText(want.*field.text); break;
        case ControlKind::Corner: get<QComboBox>(field.controlName)->setCurrentIndex(logoPlaceOf(want)); break;
        case ControlKind::Choice: get<QComboBox>(field.controlName)->setCurrentIndex(want.*field.number); break;
        case ControlKind::Font: get<QComboBox>(field.controlName)->setCurrentText(want.*field.text); break;
        case ControlKind::Colour: get<ColourButton>(field.controlName)->setColour(want.*field.text); break;
        case ControlKind::RadioPair:
            get<QRadioButton>(want.*field.flag ? field.controlName : field.otherControlName)->click();
            break;
        }
    }

    QString photoPath;
    Settings base;
    QHash<QString, QString> texts;
    QHash<QString, int> numbers;
};

TEST_F(EverySetting, ChosenInTheWindowOrGivenToTheCommandGivesTheSameSettingsPhotoAndFile)
{
    const QByteArray baseFile = fileOf(base);
    const Files baseRun = commandRun(baseFile, {});
    ASSERT_EQ(baseRun.size(), 1);
    for (const SettingField &field : settingFields()) {
        SCOPED_TRACE(QStringLiteral("%1/%2").arg(field.section, field.key).toStdString());
        if (field.text) {
            ASSERT_TRUE(texts.contains(keyOf(field))) << "no sample text for this setting";
        }
        const Settings want = sample(field);
        ASSERT_FALSE(want == base);
        const QByteArray wantFile = fileOf(want);

        // The command, from the settings file.
        EXPECT_EQ(commandSettings(wantFile, {}), want);
        const Files fromFile = commandRun(wantFile, {});
        ASSERT_EQ(fromFile.size(), 1);

        // The command, from its option over the base settings.
        if (field.option.name) {
            const QStringList options = optionArguments(field, want);
            SCOPED_TRACE(options.join(u' ').toStdString());
            EXPECT_EQ(commandSettings(baseFile, options), want);
            EXPECT_EQ(commandRun(baseFile, options), fromFile);
            // Every option changes the saved photo: the comparisons above see the setting at work.
            // Keeping damaged photos is the one that leaves an undamaged photo's bytes as they were.
            if (field.flag == &Settings::acceptDamaged)
                EXPECT_EQ(fromFile, baseRun);
            else
                EXPECT_NE(fromFile, baseRun);
        }

        // The option's opposite, given last, takes the setting out (the window: an empty field).
        if (field.option.opposite) {
            Settings cleared = base;
            (cleared.*field.text).clear();
            const QStringList options = optionArguments(field, want)
                                        << QStringLiteral("--") + QLatin1String(field.option.opposite);
            SCOPED_TRACE(options.join(u' ').toStdString());
            EXPECT_EQ(commandSettings(baseFile, options), cleared);
            const Files withoutIt = commandRun(baseFile, options);
            EXPECT_NE(withoutIt, baseRun);
            box.write(kSettingsFileName, fileOf(cleared));
            start();
            EXPECT_EQ(windowRun(), withoutIt);
            window.reset();
        }

        // The window, started with the settings file: its controls show the value, it
        // composes and saves what the command does, and closing writes the same file.
        box.write(kSettingsFileName, wantFile);
        start();
        EXPECT_EQ(window->windowSettings(), want);
        EXPECT_EQ(composeSettingsFrom(window->windowSettings()), composeSettingsFrom(commandSettings(wantFile, {})));
        box.write(kSettingsFileName, wantFile);
        EXPECT_EQ(windowRun(), fromFile);
        window->close();
        window.reset();
        EXPECT_EQ(test::readFile(box.file(kSettingsFileName)), wantFile);

        // The window, its control set by hand over the base settings.
        if (field.control != ControlKind::None) {
            box.write(kSettingsFileName, baseFile);
            start();
            ASSERT_EQ(window->windowSettings(), base);
            setInWindow(field, want);
            EXPECT_EQ(window->windowSettings(), want);
            window->close();
            window.reset();
            // A key the file did not have joins the end of its section, wherever a new file
            // would put it: the same lines, perhaps in another order.
            EXPECT_EQ(sortedLines(test::readFile(box.file(kSettingsFileName))), sortedLines(wantFile));
        }
    }
}

} // namespace
} // namespace vindrel::test

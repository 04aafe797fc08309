#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace vindrel {

// The kinds of message box; each has its own caption.
enum class BoxKind { Warning, Error, Information };

// Message box buttons; they always stand in this order.
enum BoxButton { BoxOk = 1, BoxCancel = 2, BoxRetry = 4, BoxIgnore = 8 };

// "Warning", "Error" or "Information".
QString captionOf(BoxKind kind);

// The button a box focuses first: OK if present, otherwise Retry if present,
// otherwise the first one.
BoxButton defaultButtonOf(int buttons);

// Adds the full stop the general error handler puts after a message whose
// last character's code is above that of "." (a letter, digit, "?" or ":").
QString withFullStop(const QString &message);

// Converts a "Name|*.a;*.b|Name|*.c" filter into Qt's form, matching each
// pattern in either letter case.
QString qtNameFilters(const QString &filter);

// A box that asks: its text, an optional detail line shown below the text,
// and an optional check box.
struct BoxQuestion {
    BoxKind kind = BoxKind::Information;
    QString caption;
    QString text;
    QString detail;     // no detail line when empty
    QString checkLabel; // no check box when empty
    int buttons = BoxOk;
};

// The button chosen, and whether the check box was ticked.
struct BoxAnswer {
    BoxButton button = BoxOk;
    bool checked = false;
};

// A photo a run could not save, or saved with a warning.
struct RunProblem {
    QString photo;      // its path
    QString reason;     // why, in words for the user
    bool saved = false; // saved all the same: the reason is a warning
};

// What a run that met problems ends with: the sentence that sums it up and
// one row per photo, in list order.
struct RunReport {
    QString text;
    QList<RunProblem> problems;
};

// How the user leaves a run's report.
enum class ReportChoice { Close, RetryFailed };

// Every dialog the window opens goes through this interface, so tests can
// answer them without a person.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Shows a modal box and returns the button chosen; Esc or closing the box
    // counts as Cancel when the box has a Cancel button.
    virtual BoxButton messageBox(QWidget *parent, BoxKind kind, const QString &caption, const QString &text,
                                 int buttons) = 0;
    // The same for a box with a detail line or a check box.
    virtual BoxAnswer ask(QWidget *parent, const BoxQuestion &question) = 0;
    // Lets the user choose a folder, starting at start; nullopt when cancelled.
    virtual std::optional<QString> pickFolder(QWidget *parent, const QString &title, const QString &start) = 0;
    // Lets the user choose picture files with a preview pane; empty when cancelled.
    virtual QStringList openPictures(QWidget *parent, const QString &title, const QString &filter,
                                     const QString &lastFile, bool multiple) = 0;
    // Shows what a run could not save: the list, a way to each photo's
    // folder, and the choice to save the failed ones again.
    virtual ReportChoice showRunReport(QWidget *parent, const RunReport &report) = 0;
    // Lets the user choose a colour, starting at start ("#RRGGBB"); nullopt when cancelled.
    virtual std::optional<QString> pickColour(QWidget *parent, const QString &title, const QString &start) = 0;
};

// The real dialogs of the desktop. They remember nothing of their own: the
// folders last used are the window's, kept in its settings file.
class QtDialogs : public Dialogs {
public:
    QtDialogs();
    BoxButton messageBox(QWidget *parent, BoxKind kind, const QString &caption, const QString &text,
                         int buttons) override;
    BoxAnswer ask(QWidget *parent, const BoxQuestion &question) override;
    std::optional<QString> pickFolder(QWidget *parent, const QString &title, const QString &start) override;
    QStringList openPictures(QWidget *parent, const QString &title, const QString &filter, const QString &lastFile,
                             bool multiple) override;
    ReportChoice showRunReport(QWidget *parent, const RunReport &report) override;
    std::optional<QString> pickColour(QWidget *parent, const QString &title, const QString &start) override;
};

} // namespace vindrel

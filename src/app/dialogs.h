#pragma once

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
};

// The real dialogs of the desktop.
class QtDialogs : public Dialogs {
public:
    BoxButton messageBox(QWidget *parent, BoxKind kind, const QString &caption, const QString &text,
                         int buttons) override;
    BoxAnswer ask(QWidget *parent, const BoxQuestion &question) override;
    std::optional<QString> pickFolder(QWidget *parent, const QString &title, const QString &start) override;
    QStringList openPictures(QWidget *parent, const QString &title, const QString &filter, const QString &lastFile,
                             bool multiple) override;
};

} // namespace vindrel

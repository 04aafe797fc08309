/*
 * Stands in for the window's dialogs in tests: each override notes what it was asked and answers
 * at once, so nothing waits for a person. A test fills the deques before it acts, and calls take
 * entries from the front, in the order the dialogs open. With nothing scripted the answer is the
 * default button, an unticked box, Close, or an empty choice as if the dialog had been cancelled.
 * The records stay until the test clears them, so counts add up across its steps.
 */
#pragma once

#include "app/dialogs.h"

#include <QList>
#include <QString>
#include <deque>
#include <functional>

namespace vindrel::test {

// Answers the window's dialogs from scripts and records every message box.
class FakeDialogs : public Dialogs {
public:
    struct Box {
        BoxKind kind;
        QString caption;
        QString text;
        int buttons;
        QString detail = {};
        QString checkLabel = {};
    };

    QList<Box> boxes;
    std::deque<BoxButton> answers; // for boxes with more than one button
    std::deque<bool> checks;       // ticks of the check boxes, in turn; unticked when empty
    std::deque<std::optional<QString>> folders;
    std::deque<QStringList> pictures;
    QList<RunReport> reports;         // every run's report shown
    std::deque<ReportChoice> choices; // answers to them; Close when empty
    std::deque<std::optional<QString>> colours;
    QString lastPictureTitle, lastPictureFilter, lastFolderTitle, lastColourTitle, lastColourStart;
    bool lastPictureMultiple = false;

    BoxButton messageBox(QWidget *, BoxKind kind, const QString &caption, const QString &text, int buttons) override
    {
        boxes.append({kind, caption, text, buttons});
        // A number with one bit set has no bit in common with itself less one, so a box with a
        // single button takes the default and leaves the script untouched. Two buttons, say binary
        // 110, give 110 & 101 = 100, and the next answer is used.
        if (answers.empty() || (buttons & (buttons - 1)) == 0)
            return defaultButtonOf(buttons);
        const BoxButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
    BoxAnswer ask(QWidget *parent, const BoxQuestion &q) override
    {
        BoxAnswer answer;
        // Going through messageBox() appends the box first, so boxes.back() below is the one just
        // asked.
        answer.button = messageBox(parent, q.kind, q.caption, q.text, q.buttons);
        boxes.back().detail = q.detail;
        boxes.back().checkLabel = q.checkLabel;
        if (!q.checkLabel.isEmpty() && !checks.empty()) {
            answer.checked = checks.front();
            checks.pop_front();
        }
        return answer;
    }
    std::optional<QString> pickFolder(QWidget *, const QString &title, const QString &) override
    {
        lastFolderTitle = title;
        if (folders.empty())
            return std::nullopt;
        // Both parts are copied out before pop_front(), which destroys the entry. A scripted
        // nullopt is a cancelled dialog and uses up its turn like a folder does.
        const bool picked = folders.front().has_value();
        const QString folder = folders.front().value_or(QString());
        folders.pop_front();
        if (!picked)
            return std::nullopt;
        return folder;
    }
    QStringList openPictures(QWidget *, const QString &title, const QString &filter, const QString &,
                             bool multiple) override
    {
        lastPictureTitle = title;
        lastPictureFilter = filter;
        lastPictureMultiple = multiple;
        if (pictures.empty())
            return {};
        QStringList files = pictures.front();
        pictures.pop_front();
        return files;
    }
    ReportChoice showRunReport(QWidget *, const RunReport &report) override
    {
        reports.append(report);
        if (choices.empty())
            return ReportChoice::Close;
        const ReportChoice choice = choices.front();
        choices.pop_front();
        return choice;
    }
    std::optional<QString> pickColour(QWidget *, const QString &title, const QString &start) override
    {
        lastColourTitle = title;
        lastColourStart = start;
        if (colours.empty())
            return std::nullopt;
        const std::optional<QString> colour = colours.front();
        colours.pop_front();
        return colour;
    }
    QStringList texts() const
    {
        QStringList t;
        for (const Box &b : boxes)
            t << b.text;
        return t;
    }
};

} // namespace vindrel::test

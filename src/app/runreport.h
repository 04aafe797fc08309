#pragma once

#include "app/dialogs.h"

#include <QDialog>
#include <functional>

class QPushButton;
class QTreeWidget;

namespace vindrel {

// Opens the desktop's file manager at path's folder with path selected (the
// file managers' D-Bus service org.freedesktop.FileManager1); where no file
// manager answers, the folder alone is opened. Returns at once.
void showInFileManager(const QString &path);

// The box a run that met problems ends with: its sentence, then one row per
// photo (name, folder, reason; a warning marked by its icon), and the buttons
// "Показать в папке" (the selected photo, or the first), "Повторить
// неудачные" (only when some photo was not saved) and "Закрыть".
class RunReportDialog : public QDialog {
    Q_OBJECT
public:
    // showInFolder is what "Показать в папке" and a double-click on a row do.
    RunReportDialog(const RunReport &report, std::function<void(const QString &)> showInFolder,
                    QWidget *parent = nullptr);

    ReportChoice choice() const { return mChoice; }
    QTreeWidget *rows() const { return mRows; }
    QPushButton *showButton() const { return mShow; }
    QPushButton *retryButton() const { return mRetry; }

private:
    void showSelected();

    RunReport mReport;
    std::function<void(const QString &)> mShowInFolder;
    QTreeWidget *mRows = nullptr;
    QPushButton *mShow = nullptr;
    QPushButton *mRetry = nullptr;
    ReportChoice mChoice = ReportChoice::Close;
};

} // namespace vindrel

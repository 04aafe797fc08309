#pragma once

#include "app/mainwindow.h"
#include "app/spinfield.h"
#include "fakedialogs.h"
#include "support/fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Shows texts readably in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vindrel::test {

// Serves events until the window has nothing under way or queued.
inline void waitUntilIdle(MainWindow &window)
{
    if (window.isIdle())
        return;
    QEventLoop loop;
    QObject::connect(&window, &MainWindow::idle, &loop, &QEventLoop::quit);
    loop.exec();
}

// A window started in a sandbox folder (where it keeps Config.ini), with
// dialogs answered by the test.
class Window : public testing::Test {
protected:
    void SetUp() override
    {
        mOldDir = QDir::currentPath();
        QDir::setCurrent(box.path());
    }
    void TearDown() override
    {
        window.reset();
        QDir::setCurrent(mOldDir);
    }
    MainWindow &start()
    {
        window = std::make_unique<MainWindow>(&dialogs);
        waitIdle();
        return *window;
    }
    // Serves the window's events until nothing is under way or queued.
    void waitIdle() { waitUntilIdle(*window); }
    template <typename T> T *get(const char *name) { return window->findChild<T *>(name); }
    QListWidget *list() { return get<QListWidget>("photoList"); }
    // The paths listed, in order (the list shows each one's name).
    QStringList listedPaths() const { return window->entryPaths(); }
    SpinField *spin(const char *name) { return get<SpinField>(name); }
    // Drops the paths (or URLs) on the list the way the desktop does.
    void drop(const QStringList &paths)
    {
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        dropUrls(urls);
    }
    void dropUrls(const QList<QUrl> &urls)
    {
        QMimeData data;
        data.setUrls(urls);
        QWidget *target = list()->viewport();
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
    }
    QString photo(const QString &name, int w = 200, int h = 150, QColor colour = Qt::darkCyan)
    {
        return box.writeImage(name, solidImage(w, h, colour), name.endsWith(".png") ? "PNG" : "JPG");
    }

    SandBox box;
    FakeDialogs dialogs;
    std::unique_ptr<MainWindow> window;

private:
    QString mOldDir;
};

} // namespace vindrel::test

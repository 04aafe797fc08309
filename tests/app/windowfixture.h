#pragma once

#include "app/mainwindow.h"
#include "app/spinedit.h"
#include "fakedialogs.h"
#include "support/fixtures.h"

#include <QDir>
#include <QListWidget>
#include <gtest/gtest.h>
#include <memory>

namespace vindrel::test {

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
    TMF &start()
    {
        window = std::make_unique<TMF>(&dialogs);
        return *window;
    }
    template <typename T> T *get(const char *name) { return window->findChild<T *>(name); }
    QListWidget *list() { return get<QListWidget>("lbFiles"); }
    TSpinEdit *spin(const char *name) { return get<TSpinEdit>(name); }
    QString photo(const QString &name, int w = 200, int h = 150, QColor colour = Qt::darkCyan)
    {
        return box.writeImage(name, solidImage(w, h, colour), name.endsWith(".png") ? "PNG" : "JPG");
    }

    SandBox box;
    FakeDialogs dialogs;
    std::unique_ptr<TMF> window;

private:
    QString mOldDir;
};


} // namespace vindrel::test

// A drag source for the drop check (bench/drop-check.sh): a small window at
// the given place that, when the mouse is pressed on it, drags every file of
// FOLDER as the desktop's file managers do (a text/uri-list of file URLs,
// copy, move or link offered), and prints how the drop ended. A measuring
// tool, not a test.
//
//   vindrel-dragsource FOLDER X Y
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class Source : public QWidget {
public:
    explicit Source(const QString &folder) : mFolder(folder) { }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        QList<QUrl> urls;
        const QDir dir(mFolder);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            urls << QUrl::fromLocalFile(dir.absoluteFilePath(name));
        auto *data = new QMimeData;
        data->setUrls(urls);
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        std::printf("dragging %lld files\n", static_cast<long long>(urls.size()));
        std::fflush(stdout);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        std::printf("drop ended: %s\n", action == Qt::IgnoreAction ? "refused" : "accepted");
        std::fflush(stdout);
        // The target reads the dropped data after the drop, as it likes: the
        // source stays to hand it over, as a file manager does.
        QTimer::singleShot(30000, qApp, &QApplication::quit);
    }

private:
    QString mFolder;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: vindrel-dragsource FOLDER X Y\n");
        return 2;
    }
    Source source(args[1]);
    source.setWindowTitle(QStringLiteral("drag source"));
    source.setGeometry(args[2].toInt(), args[3].toInt(), 200, 200);
    source.show();
    return app.exec();
}

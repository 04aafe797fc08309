#pragma once

#include <QAbstractItemModel>
#include <QDialog>
#include <QStringList>
#include <QThreadPool>
#include <memory>
#include <optional>

class QPushButton;
class QTreeView;

namespace vindrel {

// The folders of the file system as a tree with two tops, the home folder
// and the root. A folder's subfolders are listed on a worker when it is
// first opened and handed back whole, so the window's thread never reads a
// folder, however many files it holds: it only sees folder names. Folders
// whose names start with "." are left out, unless on the way to a revealed
// folder. Names are in the order a person reads them (photoorder.h).
class FolderModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FolderModel(QObject *parent = nullptr);
    // Waits for the listings under way.
    ~FolderModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // The folder's full path, without a trailing separator (but "/").
    QString pathOf(const QModelIndex &index) const;
    // Lists the folders on the way to path, then emits revealed with its
    // index, or that of the deepest folder on the way that exists.
    void reveal(const QString &path);
    // Makes the folder name in parent's folder (and lists it there, when
    // that folder is listed); returns its path. Throws Error saying why when
    // it cannot be made.
    QString makeFolder(const QModelIndex &parent, const QString &name);

Q_SIGNALS:
    void revealed(const QModelIndex &index);

private:
    struct Node;

    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(const Node *node) const;
    void list(Node *node, const QString &alsoHidden);
    void listed(Node *node, const QStringList &names);
    void insertChild(Node *node, const QString &name);
    void revealNext();

    std::vector<std::unique_ptr<Node>> mTops;
    // The folder a reveal has reached and the names still to go.
    Node *mRevealAt = nullptr;
    QStringList mRevealRest;
    // Last: goes first, waiting for the listings that report to the nodes.
    QThreadPool mWorkers;
};

// The folder picker: a resizable dialog with its title above the folder
// tree, a button that makes a new folder and no text field. It opens with
// the start folder selected (the home folder when there is none).
class FolderPicker : public QDialog {
    Q_OBJECT
public:
    FolderPicker(const QString &title, const QString &start, QWidget *parent = nullptr);

    // The folder chosen; empty while none is selected.
    QString chosenFolder() const;
    QTreeView *tree() const { return mTree; }
    QPushButton *makeFolderButton() const { return mMakeFolder; }
    FolderModel *model() const { return mModel; }

private:
    void makeFolderClicked();
    void select(const QModelIndex &index);

    FolderModel *mModel = nullptr;
    QTreeView *mTree = nullptr;
    QPushButton *mMakeFolder = nullptr;
    QPushButton *mOk = nullptr;
};

} // namespace vindrel

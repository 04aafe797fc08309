/*
 * Shows the file system as a tree filled on demand and lets the user pick or make a folder in it.
 * Opening a node, or a reveal passing through it, starts a directory read on a worker; the names
 * come back as a queued call that adds the child rows on the model's thread. A reveal walks down
 * name by name, pauses where a listing is still to come and resumes when it arrives, ending with a
 * signal on which the dialog selects the folder. Workers get a copied path and never look into a
 * node.
 */
#include "app/folderpicker.h"

#include "app/photoorder.h"
#include "base/error.h"
#include "base/filename.h"
#include "base/filesystem.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace vindrel {

namespace {

// The root's path already ends in a separator: "/" and "home" give "/home", not "//home".
QString childPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The names of the folders in folder (links to folders included), hidden
// ones left out but alsoHidden; read by the bytes of the names, the type
// from the entry itself where the file system gives it, so that a folder of
// 100,000 photos costs one pass over its entries and no look at each file.
QStringList listFolders(const QString &folder, const QString &alsoHidden)
{
    QStringList names;
    const QByteArray bytes = encodeFileName(folder);
    DIR *dir = ::opendir(bytes.constData());
    // A folder that cannot be opened gives no names, so the tree shows it like an empty one.
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QString text = decodeFileName(name);
        if (name.startsWith('.') && text != alsoHidden)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        // stat follows a link to its target; a dangling link fails here and is left out.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info;
            isFolder = ::stat((bytes + '/' + name).constData(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (isFolder)
            names << text;
    }
    ::closedir(dir);
    return sortedAsTree(names);
}

} // namespace

// One folder of the tree. Its state moves from Unlisted through Listing to Listed and never back,
// and nodes are not removed while the model lives, so a pointer to one can wait in an index, a
// worker's task or mRevealAt.
struct FolderModel::Node {
    enum class State { Unlisted, Listing, Listed };

    QString name; // as shown
    QString path;
    Node *parent = nullptr;
    // Held by pointer because model indexes carry Node addresses: inserting a sibling moves the
    // pointers, not the nodes.
    std::vector<std::unique_ptr<Node>> children;
    State state = State::Unlisted;

    // Searched for each time, since insertChild shifts the rows of later siblings.
    int row(const std::vector<std::unique_ptr<Node>> &tops) const
    {
        const auto &siblings = parent ? parent->children : tops;
        for (size_t i = 0; i < siblings.size(); ++i)
            if (siblings[i].get() == this)
                return int(i);
        return -1;
    }
};

FolderModel::FolderModel(QObject *parent) : QAbstractItemModel(parent)
{
    auto home = std::make_unique<Node>();
    home->name = QStringLiteral("Домашняя папка");
    home->path = QDir::homePath();
    auto root = std::make_unique<Node>();
    root->name = QStringLiteral("Файловая система");
    root->path = QStringLiteral("/");
    mTops.push_back(std::move(home));
    mTops.push_back(std::move(root));
}

FolderModel::~FolderModel()
{
    // A running task still uses this model as the target of its queued call, so the model must
    // outlive it. Calls queued but not yet delivered are dropped with the object.
    mWorkers.waitForDone();
}

FolderModel::Node *FolderModel::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : nullptr;
}

QModelIndex FolderModel::indexOf(const Node *node) const
{
    return node ? createIndex(node->row(mTops), 0, const_cast<Node *>(node)) : QModelIndex();
}

QModelIndex FolderModel::index(int row, int column, const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    const auto &children = node ? node->children : mTops;
    if (column != 0 || row < 0 || size_t(row) >= children.size())
        return {};
    return createIndex(row, 0, children[size_t(row)].get());
}

QModelIndex FolderModel::parent(const QModelIndex &child) const
{
    const Node *node = nodeOf(child);
    return node ? indexOf(node->parent) : QModelIndex();
}

int FolderModel::rowCount(const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    return int(node ? node->children.size() : mTops.size());
}

int FolderModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant FolderModel::data(const QModelIndex &index, int role) const
{
    const Node *node = nodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole: return displayFileName(node->name);
    case Qt::ToolTipRole: return displayFileName(node->path);
    case Qt::DecorationRole:
        return QApplication::style()->standardIcon(node->parent ? QStyle::SP_DirIcon : QStyle::SP_DriveHDIcon);
    default: return {};
    }
}

// Until a folder is listed it may hold folders: its mark to open it shows.
bool FolderModel::hasChildren(const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    return !node || node->state != Node::State::Listed || !node->children.empty();
}

bool FolderModel::canFetchMore(const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    // False while Listing too, so a view that asks again does not start a second read.
    return node && node->state == Node::State::Unlisted;
}

void FolderModel::fetchMore(const QModelIndex &parent)
{
    if (Node *node = nodeOf(parent); node && node->state == Node::State::Unlisted)
        list(node, QString());
}

QString FolderModel::pathOf(const QModelIndex &index) const
{
    const Node *node = nodeOf(index);
    return node ? node->path : QString();
}

void FolderModel::list(Node *node, const QString &alsoHidden)
{
    // Set before the worker starts, so neither fetchMore nor revealNext lists the same folder
    // twice. The task only carries the node pointer back to listed.
    node->state = Node::State::Listing;
    const QString path = node->path;
    mWorkers.start([this, node, path, alsoHidden] {
        const QStringList names = listFolders(path, alsoHidden);
        QMetaObject::invokeMethod(
            this, [this, node, names] { listed(node, names); }, Qt::QueuedConnection);
    });
}

void FolderModel::listed(Node *node, const QStringList &names)
{
    const QModelIndex parent = indexOf(node);
    if (!names.isEmpty()) {
        // The last row is inclusive: three names give rows 0 to 2. No names would give -1, hence
        // the other branch.
        beginInsertRows(parent, 0, int(names.size()) - 1);
        for (const QString &name : names) {
            auto child = std::make_unique<Node>();
            child->name = name;
            child->path = childPath(node->path, name);
            child->parent = node;
            node->children.push_back(std::move(child));
        }
        // Set before endInsertRows, so whatever reacts to the new rows finds the listing finished.
        node->state = Node::State::Listed;
        endInsertRows();
    } else {
        node->state = Node::State::Listed;
        // No folders inside: the mark to open it goes.
        Q_EMIT dataChanged(parent, parent);
    }
    // Resumes a reveal paused at this folder, whether the reveal or the user's opening it started
    // the listing.
    if (node == mRevealAt)
        revealNext();
}

void FolderModel::reveal(const QString &path)
{
    const QString home = mTops[0]->path;
    const QString clean = QDir::cleanPath(path.isEmpty() ? home : path);
    // The separator keeps siblings apart: with home "/home/u", "/home/u/a/b" starts at the home
    // node with "a", "b" to go, while "/home/user2" starts at the root with "home", "user2".
    const bool underHome = clean == home || clean.startsWith(home + u'/');
    mRevealAt = mTops[underHome ? 0 : 1].get();
    mRevealRest = clean.mid(underHome ? home.size() : 0).split(u'/', Qt::SkipEmptyParts);
    revealNext();
}

// Goes down the reveal's way as far as the folders are listed; a folder not
// listed yet is listed first (with the next name kept, hidden or not).
void FolderModel::revealNext()
{
    while (mRevealAt) {
        Node *node = mRevealAt;
        if (mRevealRest.isEmpty()) {
            // Cleared before the signal, so a slot that starts another reveal does not have its
            // new position wiped afterwards.
            mRevealAt = nullptr;
            Q_EMIT revealed(indexOf(node));
            return;
        }
        if (node->state == Node::State::Unlisted) {
            list(node, mRevealRest.first());
            return;
        }
        // Already being read: listed calls back here when the names arrive.
        if (node->state == Node::State::Listing)
            return;
        Node *next = nullptr;
        for (const auto &child : node->children)
            if (child->name == mRevealRest.first())
                next = child.get();
        if (!next) {
            // The rest of the way is gone: the deepest folder that is there.
            mRevealRest.clear();
            // With no names left, the next turn reports this node: if "a" is missing on the way to
            // "/home/u/a/b", the home folder is revealed.
            continue;
        }
        mRevealRest.removeFirst();
        mRevealAt = next;
    }
}

QString FolderModel::makeFolder(const QModelIndex &parent, const QString &name)
{
    Node *node = nodeOf(parent);
    if (!node)
        throw Error(QStringLiteral("Не выбрана папка, в которой создать новую."));
    // A separator is refused so that exactly one folder is made, directly inside the parent.
    if (name.isEmpty() || name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String(".."))
        throw Error(QStringLiteral("«%1» не годится как имя папки.").arg(name));
    const QString path = childPath(node->path, name);
    // An existing entry of that name makes mkdir fail too, so it is reported as an error and not
    // reused.
    if (::mkdir(encodeFileName(path).constData(), 0777) != 0)
        throw Error(
            QStringLiteral("Не удалось создать папку «%1»: %2").arg(displayFileName(path), systemReasonText(errno)),
            reasonOfSystemError(errno, ErrorReason::WriteFailed), systemErrorText(errno));
    // A folder not listed yet shows the new one when it is.
    if (node->state == Node::State::Listed)
        insertChild(node, name);
    return path;
}

// Adds a folder made here to a listed folder, in its place in name order.
void FolderModel::insertChild(Node *node, const QString &name)
{
    QStringList names;
    for (const auto &child : node->children)
        names << child->name;
    names << name;
    // The row comes from sorting the new name among its siblings, which are already in this order:
    // "b" added to "a", "c" sorts to index 1, so it goes in before "c".
    const int row = int(sortedAsTree(names).indexOf(name));
    beginInsertRows(indexOf(node), row, row);
    auto child = std::make_unique<Node>();
    child->name = name;
    child->path = childPath(node->path, name);
    child->parent = node;
    // A folder just made is empty, so it needs no read and shows no mark to open it.
    child->state = Node::State::Listed;
    node->children.insert(node->children.begin() + row, std::move(child));
    endInsertRows();
}

FolderPicker::FolderPicker(const QString &title, const QString &start, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(title);
    setSizeGripEnabled(true);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setWordWrap(true);
    layout->addWidget(heading);

    mModel = new FolderModel(this);
    mTree = new QTreeView(this);
    mTree->setModel(mModel);
    mTree->setHeaderHidden(true);
    mTree->setUniformRowHeights(true);
    mTree->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(mTree);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    mOk = buttons->button(QDialogButtonBox::Ok);
    mMakeFolder = buttons->addButton(QStringLiteral("Создать папку"), QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(mMakeFolder, &QPushButton::clicked, this, &FolderPicker::makeFolderClicked);
    layout->addWidget(buttons);

    // The tree gets its selection model from setModel, so this connection has to come after that
    // call.
    connect(mTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { mOk->setEnabled(current.isValid()); });
    connect(mModel, &FolderModel::revealed, this, &FolderPicker::select);
    // Must come before reveal: when the start is the home folder, revealed fires inside that call
    // and the selection enables OK, which disabling it later would undo. The connection to select
    // has to exist by then for the same reason.
    mOk->setEnabled(false);
    resize(440, 480);
    mModel->reveal(start);
}

QString FolderPicker::chosenFolder() const
{
    return mModel->pathOf(mTree->currentIndex());
}

void FolderPicker::select(const QModelIndex &index)
{
    // Opens the folders above the index but not the folder itself, so selecting it starts no
    // listing of its contents.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        mTree->expand(up);
    mTree->setCurrentIndex(index);
    mTree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void FolderPicker::makeFolderClicked()
{
    // Listings may add rows while the name box is open, leaving this index with an old row number;
    // makeFolder uses only its node pointer, which stays the same. With nothing selected,
    // makeFolder throws and the box below says so.
    const QModelIndex where = mTree->currentIndex();
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, QStringLiteral("Создать папку"), QStringLiteral("Имя новой папки:"),
                              QLineEdit::Normal, QStringLiteral("Новая папка"), &ok);
    if (!ok)
        return;
    try {
        // Selected as soon as it is listed.
        mModel->reveal(mModel->makeFolder(where, name.trimmed()));
    } catch (const Error &e) {
        QMessageBox::warning(this, QStringLiteral("Warning"), e.message());
    }
}

} // namespace vindrel

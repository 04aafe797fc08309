#pragma once

#include <QStringList>

namespace vindrel {

// The orders the window lists photos in. Names compare as a person reads
// them: letter case aside, a run of digits by its value (IMG_2 before
// IMG_10), letters in the order of the user's language (Russian, the
// window's, where the system gives none). Safe on any thread.

// The paths of a folder tree in the order of its folders: each folder's
// entries by name, a subfolder's photos where the subfolder's name stands.
QStringList sortedAsTree(const QStringList &paths);

// The paths by file name, and those of one name by folder.
QStringList sortedByName(const QStringList &paths);

} // namespace vindrel

/*
 * Passes warnings from the libvips sink through a filter into a list that take() empties; one
 * mutex guards that list and the set of texts seen.
 */
#include "cli/batchwarnings.h"

#include "pictures/vipsinit.h"

namespace vindrel::cli {

VipsWarnings::VipsWarnings()
{
    setVipsWarningSink([this](const QString &text) { add(text); });
}

VipsWarnings::~VipsWarnings()
{
    // The sink captured this object's address, so it is cleared before the members go.
    setVipsWarningSink(nullptr);
}

QStringList VipsWarnings::take()
{
    const std::lock_guard lock(mMutex);
    return std::exchange(mKept, {});
}

bool VipsWarnings::worthShowing(const QString &text)
{
    static const char *const noise[] = {"ignoring nclx profile", "error in tile", "known incorrect sRGB profile"};
    for (const char *words : noise) {
        if (text.contains(QLatin1String(words), Qt::CaseInsensitive))
            return false;
    }
    return !text.trimmed().isEmpty();
}

void VipsWarnings::add(const QString &text)
{
    if (!worthShowing(text))
        return;
    const std::lock_guard lock(mMutex);
    // take() leaves mSeen filled, so a text already taken is not kept again when it recurs.
    if (!mSeen.contains(text)) {
        mSeen.insert(text);
        mKept << text.trimmed();
    }
}

} // namespace vindrel::cli

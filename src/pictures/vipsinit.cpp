#include "pictures/vipsinit.h"

#include "base/error.h"
#include "pictures/photoformat.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vips/vips.h>
// After vips.h, which it needs.
#include <vips/vector.h>

namespace vindrel {

namespace {

std::mutex warningMutex;
std::shared_ptr<const VipsWarningSink> warningSink;

// The threads libvips is to give each pipeline (0: its own default), kept
// until it starts if it has not yet; and that default, once it has.
std::mutex threadsMutex;
int pipelineThreads = 0;
int defaultThreads = 0;
bool vipsRunning = false;

// Sets libvips' pipeline threads if it runs; threadsMutex is held.
void applyThreads()
{
    if (vipsRunning)
        vips_concurrency_set(pipelineThreads > 0 ? pipelineThreads : defaultThreads);
}

// What libvips warns about that the program sees to itself: a HEIF
// file's nclx box, which libvips leaves unread and the program converts
// from (see heifNclxProfile).
bool handledHere(const gchar *message)
{
    return message && std::strstr(message, "ignoring nclx profile");
}

void routeWarning(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
    if (handledHere(message))
        return;
    std::shared_ptr<const VipsWarningSink> sink;
    {
        const std::lock_guard lock(warningMutex);
        sink = warningSink;
    }
    if (sink)
        (*sink)(QString::fromUtf8(message));
    else
        g_log_default_handler(domain, level, message, nullptr);
}

bool startVips()
{
    if (VIPS_INIT("vindrel") != 0)
        return false;
    // Only the decoders of the formats we accept may run on outside files:
    // block every loader, then allow back the ones we call by name.
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const PhotoFormatInfo &format : photoFormats())
        if (format.vipsLoaderClass)
            vips_operation_block_set(format.vipsLoaderClass, FALSE);
    // One photo at a time per caller: keep the operation cache small.
    vips_cache_set_max(0);
    // No run-time compiled vector code. liborc before 0.4.34 frees compiled
    // code without taking its own lock, so two pipelines torn down on two
    // threads at once corrupt the heap (a crash after thousands of photos).
    // The reduce after the JPEG decoder's own shrink then runs in plain C,
    // which makes a 24 MP photo fitted to 1920 px about a fifth slower; a
    // liborc that locks its frees would let it back on.
    vips_vector_set_enabled(FALSE);
    // Warnings go where the program says (see setVipsWarningSink).
    g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), routeWarning, nullptr);
    const std::lock_guard lock(threadsMutex);
    defaultThreads = vips_concurrency_get();
    vipsRunning = true;
    applyThreads();
    return true;
}

} // namespace

void ensureVips()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = startVips(); });
    if (!started)
        throw Error(QStringLiteral("Не удалось запустить libvips: %1").arg(takeVipsError()));
}

bool vipsStarted()
{
    const std::lock_guard lock(threadsMutex);
    return vipsRunning;
}

// Set now if libvips runs already; otherwise it starts with the number.
ScopedVipsThreads::ScopedVipsThreads(int threads)
{
    const std::lock_guard lock(threadsMutex);
    mPrevious = pipelineThreads;
    pipelineThreads = threads;
    applyThreads();
}

ScopedVipsThreads::~ScopedVipsThreads()
{
    const std::lock_guard lock(threadsMutex);
    pipelineThreads = mPrevious;
    applyThreads();
}

void setVipsWarningSink(VipsWarningSink sink)
{
    auto shared = sink ? std::make_shared<const VipsWarningSink>(std::move(sink)) : nullptr;
    const std::lock_guard lock(warningMutex);
    warningSink = std::move(shared);
}

QString takeVipsError()
{
    const QString text = QString::fromUtf8(vips_error_buffer()).trimmed();
    vips_error_clear();
    return text;
}

} // namespace vindrel

#pragma once

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vindrel {

// Lets a worker thread run a step on the window's thread (that of owner, the
// window's work queue) and wait until it has run, while the window itself
// never waits for a worker. Once closed (the owner is going away) calls
// return false at once and steps not yet started are dropped, so a worker
// can always finish.
class WindowBridge {
public:
    explicit WindowBridge(QObject *owner) : mOwner(owner) { }
    WindowBridge(const WindowBridge &) = delete;
    WindowBridge &operator=(const WindowBridge &) = delete;

    // From a worker: runs step on the owner's thread and returns true once
    // it has run; false when the bridge was closed before it started.
    bool call(std::function<void()> step)
    {
        auto call = std::make_shared<Call>();
        {
            std::lock_guard lock(mState->mutex);
            if (mState->closed)
                return false;
        }
        QMetaObject::invokeMethod(
            mOwner,
            [state = mState, call, step = std::move(step)] {
                {
                    std::lock_guard lock(state->mutex);
                    if (state->closed)
                        return;
                    call->started = true;
                }
                step();
                std::lock_guard lock(state->mutex);
                call->done = true;
                state->changed.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(mState->mutex);
        // A step that has started may refer to the caller's locals: wait for its end.
        mState->changed.wait(lock, [&] { return call->done || (mState->closed && !call->started); });
        return call->done;
    }

    // From the owner's thread: refuses every later call and releases the
    // workers waiting for a step that has not started.
    void close()
    {
        std::lock_guard lock(mState->mutex);
        mState->closed = true;
        mState->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
    };
    struct Call {
        bool started = false;
        bool done = false;
    };

    QObject *mOwner;
    std::shared_ptr<State> mState = std::make_shared<State>();
};

} // namespace vindrel

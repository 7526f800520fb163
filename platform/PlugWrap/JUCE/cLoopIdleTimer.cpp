/*
 * Arms a periodic timerfd and hands it to JUCE's Linux event loop, which calls tick when the
 * descriptor becomes readable. If any step of the setup fails, fFd stays or returns to -1 and the
 * destructor has nothing to undo.
 */
#include "platform/PlugWrap/JUCE/cLoopIdleTimer.h"

#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include <juce_events/juce_events.h>
#include <sys/timerfd.h>
#include <unistd.h>

cLoopIdleTimer::cLoopIdleTimer(double intervalMs, void (*tick)())
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) {
        QIM::trace(QIM::ERROR, "idle timer: no message loop");
        return;
    }
    fFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fFd < 0) {
        QIM::trace(QIM::ERROR, "idle timer: timerfd_create error %d", errno);
        return;
    }
    // Whole microseconds: 1000 / 60 ms becomes 16667 us.
    const long long us = std::max(1LL, std::llround(intervalMs * 1000.0));
    itimerspec spec{};
    spec.it_interval.tv_sec = static_cast<time_t>(us / 1000000);
    spec.it_interval.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    // A zero it_value would leave the timer disarmed, so the first expiry is one full interval
    // away.
    spec.it_value = spec.it_interval;
    if (timerfd_settime(fFd, 0, &spec, nullptr) != 0) {
        QIM::trace(QIM::ERROR, "idle timer: timerfd_settime error %d", errno);
        close(fFd);
        fFd = -1;
        return;
    }
    // The callback may outlive this object inside a running dispatch, so it holds nothing of it.
    juce::LinuxEventLoop::registerFdCallback(fFd, [tick](int fd) {
        uint64_t expirations = 0;
        // The read clears the expiry count, so several periods missed by a busy loop give one
        // tick.
        if (read(fd, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations))
            tick();
    });
}

cLoopIdleTimer::~cLoopIdleTimer()
{
    if (fFd < 0)
        return;
    // Unregistered before the close, so the loop never watches a closed descriptor number.
    juce::LinuxEventLoop::unregisterFdCallback(fFd);
    close(fFd);
}

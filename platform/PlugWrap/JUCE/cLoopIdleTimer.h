#pragma once
// The idle tick's timer on JUCE's Linux message loop: a timerfd with the exact period (16.67 ms stays 16.67 ms,
// where juce::Timer would round to whole milliseconds), watched by the loop's descriptor callbacks, so the tick
// runs on the message thread. The message manager must exist before the timer is made.

#include "platform/PlugWrap/JUCE/cIdleHandler.h"

class cLoopIdleTimer : public iIdleTimer
{
public:
    cLoopIdleTimer(double intervalMs, void (*tick)());
    ~cLoopIdleTimer() override;
    cLoopIdleTimer(const cLoopIdleTimer&) = delete;
    cLoopIdleTimer& operator=(const cLoopIdleTimer&) = delete;

    // The timerfd, -1 when it could not be made.
    int fd() const noexcept { return fFd; }

private:
    int fFd = -1;
};

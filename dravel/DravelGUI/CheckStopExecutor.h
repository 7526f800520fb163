#pragma once
// The stop check of procs run as thread-pool jobs.

#include "platform/common/model/iCheckStop.h"

#include <exception>

// Throws xStopExecutor when the calling pool thread's job, or the calling thread, has been asked to exit; on a
// thread without either it always returns.
class cCheckStopExecutor : public Model::iCheckStop
{
public:
    class xStopExecutor : public std::exception
    {
    public:
        const char* what() const noexcept override { return "Stopped"; }
    };

    void checkAndStop() override;
};

#include "tests/support/TraceCapture.h"

#include "platform/common/LogUtils.h"

namespace DravelTest {

cTraceCapture::cTraceCapture(bool infoTracing) : fWasInfo(gLogUtilsTraceInfo)
{
    QIM::infoTracing(infoTracing);
    QIM::setTraceHook(&cTraceCapture::collect, this);
}

cTraceCapture::~cTraceCapture()
{
    QIM::setTraceHook(nullptr, nullptr);
    QIM::infoTracing(fWasInfo);
}

void cTraceCapture::collect(const char* line, void* self)
{
    auto* capture = static_cast<cTraceCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->fMutex);
    capture->fLines.emplace_back(line);
}

std::vector<std::string> cTraceCapture::lines() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fLines;
}

bool cTraceCapture::contains(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(fMutex);
    for (const std::string& line : fLines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

void cTraceCapture::clear()
{
    std::lock_guard<std::mutex> lock(fMutex);
    fLines.clear();
}

} // namespace DravelTest

/*
 * Appends each received message unchanged to the command line queue, tracing it first when
 * information tracing is on.
 */
#include "dravel/DravelInstance/cDravelBroadcastCallback.h"

#include "dravel/DravelInstance/CommandLines.h"
#include "platform/common/LogUtils.h"

cDravelBroadcastCallback::cDravelBroadcastCallback()
{
    juce::MessageManager::getInstance()->registerBroadcastListener(this);
}

cDravelBroadcastCallback::~cDravelBroadcastCallback()
{
    // At shutdown the message manager may already be gone; asking without creating avoids bringing
    // up a new one.
    if (auto* manager = juce::MessageManager::getInstanceWithoutCreating())
        manager->deregisterBroadcastListener(this);
}

void cDravelBroadcastCallback::actionListenerCallback(const juce::String& message)
{
    const std::string line = message.toStdString();
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "cDravelBroadcastCallback: %s", line.c_str());
    gCommandLines.push_back(line);
}

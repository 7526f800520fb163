/*
 * Appends a callback's name to a shared model string and later restores the earlier text, so
 * nested contexts must pop in reverse order.
 */
#include "dravel/DravelGUI/CallbackContext.h"

#include <utility>

cCallbackContext::cCallbackContext(const char* name, Model::pStore store, int contextId)
    : fStore(std::move(store)), fContextId(contextId)
{
    fStore->getString(fContextId, fBefore);
    fAfter = fBefore + ":" + name;
    fScope.emplace(gLogUtilsTraceVerbose, QIM::DEBUG);
    (*fScope)("%s", fAfter.c_str());
    fStore->setData(fContextId, fAfter.c_str(), -1);
}

cCallbackContext::~cCallbackContext()
{
    pop();
}

void cCallbackContext::pop()
{
    // Without this, the destructor after an explicit pop would overwrite names pushed since.
    if (fPopped)
        return;
    fPopped = true;
    fStore->setData(fContextId, fBefore.c_str(), -1);
    fScope.reset();
}

cCallbackContext pushCallbackContext(const char* name, const Model::pStore& store, int contextId)
{
    // Built directly in the caller's object, as the type cannot be copied.
    return cCallbackContext(name, store, contextId);
}

void popCallbackContext(cCallbackContext& context)
{
    context.pop();
}

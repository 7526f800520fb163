/*
 * Ties native variables to single model objects. The float wrap registers as a listener when given
 * a handle and serves its cached value until a notification lowers fValid; the string wrap has no
 * listener and asks the store on each read.
 */
#include "platform/common/model/cFloatWrap.h"

#include <cassert>

namespace Model {

cFloatWrap::~cFloatWrap()
{
    unbind();
}

void cFloatWrap::unbind()
{
    // Without a handle init registered no listener, so there is none to remove.
    if (fHandle && fId != -1)
        fStore->removeListener(fHandle, fId, -1, this);
    fHandle.reset();
    fValid.store(false);
    fStore.reset();
    fId = -1;
}

void cFloatWrap::init(const std::shared_ptr<iStore>& store, int id, const std::shared_ptr<iObserverHandle>& handle)
{
    unbind();
    fStore = store;
    fId = id;
    fHandle = handle;
    if (fHandle) {
        fStore->addListener(fHandle, fId, -1, this, false);
        fValid.store(false);
    }
}

cFloatWrap& cFloatWrap::operator=(float value)
{
    assert(fStore != nullptr && fId >= 0 && "float wrap used with an unbound id");
    fStore->setFloat(fId, value);
    fValue = value;
    return *this;
}

float cFloatWrap::readStore() const
{
    assert(fStore != nullptr && fId >= 0 && "float wrap used with an unbound id");
    // fValid stays low here, so the inline conversion comes back to this method on every read.
    if (!fHandle)
        return fStore->getFloat(fId);
    // Raised before the read, as for cFloatParam.
    fValid.store(true);
    fValue = fStore->getFloat(fId);
    return fValue;
}

void cFloatWrap::objectChanged(int, int)
{
    // The id needs no check, as the wrap listens to one object at a time.
    fValid.store(false);
}

void cStringWrap::init(const std::shared_ptr<iStore>& store, const char* name)
{
    fStore = store;
    fId = store->nameToId(name);
}

void cStringWrap::init(const std::shared_ptr<iStore>& store, int id)
{
    fStore = store;
    fId = id;
}

cStringWrap& cStringWrap::operator=(const char* text)
{
    fStore->setData(fId, text, -1);
    return *this;
}

cStringWrap::operator const std::string&() const
{
    return fStore->getString(fId, fText);
}

const char* cStringWrap::c_str() const
{
    // The text may be replaced by the next read of this wrap, so copy it if it must last longer.
    return fStore->getString(fId, fText).c_str();
}

} // namespace Model

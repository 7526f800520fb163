#pragma once
// Decoded or calculated resources (bitmaps, fonts, samples) shared by every instance and window through the
// globals' user-resource cache.

#include <memory>

// A decoded resource; its classes belong to the layers that decode them.
class iUserResourceBase
{
public:
    virtual ~iUserResourceBase() = default;
};

// One entry of the cache: holds the resource of its key while loaded.
class iSharedUserResource
{
public:
    // Loads the resource when it is not (again when reload), counts the use and returns it.
    virtual std::shared_ptr<iUserResourceBase> acquire(bool reload) = 0;
    // Drops the resource and takes its size off the cache's usage; holders keep theirs.
    virtual void release() = 0;
    virtual const char* getKey() = 0;
    virtual ~iSharedUserResource() = default;
};

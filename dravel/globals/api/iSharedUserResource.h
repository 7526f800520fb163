#pragma once
// Decoded or calculated resources (bitmaps, fonts, samples) shared by every instance and window through the
// globals' user-resource cache, and the parts of a cache key that say how to make one.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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

// How a key's last group makes its resource. Keys not shaped as makeUserResourceKey and makeUserCalculationKey
// shape them, letters beyond the tables and domains over 63 bytes are refused with std::runtime_error.
struct sUserResourceKey
{
    bool calculation = false;
    int index = 0; // into g_UserCalculationFuncs or g_UserResourceFuncs
    std::string spec;
    std::string domain; // resource keys only
    std::string path;   // resource keys only
};
sUserResourceKey parseUserResourceKey(const std::string& key, size_t resourceFuncs, size_t calculationFuncs);

// The source entry of a calculation key (empty when its last group begins the key) and the words of its spec.
void dravelGlobalsHelper_specToSingleSourceCalc(const std::string& key, std::shared_ptr<iSharedUserResource>& source,
                                                std::vector<std::string>& words);

#pragma once
// What the window's caches of machine-learning runners share: model files read whole from a resource domain, and a
// runner made only for a key the cache does not hold yet (a runner whose construction throws is not entered).

#include <map>
#include <memory>
#include <string>
#include <vector>

// The bytes of a model file (flat name) of the domain; the resource layer's error when it cannot be read.
std::shared_ptr<const std::vector<char>> readModelResource(const std::string& domain, const std::string& path);

template <class tKey, class tRunner, class tMake>
tRunner& cachedRunner(std::map<tKey, std::unique_ptr<tRunner>>& cache, const tKey& key, tMake&& make)
{
    const auto found = cache.find(key);
    if (found != cache.end())
        return *found->second;
    std::unique_ptr<tRunner> runner = make();
    return *cache.emplace(key, std::move(runner)).first->second;
}

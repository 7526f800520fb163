#pragma once
// Sample files in an in-memory catalog for the sample suppliers' tests, fuzz target and benchmark: a qvac file of
// encoded tones with what a decoder must give for it, optionally with its ".pre" companion, and the spec the scan
// would hand LoadSample. Header-only.

#include "platform/audio/KDShared/cQVACSample.h"
#include "platform/audio/SampleManager/LoadSample.h"
#include "tests/support/catalog/MemoryCatalog.h"
#include "tests/support/qvac/QvacWriter.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace DravelTest {

struct cQvacSupplierFile
{
    std::vector<uint8_t> fBytes;
    int fFrames = 0;
    // The decoder's output for every frame of the clusters (frames past fFrames included).
    std::vector<float> fLeft;
    std::vector<float> fRight;
};

// A stereo file of clusterCount encoded clusters (codes 3 and 2), frames frames long (all clusters when 0).
inline cQvacSupplierFile qvacSupplierFile(int clusterCount, int frames = 0)
{
    cQvacSupplierFile made;
    cQvacFile file;
    // The variant with the table first and the data size in the header, so that a ".pre" of the leading bytes
    // holds everything but cluster bytes.
    file.fVariant = 2;
    std::vector<float> mid(2048), side(2048);
    for (int c = 0; c < clusterCount; ++c) {
        for (int k = 0; k < 2048; ++k) {
            mid[size_t(k)] = 0.5f * std::sin(0.013f * float(k + 2048 * c)) * (1.0f + 0.1f * float(c % 3));
            side[size_t(k)] = 0.1f * std::cos(0.021f * float(k + 2048 * c));
        }
        cQvacCluster cluster = encodeQvacCluster(3, 2, mid.data(), side.data());
        made.fLeft.insert(made.fLeft.end(), cluster.fLeft.begin(), cluster.fLeft.end());
        made.fRight.insert(made.fRight.end(), cluster.fRight.begin(), cluster.fRight.end());
        file.fClusters.push_back(std::move(cluster));
    }
    made.fFrames = frames > 0 ? frames : clusterCount * kQVACFramesPerCluster;
    made.fBytes = writeQvac(file.withFrames(made.fFrames));
    return made;
}

// A catalog of name + ".qvac" (entry 0, at physical offset 4096) and, when preloadBytes > 0, name + ".pre" with
// that many leading bytes (entry 1), and the spec of the sample with file key 100 and preload key 200.
struct cQvacCatalog
{
    std::shared_ptr<cMemoryCatalog> fCatalog;
    cAESampleSpec fSpec;
};

inline cQvacCatalog qvacCatalog(const std::string& name, const std::vector<uint8_t>& bytes, size_t preloadBytes = 0)
{
    std::vector<cMemoryCatalog::cEntry> entries(1);
    entries[0].name = name + ".qvac";
    entries[0].bytes = bytes;
    entries[0].physicalOffset = 4096;
    if (preloadBytes > 0) {
        entries.emplace_back();
        entries[1].name = name + ".pre";
        entries[1].bytes = qvacPrefix(bytes, preloadBytes);
    }
    cQvacCatalog made;
    made.fCatalog = std::make_shared<cMemoryCatalog>(std::move(entries));
    made.fSpec.fName = name;
    made.fSpec.fFile = cZVResourceFileSpec(made.fCatalog, 0);
    if (preloadBytes > 0)
        made.fSpec.fPreloadFile = cZVResourceFileSpec(made.fCatalog, 1);
    made.fSpec.fFileKey = 100;
    made.fSpec.fPreloadKey = 200;
    return made;
}

} // namespace DravelTest

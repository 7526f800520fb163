#pragma once
// The slice clustering and classifier runners of one window, by model path (whatever domain a path was first loaded
// from), kept until the window goes. The window's proc state holds them behind its sound-analysis mutex.

#include <map>
#include <memory>
#include <string>

namespace QIM {
class cSmartClassifier;
class cSmartClustering;
} // namespace QIM

class cSoundAnalysisCaches
{
public:
    cSoundAnalysisCaches();
    ~cSoundAnalysisCaches();
    cSoundAnalysisCaches(const cSoundAnalysisCaches&) = delete;
    cSoundAnalysisCaches& operator=(const cSoundAnalysisCaches&) = delete;

    // The runner of the model path; made from the domain's file when the path is new.
    QIM::cSmartClustering& clustering(const std::string& domain, const std::string& path);
    // In signature mode.
    QIM::cSmartClassifier& classifier(const std::string& domain, const std::string& path);

    size_t clusteringCount() const { return fClusteringCache.size(); }
    size_t classifierCount() const { return fClassifierCache.size(); }

private:
    std::map<std::string, std::unique_ptr<QIM::cSmartClassifier>> fClassifierCache;
    std::map<std::string, std::unique_ptr<QIM::cSmartClustering>> fClusteringCache;
};

#pragma once
// The kit-piece scan's parts: the file-name rules of kit-piece and stack files, the scanners that collect kit
// pieces and build their multisamples, the fill of the notes between sampled notes, and the tuning tables.

#include "dravel/globals/api/iAESampleManager.h"
#include "dravel/resources/scan/iScanForResources.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using tKitPieceInfo = std::map<int, std::map<int, std::shared_ptr<iMultiSample>>>;
using tStrokeTypeIds = std::map<std::string, int>;

// The kit-piece id of a file name (6 digits at 0, or at 12 after a prefix marked by "--" at 2) and, when code
// is given, the 3-character stroke-type code after the id and one separator. False for a name too short for
// them or whose id is not a decimal number.
bool kitPieceNameParts(const std::string& name, int& id, std::string* code);
// False (after the ERROR line "Invalid id in stack file name: " with the name) where kitPieceNameParts is.
bool kitPieceNamePartsOrSkip(const std::string& name, int& id, std::string* code);

// The (target, source) notes of the fill over a kit piece's sampled notes, in ascending target order.
std::vector<std::pair<int, int>> rangeFillPlan(const std::set<int>& sampledNotes);

// Enters "000" to "126" as the ids 0 to 126 unless "000" is there already.
void enterNumberedStrokeTypes(tStrokeTypeIds& ids);
// The id of a name, entering a new one with the next free id.
int strokeTypeIdEntering(tStrokeTypeIds& ids, const std::string& name);

// Applies a "%d_mods.txt" table (header row, then note and cents): each listed note's multisample, when
// multisampleOf finds one, gets its pitch factor multiplied by 2^(cents/1200). Numbers are read as in the "C"
// locale whatever the process's locale.
void applyTuningTable(const std::string& text,
                      const std::function<std::shared_ptr<iMultiSample>(int note)>& multisampleOf);

class cKPInfoScanner : public iScanForResourcesAction
{
public:
    explicit cKPInfoScanner(std::set<int>& kitPieceTables) : fKitPieceTables(kitPieceTables) {}
    void forEach(const std::string& folderPath, const std::string& name, const cZVResourceFileSpec& entry) override;

private:
    std::set<int>& fKitPieceTables;
};

class cAEStackScanner : public iScanForResourcesAction
{
public:
    cAEStackScanner(tKitPieceInfo& kitPieceInfo, tStrokeTypeIds& strokeTypeIds,
                    std::shared_ptr<iAESampleManager>& sampleManager, tKitPieceSamples& kitPieceSamples,
                    std::set<int>& kitPieceTables)
        : fKitPieceInfo(kitPieceInfo), fStrokeTypeIds(strokeTypeIds), fSampleManager(sampleManager),
          fKitPieceSamples(kitPieceSamples), fKitPieceTables(kitPieceTables)
    {}
    void forEach(const std::string& folderPath, const std::string& name, const cZVResourceFileSpec& entry) override;
    // The range fill over every kit piece's sampled notes; then the working maps are dropped.
    void finish();

private:
    struct cStackRecord
    {
        std::string fileName;
        std::string code;
        std::string text;
    };
    void insertMultiSample(const cStackRecord& record, int kitPiece, int noteOffset);

    tKitPieceInfo& fKitPieceInfo;
    tStrokeTypeIds& fStrokeTypeIds;
    std::shared_ptr<iAESampleManager>& fSampleManager;
    tKitPieceSamples& fKitPieceSamples;
    std::set<int>& fKitPieceTables;
    std::map<int, std::set<int>> fSampledNotes;
    std::map<int, std::map<int, cStackRecord>> fStackRecords;
};

#pragma once
// cDBQueryBeats: the beat browser's query. It filters records by search words, library, category, time signature,
// kind, a tempo window and drum-pattern types, and ranks them by a weighted closeness score. The GUI fills every
// field before doQuery; the query never changes them.

#include "dravel/DravelMIDI/cDBTableBeats.h"

#include <cstdint>
#include <string>
#include <vector>

class cDBQueryBeats : public iDBQuery
{
public:
    // Higher is better; not a number when the weights or the record's values make it so.
    float getFuzzyVal(const cDBRowBeats& row) const;
    bool filter(const cDBRowBeats& row) const override;
    // By score (a score that is not a number below every number, so that the order stays total), then by
    // Group, Variant and id.
    bool compareForSort(const cDBRowBeats& a, const cDBRowBeats& b) const override;

    // Negative when score a is listed first, positive when b is, 0 when the scores tie (both not numbers too).
    static int compareScores(float a, float b);
    // compareForSort after the scores tied: Group, Variant, then table order, tracing identical beats.
    bool compareTies(const cDBRowBeats& a, const cDBRowBeats& b) const;

    float fWeightTempo = 0.0f;
    float fWeightStraight = 0.0f;
    float fWeightSwing = 0.0f;
    float fWeightIntensity = 0.0f;
    float fWeightComplexity = 0.0f;
    float fWeightHH = 0.0f;
    float fWeightSN = 0.0f;
    float fWeightKK = 0.0f;
    float fManyResults = 0.0f;   // carried for the scripts
    float fTooFewResults = 0.0f; // carried for the scripts
    float fHostTempo = 0.0f;
    float fNearTempoRange = 0.0f;
    float fTempoMax = 0.0f; // exclusive bounds of the tempo window
    float fTempoMin = 0.0f;
    float fMaxFromSameGroup = 0.0f; // carried for the scripts
    std::string fLibrary;
    std::string fCategory;
    std::string fTimeSign;
    bool fWantBeats = false;
    bool fWantFills = false;
    bool fGridEnable = false;
    bool fHHOn = true;
    int32_t fHHType = 3; // 3 is any
    uint32_t fHHGrid = 0;
    uint32_t fHHDisabled = 0; // 0 enabled, 2 switched off
    bool fSNOn = true;
    int32_t fSNType = 2; // 2 is any
    uint32_t fSNGrid = 0;
    uint32_t fSNDisabled = 0;
    bool fKKOn = true;
    uint32_t fKKGrid = 0;
    uint32_t fKKDisabled = 0;
    bool fComplexityEnable = false;
    float fComplexityAmount = 0.0f;
    bool fIntensityEnable = false;
    float fIntensityAmount = 0.0f;
    int32_t fSwingMode = 0; // 0 any, 1 straight, 2 swing
    bool fNearTempo = false;
    std::vector<std::string> fWords; // lower case
};

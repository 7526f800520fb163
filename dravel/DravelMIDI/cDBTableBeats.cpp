/*
 * Stores beats in fRows and keeps two things in step with them: fGroupMap, for finding the
 * variants of a beat, and the result of the last query. doQuery filters the rows, ranks the ids
 * that pass and then rewrites the per-id flags. getMainVariant and the flagged form of getVariants
 * read those flags, so their answers depend on the last query. addBeat extends the group map as it
 * goes, but rows removed from fRows need rebuildGroupMap before variants are asked for, because
 * the map's ids index fRows unchecked.
 */
#include "dravel/DravelMIDI/cDBTableBeats.h"

#include "dravel/DravelMIDI/cDBQueryBeats.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <stdexcept>

const cDBRowBeats& cDBTableBeats::getBeat(int id) const
{
    if (id < 0 || size_t(id) >= fRows.size())
        QIM_THROW(std::out_of_range("cDBTableBeats::getBeat: no beat " + std::to_string(id)));
    return fRows[size_t(id)];
}

int cDBTableBeats::addBeat(const cDBRowBeats& row)
{
    fRows.push_back(row);
    const int id = int(fRows.size()) - 1;
    if (fUseGroupMap)
        fGroupMap[row.Group].push_back(id);
    return id;
}

void cDBTableBeats::rebuildGroupMap()
{
    if (!fUseGroupMap)
        return;
    fGroupMap.clear();
    for (size_t id = 0; id < fRows.size(); ++id)
        fGroupMap[fRows[id].Group].push_back(int32_t(id));
}

void cDBTableBeats::getVariants(std::vector<int>& out, int id) const
{
    if (id < 0 || size_t(id) >= fRows.size())
        return;
    const cDBRowBeats& row = fRows[size_t(id)];
    const auto group = fGroupMap.find(row.Group);
    if (group == fGroupMap.end())
        return;
    for (int32_t variant : group->second)
        if (fRows[size_t(variant)].ProductId == row.ProductId)
            out.push_back(variant);
}

void cDBTableBeats::getVariants(int id, std::vector<std::pair<int, bool>>& out) const
{
    std::vector<int> variants;
    getVariants(variants, id);
    for (int variant : variants)
        out.emplace_back(variant, inQueryResult(variant));
}

// Prefers the flagged main variant if the last query listed it, then the listed variant with the
// lowest Variant, and when none is listed the lowest Variant of all.
int cDBTableBeats::getMainVariant(int id)
{
    if (id < 0 || size_t(id) >= fRows.size())
        return -1;
    std::vector<int> variants;
    getVariants(variants, id);
    if (variants.empty())
        return id;
    const auto flagged =
        std::find_if(variants.begin(), variants.end(), [&](int v) { return fRows[size_t(v)].IsMainVariant; });
    if (flagged != variants.end() && inQueryResult(*flagged))
        return *flagged;
    // The stable sort keeps ascending ids among equal Variants. The comparison is textual, so "10"
    // comes before "2".
    std::stable_sort(variants.begin(), variants.end(),
                     [&](int a, int b) { return fRows[size_t(a)].Variant < fRows[size_t(b)].Variant; });
    const auto listed = std::find_if(variants.begin(), variants.end(), [&](int v) { return inQueryResult(v); });
    return listed != variants.end() ? *listed : variants.front();
}

void cDBTableBeats::doQuery(iDBQuery& query)
{
    fQueryResult.clear();
    fInQueryResult.resize(fRows.size());
    for (size_t id = 0; id < fRows.size(); ++id)
        if (query.filter(fRows[id]))
            fQueryResult.push_back(int32_t(id));

    // The beats query's score is computed once per record instead of once per comparison: the same order, since
    // compareForSort is the score order followed by compareTies.
    if (const auto* beats = dynamic_cast<const cDBQueryBeats*>(&query)) {
        struct cScoredId
        {
            float score;
            int32_t id;
        };
        std::vector<cScoredId> scored;
        scored.reserve(fQueryResult.size());
        for (int32_t id : fQueryResult)
            scored.push_back({beats->getFuzzyVal(fRows[size_t(id)]), id});
        std::sort(scored.begin(), scored.end(), [&](const cScoredId& a, const cScoredId& b) {
            // compareTies gets references to the rows in fRows, not copies, because table order is
            // its last criterion. The id check answers false for an element compared with itself,
            // as std::sort requires.
            if (const int order = cDBQueryBeats::compareScores(a.score, b.score))
                return order < 0;
            return a.id != b.id && beats->compareTies(fRows[size_t(a.id)], fRows[size_t(b.id)]);
        });
        for (size_t i = 0; i < scored.size(); ++i)
            fQueryResult[i] = scored[i].id;
    } else {
        std::sort(fQueryResult.begin(), fQueryResult.end(),
                  [&](int32_t a, int32_t b) { return query.compareForSort(fRows[size_t(a)], fRows[size_t(b)]); });
    }

    std::fill(fInQueryResult.begin(), fInQueryResult.end(), 0);
    for (int32_t id : fQueryResult)
        fInQueryResult[size_t(id)] = 1;
}

bool cDBTableBeats::inQueryResult(int id) const
{
    // A negative id turns into a huge size_t and fails the bounds test, so it reads as not listed.
    return size_t(id) < fInQueryResult.size() && fInQueryResult[size_t(id)] != 0;
}

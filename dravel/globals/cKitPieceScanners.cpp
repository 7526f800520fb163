/*
 * Turns a scan of kit-piece and stack files into multisamples by kit piece and stroke type.
 * cKPInfoScanner collects the ids of known kit pieces; cAEStackScanner ignores stacks whose id is
 * not in its set, so that set must be filled before the stack scan. Stacks with a named code
 * become multisamples at once, while those with a numeric code wait until finish, which also
 * spreads them over the notes between. Tuning tables are applied to multisamples that already
 * exist.
 */
#include "dravel/globals/cKitPieceScanners.h"

#include "dravel/resources/catalog/iZVResourceCatalog.h"
#include "platform/common/LogUtils.h"
#include "platform/common/cCsvTable.h"
#include "platform/common/model/CLocaleNumbers.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr size_t kIdLength = 6;
constexpr size_t kCodeLength = 3;
constexpr size_t kPrefixLength = 12;
constexpr int kLowestFilledNote = 12;
constexpr int kHighestFilledNote = 120;
constexpr int kFillSpanAboveHighest = 45;

// The caller must make sure that from + count lies within the text; the length is not tested here.
bool allDigits(const std::string& text, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// atoi's reading (blanks, a sign, digits), independent of the locale; saturates instead of overflowing.
int readInteger(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long long value = 0;
    // Capped at one above INT_MAX: the product cannot overflow a long long, and "-2147483648"
    // still comes out exactly.
    for (; *text >= '0' && *text <= '9'; ++text)
        value = std::min<long long>(value * 10 + (*text - '0'), static_cast<long long>(INT_MAX) + 1);
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

bool kitPieceNameParts(const std::string& name, int& id, std::string* code)
{
    const bool prefixed = name.size() >= 4 && name[2] == '-' && name[3] == '-';
    const size_t idAt = prefixed ? kPrefixLength : 0;
    const size_t codeAt = idAt + kIdLength + 1;
    // In "123456-036" the id is at 0 and the code at 7; with a prefix they are at 12 and 19. The
    // separator between them may be any character. On failure id and code are left untouched.
    if (name.size() < idAt + kIdLength || !allDigits(name, idAt, kIdLength))
        return false;
    if (code) {
        if (name.size() < codeAt + kCodeLength)
            return false;
        *code = name.substr(codeAt, kCodeLength);
    }
    // Cannot throw: the text is known to be six digits, which fit an int.
    id = std::stoi(name.substr(idAt, kIdLength));
    return true;
}

bool kitPieceNamePartsOrSkip(const std::string& name, int& id, std::string* code)
{
    if (kitPieceNameParts(name, id, code))
        return true;
    // One bad file must not hide the rest of the content.
    QIM::trace(QIM::ERROR, "Invalid id in stack file name: %s", name.c_str());
    return false;
}

std::vector<std::pair<int, int>> rangeFillPlan(const std::set<int>& sampledNotes)
{
    std::vector<std::pair<int, int>> plan;
    if (sampledNotes.empty())
        return plan;
    const int lowest = *sampledNotes.begin();
    // Notes below the lowest sample, from 12 up, all borrow that sample.
    for (int t = kLowestFilledNote; t < lowest; ++t)
        plan.emplace_back(t, lowest);
    // The lower sample serves about the first third of a gap, the upper one the rest. Between 36
    // and 40, notes 36 and 37 (0.25) use 36, while 38 (0.5) and 39 use 40. The upper note itself
    // is left to the next pair or to the last loop.
    for (auto a = sampledNotes.begin(), b = std::next(a); b != sampledNotes.end(); ++a, ++b)
        for (int t = *a; t < *b; ++t)
            plan.emplace_back(t, static_cast<double>(t - *a) / (*b - *a) < 0.34 ? *a : *b);
    const int highest = *sampledNotes.rbegin();
    // Reaches 45 notes above the highest sample but not past 120: a highest note of 60 fills up to
    // 105, one of 100 up to 120.
    for (int t = highest; t <= highest + kFillSpanAboveHighest && t <= kHighestFilledNote; ++t)
        plan.emplace_back(t, highest);
    return plan;
}

// Meant for an empty map, where each number equals its position and the next new name gets 127.
void enterNumberedStrokeTypes(tStrokeTypeIds& ids)
{
    if (ids.count("000"))
        return;
    for (int n = 0; n <= 126; ++n) {
        char name[8];
        QIM::format(name, sizeof name, "%03d", n);
        ids[name] = n;
    }
}

int strokeTypeIdEntering(tStrokeTypeIds& ids, const std::string& name)
{
    const auto found = ids.find(name);
    if (found != ids.end())
        return found->second;
    // The size is a free id only while the ids run from 0 without gaps, so entries must not be
    // removed from the map.
    const int id = static_cast<int>(ids.size());
    ids.emplace(name, id);
    return id;
}

void applyTuningTable(const std::string& text,
                      const std::function<std::shared_ptr<iMultiSample>(int note)>& multisampleOf)
{
    cCsvTable table;
    const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    // The parser returns how many bytes it used, and the loop below goes on from there. The length
    // is capped because the parser counts in int.
    int at = parseCsvText(table, text.data(), length, ',', '"', '\r', '\n');
    if (table.columnCount() < 2)
        return;
    while (at < length) {
        const int used = parseCsvText(table, text.data() + at, length - at, ',', '"', '\r', '\n');
        // Without progress the loop would never end, so it stops and keeps the rows read so far.
        if (used <= 0)
            break;
        at += used;
    }
    for (int row = 1; row < static_cast<int>(table.rowCount()); ++row) {
        const char* noteText = table.cell(row, 0);
        const char* centsText = table.cell(row, 1);
        if (!*centsText || !*noteText)
            continue;
        const float cents = Model::CLocale::atof(centsText);
        const int note = readInteger(noteText);
        if (cents == 0 || note < 0 || note > 127)
            continue;
        // The factor is multiplied, not set: 1200 cents double it, -1200 halve it, and applying a
        // table twice adds up.
        if (const std::shared_ptr<iMultiSample> sample = multisampleOf(note))
            sample->SetPitchAdjust(sample->GetPitchAdjust() * std::pow(2.0, cents / 1200.0));
    }
}

void cKPInfoScanner::forEach(const std::string&, const std::string& name, const cZVResourceFileSpec&)
{
    int id = 0;
    if (kitPieceNamePartsOrSkip(name, id, nullptr))
        fKitPieceTables.insert(id);
}

void cAEStackScanner::forEach(const std::string&, const std::string& name, const cZVResourceFileSpec& entry)
{
    if (name.empty())
        return;
    int id = 0;
    std::string code;
    if (!kitPieceNamePartsOrSkip(name, id, &code) || !fKitPieceTables.count(id))
        return;
    const std::unique_ptr<iZVResourceInputStream> stream(entry.OpenFile());
    cStackRecord record{name, code, ReadEntireResourceStreamAsString(stream.get())};
    // A numeric code is a note, "036" being 36. It is held back because the fill needs the kit
    // piece's full set of notes; a later file for the same note replaces the earlier record.
    if (allDigits(code, 0, code.size())) {
        const int note = std::stoi(code);
        fSampledNotes[id].insert(note);
        fStackRecords[id][note] = std::move(record);
    } else {
        insertMultiSample(record, id, 0);
    }
}

void cAEStackScanner::insertMultiSample(const cStackRecord& record, int kitPiece, int noteOffset)
{
    const int strokeType = strokeTypeIdEntering(fStrokeTypeIds, record.code);
    auto& byStroke = fKitPieceInfo[kitPiece];
    // The first multisample of a stroke type wins, and later ones are skipped.
    if (byStroke.count(strokeType)) {
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "Skipping already inserted multisample %d", kitPiece);
        return;
    }
    byStroke[strokeType] =
        createMultiSample(record.fileName, record.text, 1, 16.0f, noteOffset, fSampleManager, fKitPieceSamples);
}

void cAEStackScanner::finish()
{
    for (const auto& [kitPiece, notes] : fSampledNotes) {
        for (const auto& [target, source] : rangeFillPlan(notes)) {
            // Copied, because one source record can serve several targets, each with its own code
            // and name.
            cStackRecord record = fStackRecords[kitPiece][source];
            if (target != source) {
                char code[16];
                // Three digits, the same form enterNumberedStrokeTypes uses, so a target finds its
                // numbered stroke type.
                QIM::format(code, sizeof code, "%03d", target);
                record.code = code;
                record.fileName += " Ranged generated";
            }
            // The offset is the distance from the sampled note: target 38 filled from 40 gives -2,
            // and a sampled note itself gives 0.
            insertMultiSample(record, kitPiece, target - source);
        }
    }
    fSampledNotes.clear();
    fStackRecords.clear();
}

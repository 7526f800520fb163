#include "dravel/DravelMIDI/cZVMidiFilterEdrummingandCustomMapping.h"

#include "dravel/DravelMIDI/KitPieceSlots.h"
#include "platform/audio/dsp/SaturatingInt.h"
#include "platform/common/cCsvTable.h"
#include "platform/common/model/ModelHelpers.h"
#include "platform/common/model/ModelStore.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

constexpr int kEdrumHihatParamBase = 200;
constexpr int kEdrumHihatPointBase = 205;
constexpr int kEdrumPositionalBase = 217;
constexpr int kEdrumChokeStyleBase = 232;

// Names of 200 .. 245; the hi-hat curve points between them are formatted.
constexpr const char* kEdrumFixedNames[] = {
    "MAP_CCHihat_ReverseInput",
    "MAP_CCHihat_PedalControllerNumber",
    "MAP_CCHihat_PedalControllerNumber2",
    "MAP_CCHihat_ChickSensitivity",
    "MAP_CCHihat_SplashSensitivity",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "MAP_CCLearnActive",
    "MAP_CCLearnKey",
    "MAP_PosSnare_ReverseInput",
    "MAP_PosSnare_ControllerNumber",
    "MAP_PosSnare_TransitionRangeLo",
    "MAP_PosSnare_TransitionRangeHi",
    "MAP_PosSnare_VelComp",
    "MAP_PosRide1_ReverseInput",
    "MAP_PosRide1_ControllerNumber",
    "MAP_PosRide1_TransitionRangeLo",
    "MAP_PosRide1_TransitionRangeHi",
    "MAP_PosRide1_VelComp",
    "MAP_PosRide2_ReverseInput",
    "MAP_PosRide2_ControllerNumber",
    "MAP_PosRide2_TransitionRangeLo",
    "MAP_PosRide2_TransitionRangeHi",
    "MAP_PosRide2_VelComp",
    "MAP_ChokeStyle_Cym1",
    "MAP_ChokeStyle_Cym2",
    "MAP_ChokeStyle_Cym3",
    "MAP_ChokeStyle_Cym4",
    "MAP_ChokeStyle_Cym5",
    "MAP_ChokeStyle_Cym6",
    "MAP_ChokeStyle_Ride1",
    "MAP_ChokeStyle_Ride2",
    "MAP_Global_Vel_Lo",
    "MAP_Global_Vel_Hi",
    "MAP_Internal_NoProcessing",
    "MAP_Internal_IgnoreAllMidi",
    "MAP_Internal_SampleRate",
    "MAP_Internal_BPM",
};
static_assert(std::size(kEdrumFixedNames) == cZVMidiFilterEdrummingandCustomMapping::kFixedParamCount - 200);

// Script values reach 8-bit fields through a saturating truncation, then keep their low 8 bits.
uint8_t edrumLowByte(float value)
{
    return static_cast<uint8_t>(saturatingInt(value, 0));
}

bool edrumFieldIs(const tCsvField& field, std::string_view text)
{
    return field.size() == text.size() + 1 && std::memcmp(field.data(), text.data(), text.size()) == 0;
}

int edrumColumnOf(const tCsvRow& header, std::string_view text)
{
    for (size_t c = 0; c < header.size(); ++c) {
        if (edrumFieldIs(header[c], text))
            return static_cast<int>(c);
    }
    return -1;
}

// The leading decimal digits of a field (0 when there are none), held at INT_MAX.
int edrumLeadingNumber(const cCsvTable& table, int row, int column)
{
    if (column < 0)
        return 0;
    int value = 0;
    for (const char* p = table.cell(row, column); *p >= '0' && *p <= '9'; ++p)
        value = value > (INT_MAX - (*p - '0')) / 10 ? INT_MAX : value * 10 + (*p - '0');
    return value;
}

} // namespace

void ZVMidiFilterMap_GetInternalName(int index, char* buffer)
{
    buffer[0] = '\0';
    if (index < 0 || index >= cZVMidiFilterEdrummingandCustomMapping::kNamedParamCount)
        return;
    constexpr size_t kSize = 64;
    if (index < 128) {
        std::snprintf(buffer, kSize, "MAP_KeyMap_%03d", index);
    } else if (index < kEdrumHihatParamBase) {
        const int i = index - 128;
        std::snprintf(buffer, kSize, "MAP_KPS%02d_Transform%c%d", i / 4 + 1, i % 2 == 0 ? 'X' : 'Y', i % 4 / 2 + 1);
    } else if (index >= kEdrumHihatPointBase && index < kEdrumHihatPointBase + 10) {
        const int i = index - kEdrumHihatPointBase;
        std::snprintf(buffer, kSize, "MAP_CCHihat_Transform%c%d", i % 2 == 0 ? 'X' : 'Y', i / 2 + 1);
    } else if (index < cZVMidiFilterEdrummingandCustomMapping::kFixedParamCount) {
        std::snprintf(buffer, kSize, "%s", kEdrumFixedNames[index - kEdrumHihatParamBase]);
    } else {
        std::snprintf(buffer, kSize, "MAP_ST%03d_Vel_Modifier",
                      index - cZVMidiFilterEdrummingandCustomMapping::kFixedParamCount);
    }
}

cZVMidiFilterEdrummingandCustomMapping::cZVMidiFilterEdrummingandCustomMapping(std::shared_ptr<Model::iStore> store,
                                                                               const std::string& name)
    : fStore(std::move(store)), fName(name)
{
    for (int c = 0; c < kSlotCurveCount; ++c)
        fCurves[c].fPointCount = 2;
    fCurves[kHihatCurve].fPointCount = 5;
    fWindow = std::make_unique<cZVPedalMotionWindow>();

    const auto valueId = [this](const std::string& suffix, bool withCompanion, float defaultValue) {
        return Model::getOrCreateFloat(fStore, (fName + suffix).c_str(), withCompanion, defaultValue);
    };
    fLearnKeyId = valueId("MAP_CCLearnKey", false, 0.0f);
    fLearnActiveId = valueId("MAP_CCLearnActive", false, 0.0f);
    for (int k = 1; k <= kSlotCurveCount; ++k) {
        char slot[12];
        std::snprintf(slot, sizeof(slot), "%.02d", k);
        fPreVelIds[k - 1] = valueId(std::string("MAP_KPS") + slot + "_PreVel", true, -1.0f);
        fPostVelIds[k - 1] = valueId(std::string("MAP_KPS") + slot + "_PostVel", true, -1.0f);
    }
    fHihatInId = valueId("MAP_CCHihat_CurrValIn", true, 0.0f);
    fHihatOutId = valueId("MAP_CCHihat_CurrValOut", true, 0.0f);
    fSnareFeedbackId = valueId("MAP_CCSnareFb", true, 0.0f);
    fRide1FeedbackId = valueId("MAP_CCRide1Fb", true, 0.0f);
    fRide2FeedbackId = valueId("MAP_CCRide2Fb", true, 0.0f);
}

int cZVMidiFilterEdrummingandCustomMapping::getNumParams()
{
    return kFixedParamCount + static_cast<int>(fEntries.size());
}

void cZVMidiFilterEdrummingandCustomMapping::getParamName(int index, char* buffer)
{
    ZVMidiFilterMap_GetInternalName(index, buffer);
}

void cZVMidiFilterEdrummingandCustomMapping::setChokeStyle(std::initializer_list<int> entries, uint8_t style)
{
    for (int e : entries) {
        if (e < static_cast<int>(fEntries.size()))
            fEntries[e].fChokeStyle = style;
    }
}

void cZVMidiFilterEdrummingandCustomMapping::setParam(int index, float v)
{
    // Values come from scripts and stored files: a non-finite one would make every derived setting meaningless.
    if (!std::isfinite(v))
        return;
    if (index < 0)
        return;
    if (index < 128) {
        fKeyMap[index] = edrumLowByte(v);
        fReverseMapValid = false;
        return;
    }
    if (index < kEdrumHihatParamBase) {
        const int i = index - 128;
        fCurves[i / 4].set(i % 4 / 2, i % 2 == 1, edrumLowByte(v * 126.0f));
        return;
    }
    if (index >= kEdrumHihatPointBase && index < kEdrumHihatPointBase + 10) {
        const int i = index - kEdrumHihatPointBase;
        fCurves[kHihatCurve].set(i / 2, i % 2 == 1, edrumLowByte(v * 127.0f));
        return;
    }
    if (index >= kEdrumPositionalBase && index < kEdrumChokeStyleBase) {
        const int i = index - kEdrumPositionalBase;
        cPositionalSetting& setting = fPositional[i / 5];
        switch (i % 5) {
        case 0:
            setting.fReverseInput = saturatingInt(v, 0);
            break;
        case 1:
            (i / 5 == 0 ? fSnareController : i / 5 == 1 ? fRide1Controller : fRide2Controller) = saturatingInt(v, 0);
            break;
        case 2:
            setting.fRangeLow = v;
            break;
        case 3:
            setting.fRangeHigh = v;
            break;
        default:
            setting.fVelocityCompensation = v;
            break;
        }
        return;
    }
    switch (index) {
    case 200:
        fCurves[kHihatCurve].fReverse = edrumLowByte(v);
        break;
    case 201:
        fHihatController = saturatingInt(v, 0);
        break;
    case 202:
        fHihatController2 = saturatingInt(v, 0);
        break;
    case 203:
        fChickSensitivity = v * v;
        break;
    case 204:
        fSplashSensitivity = v * v;
        break;
    case 215:
        fLearnActive = v != 0.0f;
        break;
    case 216:
        break;
    case 232:
        setChokeStyle({34}, edrumLowByte(v));
        break;
    case 233:
        setChokeStyle({36}, edrumLowByte(v));
        break;
    case 234:
        setChokeStyle({38}, edrumLowByte(v));
        break;
    case 235:
        setChokeStyle({67}, edrumLowByte(v));
        break;
    case 236:
        setChokeStyle({69}, edrumLowByte(v));
        break;
    case 237:
        setChokeStyle({71}, edrumLowByte(v));
        break;
    case 238:
        setChokeStyle({21, 22, 23, 44}, edrumLowByte(v));
        break;
    case 239:
        setChokeStyle({62, 63, 64, 66}, edrumLowByte(v));
        break;
    case 240:
        fGlobalVelocityLow = v;
        break;
    case 241:
        fGlobalVelocityHigh = v;
        break;
    case 242:
        fNoProcessing = v != 0.0f;
        break;
    case 243:
        fIgnoreAllMidi = v != 0.0f;
        break;
    case 244:
        fSampleRate = saturatingInt(v, 0);
        if (fSampleRate == 0)
            fSampleRate = 44100;
        fWindow->setSampleRate(fSampleRate);
        break;
    case 245:
        fTempo = v;
        break;
    default:
        if (index >= kFixedParamCount && index - kFixedParamCount < static_cast<int>(fEntries.size()))
            fEntries[index - kFixedParamCount].fVelocityModifier = v;
        break;
    }
}

void cZVMidiFilterEdrummingandCustomMapping::beginBlock(int frames)
{
    fBlockFrames = frames;
    fWindow->fLastEventTime = 0;
}

void cZVMidiFilterEdrummingandCustomMapping::endBlock()
{
    fWindow->fPendingTime += fBlockFrames - fWindow->fLastEventTime;
    fWindow->fLastEventTime = -1;
}

// Mapping is not built yet: events pass unchanged.
bool cZVMidiFilterEdrummingandCustomMapping::processEvent(PlugWrap::cMidiEvent&, bool& needsNoteOff, bool)
{
    needsNoteOff = false;
    return true;
}

bool cZVMidiFilterEdrummingandCustomMapping::unmapEvent(PlugWrap::cMidiEvent&)
{
    return true;
}

void cZVMidiFilterEdrummingandCustomMapping::processEvents(int frames, std::vector<PlugWrap::cMidiEvent>&, bool)
{
    beginBlock(frames);
    endBlock();
}

void cZVMidiFilterEdrummingandCustomMapping::addMapEntry(int masterNote, int kitPieceSlot, int chokeNote)
{
    cMapEntry entry;
    entry.fMasterNote = static_cast<uint8_t>(masterNote);
    entry.fKitPieceSlot = static_cast<uint8_t>(kitPieceSlot);
    entry.fChokeNote = static_cast<uint8_t>(chokeNote);
    fEntries.push_back(entry);
}

int cZVMidiFilterEdrummingandCustomMapping::readMonitor(cZVMidiMonitorItem* buffer, int maxCount)
{
    const int moved = fWindow->fMonitor.pop(maxCount, buffer);
    fWindow->fMonitor.pop(cZVPedalMotionWindow::kMonitorCapacity, nullptr);
    return moved;
}

bool cZVMidiFilterEdrummingandCustomMapping::loadMasterMap(cCsvTable& table)
{
    if (table.rowCount() < 3)
        return true;
    const tCsvRow& header = table.rows()[0];
    const int noteColumn = edrumColumnOf(header, "MasterMapNoteNr");
    const int slotColumn = edrumColumnOf(header, "KitPieceSlot");
    const int chokeColumn = edrumColumnOf(header, "ChokeNoteNr");
    for (int row = 2; row < static_cast<int>(table.rowCount()); ++row) {
        const tCsvRow& fields = table.rows()[row];
        std::string_view slotName;
        if (slotColumn >= 0 && slotColumn < static_cast<int>(fields.size()))
            slotName = std::string_view(fields[slotColumn].data(), fields[slotColumn].size() - 1);
        const int slot = kitPieceSlotOfName(slotName);
        if (slot < 0)
            return false;
        addMapEntry(edrumLeadingNumber(table, row, noteColumn), slot, edrumLeadingNumber(table, row, chokeColumn));
    }
    return true;
}

pZVMidiFilterEdrummingandCustomMapping::pZVMidiFilterEdrummingandCustomMapping(std::shared_ptr<Model::iStore> store,
                                                                               const std::string& name)
    : fFilter(std::make_unique<cZVMidiFilterEdrummingandCustomMapping>(std::move(store), name))
{}

pZVMidiFilterEdrummingandCustomMapping::~pZVMidiFilterEdrummingandCustomMapping() = default;

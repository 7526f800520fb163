#pragma once
// Scale types: how a parameter's normalised value (the knob position, normally 0 to 1) becomes the value it
// stands for, and for a few types back again. A record holds the type, its settings from the meta spec and the
// function pointers chosen once per parse, so the audio thread calls through a pointer instead of switching on
// the type for every read.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Model {

// Unscoped so that callers may write Model::Fit3 as well as Model::eScaleType::Fit3. Values 25 and 27 are the
// linear scale forced to -1 .. 1, 26 is a second Disabled; they have no names of their own.
enum eScaleType : int
{
    Linear = 0,
    Log = 1,
    PLog = 2,
    Square = 3,
    Cube = 4,
    SymCurve = 5,
    LogCut = 6,
    EnvelopeTime = 7,
    EnvelopeLevel = 8,
    SliderToGain = 9,
    KnobToGain = 10,
    Fit3 = 11,
    Makro_Linear = 12,
    Makro_Log = 13,
    Makro_PLog = 14,
    Makro_Square = 15,
    Makro_Cube = 16,
    Makro_SymCurve = 17,
    Makro_LogCut = 18,
    Makro_EnvelopeTime = 19,
    Makro_EnvelopeLevel = 20,
    Makro_SliderToGain = 21,
    Makro_KnobToGain = 22,
    Makro_Fit3 = 23,
    Disabled = 24,
    Options = 28,
    SliderTodB = 29,
    KnobTodB = 30,
};

struct cScaleTypeData;
using tScaleFunction = float (*)(float x, const cScaleTypeData* data);

// One option of the Options type: its name (also its display format) and its value.
using tScaleOption = std::pair<std::string, float>;
using tScaleOptions = std::vector<tScaleOption>;

// The scale of one meta spec. Plain data: written by the parse of the owning parameter's thread, read by
// whoever calls through it; it must not be re-parsed while another thread calls its functions. Copies share
// the option list, which is never changed after the parse that made it.
struct cScaleTypeData
{
    int fType = Disabled;
    tScaleFunction fFunction = nullptr;
    tScaleFunction fInverse = nullptr;
    float fMin = 0.0f;
    float fMax = 1.0f;
    float fMid = 0.5f;
    float fMakroStart = 0.25f;
    float fMakroEnd = 0.75f;
    std::shared_ptr<const tScaleOptions> fOptions;

    // Chooses fFunction and fInverse for fType; the bipolar types 25 and 27 also force the range to -1 .. 1.
    void updateFunction();
};

float Scale_Linear(float x, const cScaleTypeData* data);
float Scale_LinearR(float y, const cScaleTypeData* data);
float Scale_Log(float x, const cScaleTypeData* data);
float Scale_PLog(float x, const cScaleTypeData* data);
float Scale_Square(float x, const cScaleTypeData* data);
float Scale_Cube(float x, const cScaleTypeData* data);
float Scale_SymCurve(float x, const cScaleTypeData* data);
float Scale_LogCut(float x, const cScaleTypeData* data);
float Scale_EnvelopeTime(float x, const cScaleTypeData* data);
float Scale_EnvelopeLevel(float x, const cScaleTypeData* data);
float Scale_SliderToGain(float x, const cScaleTypeData* data);
float Scale_KnobToGain(float x, const cScaleTypeData* data);
float Scale_SliderTodB(float x, const cScaleTypeData* data);
float Scale_KnobTodB(float x, const cScaleTypeData* data);
float Scale_Fit3(float x, const cScaleTypeData* data);
float Scale_Disabled(float x, const cScaleTypeData* data);
float Scale_Options(float x, const cScaleTypeData* data);
float Scale_OptionsR(float y, const cScaleTypeData* data);

// The Makro forms first map x into fMakroStart .. fMakroEnd of the base type's travel.
float Scale_Makro_Linear(float x, const cScaleTypeData* data);
float Scale_Makro_Log(float x, const cScaleTypeData* data);
float Scale_Makro_PLog(float x, const cScaleTypeData* data);
float Scale_Makro_Square(float x, const cScaleTypeData* data);
float Scale_Makro_Cube(float x, const cScaleTypeData* data);
float Scale_Makro_SymCurve(float x, const cScaleTypeData* data);
float Scale_Makro_LogCut(float x, const cScaleTypeData* data);
float Scale_Makro_EnvelopeTime(float x, const cScaleTypeData* data);
float Scale_Makro_EnvelopeLevel(float x, const cScaleTypeData* data);
float Scale_Makro_SliderToGain(float x, const cScaleTypeData* data);
float Scale_Makro_KnobToGain(float x, const cScaleTypeData* data);
float Scale_Makro_Fit3(float x, const cScaleTypeData* data);

} // namespace Model

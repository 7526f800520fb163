#pragma once
// The plain records, enumerations and fixed texts shared by the plug-in core and the host wrapper.

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace PlugWrap {

// One channel MIDI message inside a processing block; the layout is shared with the audio engine's event
// batches, so it is fixed at 8 bytes.
struct cMidiEvent
{
    int32_t fTime;     // frame offset inside the block
    uint8_t fStatus;   // channel message status 0x80 .. 0xEF, running status resolved
    uint8_t fData1;    // note or controller number
    uint8_t fData2;    // velocity or value; 0 for two-byte messages
    uint8_t fReserved; // always 0
};
static_assert(sizeof(cMidiEvent) == 8, "cMidiEvent is shared with the engine's 8-byte event layout");

// Whether status opens a channel message (events of a batch may carry system messages and stray data bytes).
inline bool isChannelMessage(uint8_t status)
{
    return status >= 0x80 && status < 0xF0;
}

// A rectangle of 32-bit back-buffer pixels changed by a draw; the pixels belong to the view and stay valid until
// its next draw. Rows are fRowBytes apart, which may be more than fWidth * 4.
struct cPixelDataRect
{
    int32_t fX = 0;
    int32_t fY = 0;
    int32_t fWidth = 0;
    int32_t fHeight = 0;
    int32_t fRowBytes = 0;
    const uint8_t* fPixels = nullptr;
};

enum eButton
{
    eButtonLeft = 0,
    eButtonRight = 1,
    eButtonMiddle = 2
};

enum eKeyEventType
{
    eKeyDown = 0,
    eKeyUp = 1,
    eKeyRepeat = 2
};

// The numbers are written by the scripts into the model value "reboot".
enum eRebootStyle
{
    eRebootNone = 0,
    eRebootFresh = 1,
    eRebootGUIOnly = 2,
    eRebootKeepState = 3,
    eRebootRescanKeepState = 4,
    eRebootFreshAlias = 5
};

// 5 acts as 1, any other value outside 0..4 as 3; 0 stays "none".
eRebootStyle normaliseRebootStyle(int style) noexcept;

// The plug-in state: model value names to their texts.
using tStateMap = std::map<std::string, std::string>;

// Texts answered by iHost::getWrapperType.
inline constexpr const char* kWrapperTypeUndefined = "Undefined";
inline constexpr const char* kWrapperTypeVST = "VST";
inline constexpr const char* kWrapperTypeVST3 = "VST3";
inline constexpr const char* kWrapperTypeAU = "AU";
inline constexpr const char* kWrapperTypeRTAS = "RTAS";
inline constexpr const char* kWrapperTypeAAX = "AAX";
inline constexpr const char* kWrapperTypeStandalone = "Standalone";
inline constexpr const char* kWrapperTypeUnknown = "Error no getWrapperType!";

// The cursor names iHostGUI::setMouseCursorType understands, in the order of JUCE's standard cursors.
inline constexpr std::array<const char*, 19> kCursorNames = {
    "NoCursor",
    "NormalCursor",
    "WaitCursor",
    "IBeamCursor",
    "CrosshairCursor",
    "CopyingCursor",
    "PointingHandCursor",
    "DraggingHandCursor",
    "LeftRightResizeCursor",
    "UpDownResizeCursor",
    "UpDownLeftRightResizeCursor",
    "TopEdgeResizeCursor",
    "BottomEdgeResizeCursor",
    "LeftEdgeResizeCursor",
    "RightEdgeResizeCursor",
    "TopLeftCornerResizeCursor",
    "TopRightCornerResizeCursor",
    "BottomLeftCornerResizeCursor",
    "BottomRightCornerResizeCursor",
};

} // namespace PlugWrap

/*
 * Defines the process-wide mode flag, which starts in child mode.
 */
#include "platform/PlugWrap/JUCE/PopupTextEditorMode.h"

bool gPopupTextEditor_openModalWindow = false;

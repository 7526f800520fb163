#pragma once
// Reading a stack file (the tab-separated text of one multisample: layers, envelopes, channel gains and the slots
// naming their samples) into an scAEStack whose sources are found, spliced and looped through the sample manager.
// Runs on the thread that scans the content, after the samples of the stack's folder are registered.

#include "dravel/globals/api/iAESampleManager.h"

#include <memory>
#include <string>

// name: part of every message; format: 1 only; maxPitch: the exclusive bound of the pitch factor; keyOffset: the
// semitones this instance is shifted by. Malformed text throws xZVFormatException and makes nothing. The stack keeps
// a share of the manager, whose suppliers it plays.
std::shared_ptr<iMultiSample> scAEStack_createInstance(const std::string& name, const std::string& text, int format,
                                                       float maxPitch, int keyOffset,
                                                       const std::shared_ptr<iAESampleManager>& manager);

// Whether a slot without any sample is still alerted: the alert's answer is kept for the rest of the process, so a
// user who cancels it is not asked again for every other stack.
bool stackAlertsEnabled();

#pragma once
// "saveWaveFileFromAudioRecorder" and "getWavePointsFromAudioRecorder": scripts write what a recorder block of
// the audio graph has recorded as a WAV resource, or reduce it to points for drawing. The recorder is found by
// its name in the store's pointer registry. Message thread only.

void registerRecorderProcs();

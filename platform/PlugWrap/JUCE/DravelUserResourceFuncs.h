#pragma once
// The loaders and calculations of the globals' user-resource cache: decoded bitmaps ("A"), fonts ("B") and
// samples ("C"), and the bitmaps derived from a cached bitmap ("a" to "f"). The application hands
// dravelGlobals_InitUserResourceFuncs to setUserResourceFuncsInitializer before it makes the globals.

#include "dravel/globals/api/DravelGlobalsServices.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class iUserResourceBase;
class iZVResourceInputStream;

// Bytes of pixel data the bitmap loader has decoded since start-up; never decreased. Atomic: loads run on proc
// jobs while the window reads it on the message thread.
extern std::atomic<int64_t> s_info_pixeldata_loaded;

void dravelGlobals_InitUserResourceFuncs(std::vector<tUserResourceFunc>& resourceFuncs,
                                         std::vector<tUserCalculationFunc>& calculationFuncs);

// Loaders: the resource's stream (may be empty), its file name, the entry's spec (unused); usage receives the
// bytes the resource occupies.
std::shared_ptr<iUserResourceBase> dravelLoadBitmap(const std::shared_ptr<iZVResourceInputStream>& stream,
                                                    const char* name, const std::string& spec, int& usage);
std::shared_ptr<iUserResourceBase> dravelLoadFont(const std::shared_ptr<iZVResourceInputStream>& stream,
                                                  const char* name, const std::string& spec, int& usage);
std::shared_ptr<iUserResourceBase> dravelLoadSample(const std::shared_ptr<iZVResourceInputStream>& stream,
                                                    const char* name, const std::string& spec, int& usage);

// A copy of the key's source bitmap changed by kind: 0 resize, 1 resize for 2x, 2 colour processing, 3 halving,
// 4 doubling for 2x, 5 colour multiplication. Other kinds give an unchanged copy and an error trace.
std::shared_ptr<iUserResourceBase> dravelProcessBitmap(const std::string& key, int kind, int& usage);

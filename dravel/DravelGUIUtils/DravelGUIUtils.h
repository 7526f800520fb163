#pragma once
// How the GUI reads image names: the drawing hints a file name carries, the calculation key a bitmap spec asks
// for, the retina member of a bitmap id pair; and how it tells the user about a caught exception.

#include "raster/SpanBlend.h"

#include <string>

// Reads the hints after the first "__" of the name ("fc" frames, "xp" overhang, "screen", "add", "mul", "tr",
// rounds separated by "_") and the "_2x" marker before the extension. Writes only what the name sets; the caller
// presets the defaults. Malformed hints are traced and skipped; false when there was one.
bool parseBitmapFilenameForInfo(const char* name, int& frameCount, bool& tileResize, bool& is2x, int& extraPixels,
                                SD_BLEND& blend);

// "image|command|command...": name gets the image, key the calculation steps of the commands ("resize ",
// "color ", "colorMul ", "halfRes "), built with the globals' makeUserCalculationKey, to be appended to the image's
// own key. Unknown commands are traced and ignored; false when there was one.
bool parseBitmapCommandSpec(const std::string& spec, std::string& name, std::string& key, bool retinaVariant,
                            bool* resized, bool halveFirst);

// Bitmap and font ids come in pairs, the 1x image at the even id and its 2x image at the next: the id to use for
// the density. -1 stays -1; an odd id throws std::runtime_error.
int getPotentialRetinaResourceId(int id, bool retina);

// Shows the text of an exception the GUI caught in one of its handlers.
void alertException(const std::string& text);

#pragma once
// Number text of the model layer as the "C" locale reads and writes it, whatever locale the process runs in:
// meta specs and value texts must mean the same on every user's machine.

#include <cstddef>
#include <string>

namespace Model::CLocale {

// Appends v as printf's "%g" writes it.
void appendG(std::string& out, double v);

// atof's reading of text, narrowed to float (beyond the float range: infinity).
float atof(const char* text);

// strtof's reading of text (one rounding, hexadecimal forms too); *end, when end is not null, is set as strtof sets
// it.
float strtof(const char* text, char** end);

// strtod's reading of text, in double precision.
double atod(const char* text);
// As strtof, in double precision.
double strtod(const char* text, char** end);

// snprintf with one double argument; the caller has checked the format. Returns snprintf's result.
int format(char* out, std::size_t outSize, const char* format, double v);

} // namespace Model::CLocale

#pragma once
// The JSON object a PUT sends: one member per field, in field order. Names and values are JSON strings, except
// that "true" and "false" go as booleans and a value that is a whole JSON object goes as that object, byte for
// byte. Bytes that are not UTF-8 become U+FFFD, so the body always parses.

#include "dravel/DravelHTTP/cHTTPRequest.h"

#include <string>

std::string buildPutBody(const tHTTPFields& fields);

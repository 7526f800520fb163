/*
 * Declares utils() and passes on api()'s declaration, but not impl()'s.
 */
#pragma once
#include "api/Api.h"

int utils();

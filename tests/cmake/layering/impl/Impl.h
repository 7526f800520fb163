/*
 * Declares impl() and brings api() to its includers through Api.h.
 */
#pragma once
#include "api/Api.h"

int impl();

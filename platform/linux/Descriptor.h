#pragma once
// The descriptor owner lives with the trust check, the lowest library that needs one; the OS layer hands it on.

#include "helpertool/trust/Descriptor.h"

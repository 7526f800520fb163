#pragma once
// The private-home fixture moved up to tests/dravel/, where the tests of every resource-based subsystem reach it.

#include "tests/dravel/ResourceFixture.h"

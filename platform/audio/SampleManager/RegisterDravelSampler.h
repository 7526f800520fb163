#pragma once
// Installs the sampler's factories in the slots of dravel/globals/api/iAESampleManager.h, so that the framework's
// kit-piece scan makes the real sample manager. Called once by the application's registerServices().

void registerDravelSampler();

#pragma once
// Installs the sampler's factories in the slots of dravel/globals/api/iAESampleManager.h, so that the framework's
// kit-piece scan makes the real sample manager and reads stack files into multisamples. Called once by the
// application's registerServices().

void registerDravelSampler();

#pragma once
// Installs the sampler's factories: the real sample manager and the stack files' multisamples in the slots of
// dravel/globals/api/iAESampleManager.h, which the framework's kit-piece scan uses, and the drum sampler block's
// creator behind the block factory's "cKDSampler". Called once by the application's registerServices().

void registerDravelSampler();

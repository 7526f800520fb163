#pragma once
// The OpenGL entry points of the helpers and their users: JUCE's loader, which the context fills in when it is
// made current (its header and a second loader cannot share a translation unit).

#include <juce_opengl/juce_opengl.h>

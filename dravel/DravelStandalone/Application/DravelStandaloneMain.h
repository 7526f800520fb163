#pragma once
// The process's entry: stores the arguments, closes inherited descriptors before JUCE opens its own, hands a
// launch carrying the product's URL to the running main copy, registers the services the framework reaches
// through interfaces, and runs JUCE with the application object.

#include <juce_events/juce_events.h>

juce::JUCEApplicationBase* juce_CreateApplication();
int dravelStandaloneMain(int argc, char* argv[]);

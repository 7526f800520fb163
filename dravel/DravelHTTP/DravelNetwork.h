#pragma once
// Installs the network layer in the framework globals' seams: the program calls it once at start-up, tests
// call it themselves.

void registerDravelNetwork();

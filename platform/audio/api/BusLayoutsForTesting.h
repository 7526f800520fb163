#pragma once
// For tests only: forgets the process's cached bus layouts, so that one test program can load several files.

void resetBusLayoutsForTesting();

#pragma once
// The procs that start programs and tell about this process: "execute", "runSubprocess", the command line, the
// root helper copy's role, the install slots and the helper tool's start of the root copy.

void registerProcessProcs();

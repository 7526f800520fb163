#pragma once
// Included by exactly one source of each program that talks to the Secret Service. libsecret 0.20's search leaves a
// small block per found item inside GIO's asynchronous set-up of the item proxy; the leak checker passes over
// blocks allocated inside libsecret only. GLib has no frame pointers, so the stacks of allocations are taken by
// the slow unwinder, which sees through it to libsecret.

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsecret-1.so\n";
}

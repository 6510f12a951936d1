// Linked into sanitizer builds only. Libraries loaded at run time (the GL driver that SDL opens and
// closes) stay loaded until the process ends. Closed, their process-lifetime allocations lose the
// globals that pointed to them before the leak checker runs at exit, and it reports them as leaks of
// "<unknown module>", which nothing can attribute or suppress; kept, those allocations stay reachable,
// and what the checker still reports is really lost.
#include <dlfcn.h>

extern "C" int dlclose(void*) { return 0; }

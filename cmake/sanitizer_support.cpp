// Linked into the executables of sanitizer builds only.

#include <dlfcn.h>

// Libraries loaded at run time (the GL driver that SDL opens and closes) stay loaded until the process
// ends. Closed, their process-lifetime allocations lose the globals that pointed to them before the
// leak checker runs at exit, and it reports them as leaks of "<unknown module>", which nothing can
// attribute or suppress; kept, those allocations stay reachable, and what the checker still reports
// is really lost.
extern "C" int dlclose(void*) { return 0; }

// Leak reports that are not ours, each with why it is suppressed.
extern "C" const char* __lsan_default_suppressions() {
  return
      // glibc: loading a locale from $LOCPATH (std::locale("") with LOCPATH set, as the menu's culture
      // test does) builds the list of locale folders with argz_add_sep and keeps it with the loaded
      // locale, which glibc caches for the life of the process and never frees.
      "leak:__argz_add_sep\n";
}

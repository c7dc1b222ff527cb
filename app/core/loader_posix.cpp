#include "declared_routine.h"

#include <dlfcn.h>

namespace velorin::app {

void *LoadLibraryFile(const std::string &libraryFile)
{
    // A name without a folder goes through the loader's ordinary search: the
    // program's run path first (the build tree, or ../lib when installed),
    // then the system.  A library that is already loaded is found again.
    return dlopen(libraryFile.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void *FindRoutine(void *library, const std::string &routineName)
{
    dlerror();
    // Never dlclose: the program keeps every library it has loaded.
    return dlsym(library, routineName.c_str());
}

}  // namespace velorin::app

#include "declared_routine.h"

#include <windows.h>

namespace velorin::app {

void *LoadLibraryFile(const std::string &libraryFile)
{
    // A name without a folder goes through the system's ordinary search,
    // the program's own folder first; a loaded library is found again.
    return reinterpret_cast<void *>(LoadLibraryA(libraryFile.c_str()));
}

void *FindRoutine(void *library, const std::string &routineName)
{
    // Never FreeLibrary: the program keeps every library it has loaded.
    return reinterpret_cast<void *>(
        GetProcAddress(static_cast<HMODULE>(library), routineName.c_str()));
}

}  // namespace velorin::app

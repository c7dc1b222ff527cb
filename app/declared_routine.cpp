#include "declared_routine.h"

#include "app_error.h"

#include <dlfcn.h>
#include <utility>

namespace velorin::app {

DeclaredRoutine::DeclaredRoutine(std::string libraryFile, std::string routineName)
    : libraryFile_(std::move(libraryFile)), routineName_(std::move(routineName))
{
}

void *DeclaredRoutine::Address()
{
    if (cell_) {
        return cell_;
    }
    // A name without a folder goes through the loader's ordinary search: the
    // program's run path first (the build tree, or ../lib when installed),
    // then the system.  A library that is already loaded is found again.
    void *library = dlopen(libraryFile_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        throw AppError(kFileNotFound, QString::fromStdString(libraryFile_));
    }
    dlerror();
    void *found = dlsym(library, routineName_.c_str());
    // Never dlclose: the program keeps every library it has loaded, and a
    // routine bound earlier from the same file must stay valid.
    if (!found) {
        throw AppError(kEntryPointNotFound, QString::fromStdString(routineName_));
    }
    cell_ = found;
    return cell_;
}

void DeclaredRoutine::RedeclareLibraryFile(std::string libraryFile)
{
    libraryFile_ = std::move(libraryFile);
    cell_ = nullptr;
}

}  // namespace velorin::app

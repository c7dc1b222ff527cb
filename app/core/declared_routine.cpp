#include "declared_routine.h"

#include "app_error.h"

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
    void *library = LoadLibraryFile(libraryFile_);
    if (!library) {
        throw AppError(kFileNotFound, libraryFile_);
    }
    void *found = FindRoutine(library, routineName_);
    // The library stays loaded even when the routine is missing: a routine
    // bound earlier from the same file must stay valid.
    if (!found) {
        throw AppError(kEntryPointNotFound, routineName_);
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

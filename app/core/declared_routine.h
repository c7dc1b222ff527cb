// A routine declared by library file name and routine name, bound on its
// first call.  The program starts and works without the library file; only
// the call that needs a routine fails, and a failed attempt leaves nothing
// behind, so the next call simply tries again.
//
// A front end supplies nothing here: the two calls into the system's
// loader are in loader_posix.cpp and loader_windows.cpp, one of which
// each build compiles.
#ifndef VELORIN_APP_CORE_DECLARED_ROUTINE_H
#define VELORIN_APP_CORE_DECLARED_ROUTINE_H

#include <string>

// The calling convention of routines bound by name: the platform's standard
// one for libraries, where the callee removes the arguments.  Only 32-bit
// Windows tells it apart from the compiler's default.
#if defined(_WIN32) && defined(__i386__)
#define VELORIN_APP_ROUTINE_CALL __stdcall
#else
#define VELORIN_APP_ROUTINE_CALL
#endif

namespace velorin::app {

// The system's loader, one implementation for each system.  LoadLibraryFile
// gives the loaded library (the same one again when it is already loaded)
// or null; FindRoutine gives the routine's address or null.  Neither ever
// unloads a library.
void *LoadLibraryFile(const std::string &libraryFile);
void *FindRoutine(void *library, const std::string &routineName);

class DeclaredRoutine {
public:
    DeclaredRoutine(std::string libraryFile, std::string routineName);

    // The routine's address, binding it first when the cell is empty.
    // Throws AppError 53 when the library cannot be loaded and 453 when it
    // has no routine of that name.  A library once loaded stays loaded.
    void *Address();

    bool IsBound() const noexcept { return cell_ != nullptr; }
    const std::string &LibraryFile() const noexcept { return libraryFile_; }
    const std::string &RoutineName() const noexcept { return routineName_; }

    // Points the declaration at another file and empties the cell.  Only the
    // tests use this: the program names its library in code and nowhere else.
    void RedeclareLibraryFile(std::string libraryFile);

private:
    std::string libraryFile_;
    std::string routineName_;
    void *cell_ = nullptr;
};

// Calls a bound routine with the exact type it was declared with, e.g.
// RoutineAs<int32_t VELORIN_APP_ROUTINE_CALL()>(record)().
template <typename Signature>
Signature *RoutineAs(DeclaredRoutine &routine)
{
    return reinterpret_cast<Signature *>(routine.Address());
}

}  // namespace velorin::app

#endif

// A routine declared by library file name and routine name, bound on its
// first call.  The program starts and works without the library file; only
// the call that needs a routine fails, and a failed attempt leaves nothing
// behind, so the next call simply tries again.
#ifndef VELORIN_APP_DECLARED_ROUTINE_H
#define VELORIN_APP_DECLARED_ROUTINE_H

#include <string>

namespace velorin::app {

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

// Calls a bound routine with the exact type it was declared with.
template <typename Signature>
Signature *RoutineAs(DeclaredRoutine &routine)
{
    return reinterpret_cast<Signature *>(routine.Address());
}

}  // namespace velorin::app

#endif

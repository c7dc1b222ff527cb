// The library declaration module: the scaling library's routines as the
// program declares them, by the library's file name and routine name.  The
// program never links the library; each routine is bound on its first call.
//
// A front end supplies nothing here; it hands this to the transfer.
#ifndef VELORIN_APP_CORE_VELORIN_DECLARATIONS_H
#define VELORIN_APP_CORE_VELORIN_DECLARATIONS_H

#include "declared_routine.h"
#include "transfer.h"

#include <cstdint>
#include <string>

namespace velorin::app {

// The library's file name without a folder, so that the loader finds it
// beside the program: its SONAME in the build tree and when installed, the
// DLL's name on Windows.
#if defined(_WIN32)
inline constexpr const char *kVelorinLibraryFile = "Velorin.DLL";
#else
inline constexpr const char *kVelorinLibraryFile = "libvelorin.so.1";
#endif

class VelorinDeclarations : public TransferLibrary {
public:
    explicit VelorinDeclarations(const std::string &libraryFile = kVelorinLibraryFile);

    // Declared for completeness; the program never calls it.
    int32_t vlrGetVersion();
    int32_t vlrStretchBlt(SurfaceHandle hdcDest, int32_t xDest, int32_t yDest, int32_t wDest,
                          int32_t hDest, SurfaceHandle hdcSrc, int32_t xSrc, int32_t ySrc,
                          int32_t wSrc, int32_t hSrc) override;
    void vlrStretchBltFast(SurfaceHandle hdcDest, int32_t xDest, int32_t yDest, int32_t wDest,
                           int32_t hDest, SurfaceHandle hdcSrc, int32_t xSrc, int32_t ySrc,
                           int32_t wSrc, int32_t hSrc) override;

    // Tests only: declare every routine from another file, all cells empty.
    void RedeclareLibraryFile(const std::string &libraryFile);

    const DeclaredRoutine &StretchBltRecord() const { return stretchBlt_; }
    const DeclaredRoutine &StretchBltFastRecord() const { return stretchBltFast_; }

private:
    DeclaredRoutine getVersion_;
    DeclaredRoutine stretchBlt_;
    DeclaredRoutine stretchBltFast_;
};

}  // namespace velorin::app

#endif

// The library declaration module: the scaling library's routines as the
// program declares them, by the library's file name and routine name.  The
// program never links the library; each routine is bound on its first call.
#ifndef VELORIN_APP_VELORIN_DECLARATIONS_H
#define VELORIN_APP_VELORIN_DECLARATIONS_H

#include "declared_routine.h"

#include <cstdint>
#include <string>

namespace velorin::app {

// The library's file name without a folder (its SONAME), so that the
// loader finds it beside the program in the build tree and when installed.
inline constexpr const char *kVelorinLibraryFile = "libvelorin.so.1";

class VelorinDeclarations {
public:
    explicit VelorinDeclarations(const std::string &libraryFile = kVelorinLibraryFile);

    // Declared for completeness; the program never calls it.
    int32_t vlrGetVersion();
    int32_t vlrStretchBlt(uint32_t hdcDest, int32_t xDest, int32_t yDest, int32_t wDest,
                          int32_t hDest, uint32_t hdcSrc, int32_t xSrc, int32_t ySrc, int32_t wSrc,
                          int32_t hSrc);
    void vlrStretchBltFast(uint32_t hdcDest, int32_t xDest, int32_t yDest, int32_t wDest,
                           int32_t hDest, uint32_t hdcSrc, int32_t xSrc, int32_t ySrc, int32_t wSrc,
                           int32_t hSrc);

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

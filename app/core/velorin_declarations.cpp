/*
 * Declares the scaling library's three routines by file name and routine name, and forwards each
 * call through the type it was declared with. Each member keeps its own cell: RoutineAs binds that
 * routine on its first call, so a missing library or routine throws only when that routine is
 * called. RedeclareLibraryFile points all three at another file.
 */
#include "velorin_declarations.h"

namespace velorin::app {

namespace {
using ScaleEntry = int32_t VELORIN_APP_ROUTINE_CALL(SurfaceHandle, int32_t, int32_t, int32_t,
                                                    int32_t, SurfaceHandle, int32_t, int32_t,
                                                    int32_t, int32_t);
using ScaleEntryNoResult = void VELORIN_APP_ROUTINE_CALL(SurfaceHandle, int32_t, int32_t, int32_t,
                                                         int32_t, SurfaceHandle, int32_t, int32_t,
                                                         int32_t, int32_t);
using VersionEntry = int32_t VELORIN_APP_ROUTINE_CALL();
}  // namespace

// The names must match the library's exported names exactly, or binding throws AppError 453 at the
// first call.
VelorinDeclarations::VelorinDeclarations(const std::string &libraryFile)
    : getVersion_(libraryFile, "vlrGetVersion"),
      stretchBlt_(libraryFile, "vlrStretchBlt"),
      stretchBltFast_(libraryFile, "vlrStretchBltFast")
{
}

int32_t VelorinDeclarations::vlrGetVersion()
{
    return RoutineAs<VersionEntry>(getVersion_)();
}

int32_t VelorinDeclarations::vlrStretchBlt(SurfaceHandle hdcDest, int32_t xDest, int32_t yDest,
                                           int32_t wDest, int32_t hDest, SurfaceHandle hdcSrc,
                                           int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc)
{
    return RoutineAs<ScaleEntry>(stretchBlt_)(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc,
                                              ySrc, wSrc, hSrc);
}

void VelorinDeclarations::vlrStretchBltFast(SurfaceHandle hdcDest, int32_t xDest, int32_t yDest,
                                            int32_t wDest, int32_t hDest, SurfaceHandle hdcSrc,
                                            int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc)
{
    // Called through a type with no result, so the routine's return value is never read.
    RoutineAs<ScaleEntryNoResult>(stretchBltFast_)(hdcDest, xDest, yDest, wDest, hDest, hdcSrc,
                                                   xSrc, ySrc, wSrc, hSrc);
}

void VelorinDeclarations::RedeclareLibraryFile(const std::string &libraryFile)
{
    // All three are redeclared and emptied, so none keeps a routine bound from the old file.
    getVersion_.RedeclareLibraryFile(libraryFile);
    stretchBlt_.RedeclareLibraryFile(libraryFile);
    stretchBltFast_.RedeclareLibraryFile(libraryFile);
}

}  // namespace velorin::app

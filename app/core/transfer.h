// The transfer: the two prompts, the procedure Blt that lays out the result
// and calls the library, and the timing around it, written once against
// three small interfaces so that each front end supplies only drawing and
// asking.
//
// A front end supplies a TransferFront (its window: asking, messages, the
// places and sizes of the result label and boxes, the boxes' surfaces),
// and passes a TransferLibrary (VelorinDeclarations: the scaling entries
// bound by name) and a MillisecondClock (the platform's timeGetTime, or
// WinmmTimer binding it by name).  Everything here runs on the window's
// thread.
#ifndef VELORIN_APP_CORE_TRANSFER_H
#define VELORIN_APP_CORE_TRANSFER_H

#include "declared_routine.h"
#include "layout.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velorin::app {

// A drawing surface as the library takes it: the system's device context
// on Windows, a handle of our platform layer elsewhere.
#if defined(_WIN32)
using SurfaceHandle = void *;
#else
using SurfaceHandle = uint32_t;
#endif

// A picture box's surface and the size of its inner area, in its pixels.
struct BoxSurface {
    SurfaceHandle handle{};
    int width = 0;
    int height = 0;
};

inline constexpr std::string_view kWidthPrompt = "幅？";
inline constexpr std::string_view kHeightPrompt = "高さ？";

// The message after a transfer: 処理時間:47ms.
std::string ElapsedMessage(uint32_t elapsedMs);

// The window as the transfer sees it.  Places are in the window's pixels
// as the layout made them, before any scrolling: a front end that scrolls
// shifts them itself.  Any call may throw AppError (or std::bad_alloc);
// Blt reports it.
class TransferFront {
public:
    virtual ~TransferFront() = default;

    // Asks with prompt and a default answer (both UTF-8); the reply as
    // typed, or nothing when the user cancelled.
    virtual std::optional<std::string> Ask(std::string_view prompt,
                                           std::string_view defaultAnswer) = 0;
    // A message box with an OK button and no icon; returns once it is closed.
    virtual void ShowMessage(std::string_view text) = 0;

    // The density the layout is converted at.
    virtual int Dpi() = 0;
    virtual int WindowInnerWidth() = 0;
    virtual int SourceOuterWidth() = 0;
    // picSrc's inner area (the prompts' default answers, the open command's
    // transfer).
    virtual int SourceInnerWidth() = 0;
    virtual int SourceInnerHeight() = 0;

    // lblDest's left edge; its top, size and caption stay.
    virtual void SetResultLabelLeft(int left) = 0;
    virtual int ResultLabelLeft() = 0;
    virtual BoxSizes ResultBoxSizes() = 0;
    // Moves and resizes picDest in one step (outer place).  Throws
    // AppError 380 for a size the box cannot take, 7 when its backing image
    // cannot be had.
    virtual void MoveAndResizeResult(const Rect &outer) = 0;
    // Lets every pending window message run.
    virtual void LetPendingMessagesRun() = 0;

    // The boxes' backing surfaces, each covering its whole inner area.
    virtual BoxSurface ResultSurface() = 0;
    virtual BoxSurface SourceSurface() = 0;
    // Shows picDest's backing image at once.
    virtual void RefreshResult() = 0;
    // Makes picDest's whole backing image its picture.
    virtual void KeepResultAsPicture() = 0;
};

// The scaling library's two entries the transfer calls, with their ten
// arguments; results are not examined.  Throws AppError 53 or 453 when the
// entry cannot be bound.
class TransferLibrary {
public:
    virtual ~TransferLibrary() = default;
    virtual int32_t vlrStretchBlt(SurfaceHandle hdcDest, int32_t xDest, int32_t yDest,
                                  int32_t wDest, int32_t hDest, SurfaceHandle hdcSrc, int32_t xSrc,
                                  int32_t ySrc, int32_t wSrc, int32_t hSrc) = 0;
    virtual void vlrStretchBltFast(SurfaceHandle hdcDest, int32_t xDest, int32_t yDest,
                                   int32_t wDest, int32_t hDest, SurfaceHandle hdcSrc, int32_t xSrc,
                                   int32_t ySrc, int32_t wSrc, int32_t hSrc) = 0;
};

// The millisecond count the transfer is timed by; it may wrap.
class MillisecondClock {
public:
    virtual ~MillisecondClock() = default;
    virtual uint32_t Milliseconds() = 0;
};

// The transfer procedure: places lblDest, lays out picDest for w x h, lets
// pending messages run, calls the entry for mode (0 buffered, 1 direct,
// others none), refreshes and keeps the result.  Every failure ends in a
// message box; it never fails its caller.
void Blt(TransferFront &front, TransferLibrary &library, int16_t w, int16_t h, int16_t mode);

// A prompt's answer as a size; nothing when cancelled or not a size (after
// showing why).
std::optional<int16_t> AskSize(TransferFront &front, std::string_view prompt, int defaultAnswer);

// The transfer command (cmdBlt mode 0, cmdBltOld mode 1): both prompts,
// then Blt timed by clock, then the elapsed time.  A cancelled or unusable
// reply ends it before anything is laid out.
void TransferCommand(TransferFront &front, TransferLibrary &library, MillisecondClock &clock,
                     int16_t mode);

// The open command's last step: Blt at the source's own size through the
// buffered entry, untimed; skipped when a size does not fit in 16 bits.
void TransferAtSourceSize(TransferFront &front, TransferLibrary &library);

}  // namespace velorin::app

#endif

/*
 * Runs the transfer command against the abstract front, library and clock. Two prompts read the
 * sizes; then Blt places lblDest and picDest, calls the chosen scaling entry on the boxes'
 * surfaces and keeps the result. An AppError or std::bad_alloc inside Blt becomes a message box.
 */
#include "transfer.h"

#include "app_error.h"
#include "reply_number.h"

#include <new>
#include <string>

namespace velorin::app {

std::string ElapsedMessage(uint32_t elapsedMs)
{
    return "処理時間:" + std::to_string(elapsedMs) + "ms";
}

void Blt(TransferFront &front, TransferLibrary &library, int16_t w, int16_t h, int16_t mode)
{
    try {
        const int dpi = front.Dpi();
        front.SetResultLabelLeft(
            ResultLabelLeft(front.SourceOuterWidth(), front.WindowInnerWidth(), dpi));
        // The label's edge as the window took it, which the result box follows.
        const int labelLeft = front.ResultLabelLeft();
        front.MoveAndResizeResult(ResultBoxPlace(labelLeft, w, h, front.ResultBoxSizes(), dpi));

        // Let the resize and repaint through before the library holds the
        // thread.
        front.LetPendingMessagesRun();

        // The surfaces are fetched only after the resize and the message pass, so their sizes are
        // picDest's new inner area.
        const BoxSurface dest = front.ResultSurface();
        const BoxSurface source = front.SourceSurface();
        // Any mode other than 0 or 1 still resizes, refreshes and keeps the picture, but draws
        // nothing.
        switch (mode) {
        case 0:
            library.vlrStretchBltFast(dest.handle, 0, 0, dest.width, dest.height, source.handle, 0,
                                      0, source.width, source.height);
            break;
        case 1:
            library.vlrStretchBlt(dest.handle, 0, 0, dest.width, dest.height, source.handle, 0, 0,
                                  source.width, source.height);
            break;
        default:
            break;
        }

        front.RefreshResult();
        front.KeepResultAsPicture();
    } catch (const AppError &error) {
        // A throw at any earlier step skips the steps after it, so the box may stay resized with
        // no new picture.
        front.ShowMessage(error.Message());
    } catch (const std::bad_alloc &) {
        front.ShowMessage(StandardErrorMessage(kOutOfMemory));
    }
}

std::optional<int16_t> AskSize(TransferFront &front, std::string_view prompt, int defaultAnswer)
{
    // The default answer is the source's current inner size as decimal text.
    const std::optional<std::string> reply = front.Ask(prompt, std::to_string(defaultAnswer));
    if (!reply) {
        return std::nullopt;  // cancelled: the command ends quietly
    }
    try {
        return ReplyToInt16(*reply);
    } catch (const AppError &error) {
        front.ShowMessage(error.Message());
        return std::nullopt;
    }
}

void TransferCommand(TransferFront &front, TransferLibrary &library, MillisecondClock &clock,
                     int16_t mode)
{
    const std::optional<int16_t> w = AskSize(front, kWidthPrompt, front.SourceInnerWidth());
    if (!w) {
        return;
    }
    const std::optional<int16_t> h = AskSize(front, kHeightPrompt, front.SourceInnerHeight());
    if (!h) {
        return;
    }
    // The span covers all of Blt, including any message box it shows; readings of 0xFFFFFFF0 and
    // then 0x10 give 32 ms.
    const uint32_t start = clock.Milliseconds();
    Blt(front, library, *w, *h, mode);
    // Unsigned subtraction gives the right span even when the 32-bit count
    // wraps between the two readings.
    const uint32_t elapsed = clock.Milliseconds() - start;
    front.ShowMessage(ElapsedMessage(elapsed));
}

void TransferAtSourceSize(TransferFront &front, TransferLibrary &library)
{
    int16_t w = 0;
    int16_t h = 0;
    try {
        // The int sizes pass through double for the range check; a width of 40000 overflows, and
        // the open command ends without a message.
        w = RoundToInt16(front.SourceInnerWidth());
        h = RoundToInt16(front.SourceInnerHeight());
    } catch (const AppError &) {
        return;  // a size beyond 16 bits cannot be asked for
    }
    Blt(front, library, w, h, 0);
}

}  // namespace velorin::app

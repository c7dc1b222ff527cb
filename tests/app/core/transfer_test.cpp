// The transfer's steps through a window and a library that only write
// down what they are asked to do: the order of the steps, the time from a
// clock that reads what the test sets, and the message for each failure.
#include "transfer.h"
#include "app_error.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace velorin::app {
namespace {

using Log = std::vector<std::string>;

// Gives a small number the handle type, so the fakes can hand out 7 for the result box and 3 for
// the source box, and Number turns them back into those digits for the log.
SurfaceHandle Handle(int value)
{
#if defined(_WIN32)
    return reinterpret_cast<SurfaceHandle>(static_cast<uintptr_t>(value));
#else
    return static_cast<SurfaceHandle>(value);
#endif
}

// A failure a step of the fake window or library raises: an error number,
// or 0 for running out of memory.
using Failures = std::map<std::string, int>;

// Failures are keyed by a step's first word. Zero throws std::bad_alloc, and any other number
// throws an AppError. Only kEntryPointNotFound carries the routine name, so only its message gains
// " vlrStretchBlt".
void FailIfAsked(const Failures &failures, const std::string &step)
{
    const auto found = failures.find(step);
    if (found == failures.end()) {
        return;
    }
    if (found->second == 0) {
        throw std::bad_alloc();
    }
    throw AppError(found->second, found->second == kEntryPointNotFound ? "vlrStretchBlt" : "");
}

// Plays the window. Every call it receives is written to the shared log in the order it arrives,
// and the public fields are the window state its getters report, set by each test before the
// command runs.
class FakeFront : public TransferFront {
public:
    FakeFront(Log &log, Failures failures = {}) : log_(log), failures_(std::move(failures)) {}

    // Replies in order; nothing stands for a cancelled prompt.
    std::deque<std::optional<std::string>> replies;
    // These defaults are the initial window at 96 dpi: an inner width of 629, a source box with an
    // outer width of 81 and an inner area of 77 x 61, the result box at 81 x 65 outer and 77 x 61
    // inner, and the result label at 96.
    int dpi = 96;
    int windowInnerWidth = 629;
    int sourceOuterWidth = 81;
    int sourceInnerWidth = 77;
    int sourceInnerHeight = 61;
    BoxSizes result{81, 65, 77, 61};
    int labelLeft = 96;

    // The proposed answer is logged with the prompt, as in "ask 幅？ 77", and each call consumes one
    // queued reply, so a test queues one reply for each prompt it expects.
    std::optional<std::string> Ask(std::string_view prompt, std::string_view answer) override
    {
        Step("ask " + std::string(prompt) + " " + std::string(answer));
        std::optional<std::string> reply = replies.front();
        replies.pop_front();
        return reply;
    }
    // Messages are logged directly rather than through Step, so showing a message can never be
    // made to fail.
    void ShowMessage(std::string_view text) override
    {
        log_.push_back("message " + std::string(text));
    }
    int Dpi() override { return dpi; }
    int WindowInnerWidth() override { return windowInnerWidth; }
    int SourceOuterWidth() override { return sourceOuterWidth; }
    int SourceInnerWidth() override { return sourceInnerWidth; }
    int SourceInnerHeight() override { return sourceInnerHeight; }
    void SetResultLabelLeft(int left) override
    {
        Step("label " + std::to_string(left));
        labelLeft = left;
    }
    int ResultLabelLeft() override { return labelLeft; }
    BoxSizes ResultBoxSizes() override { return result; }
    // The fake box keeps a 4-pixel difference between its outer and inner sizes. A move to 204 x
    // 154 leaves an inner area of 200 x 150, which ResultSurface then reports.
    void MoveAndResizeResult(const Rect &r) override
    {
        Step("move " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
             std::to_string(r.width) + " " + std::to_string(r.height));
        result = {r.width, r.height, r.width - 4, r.height - 4};
    }
    void LetPendingMessagesRun() override { Step("messages run"); }
    BoxSurface ResultSurface() override
    {
        Step("result surface");
        return {Handle(7), result.innerWidth, result.innerHeight};
    }
    BoxSurface SourceSurface() override
    {
        Step("source surface");
        return {Handle(3), sourceInnerWidth, sourceInnerHeight};
    }
    void RefreshResult() override { Step("refresh"); }
    void KeepResultAsPicture() override { Step("keep"); }

private:
    // The step is logged before the failure check, so the failing step itself appears in the log.
    // The key is the first word only: "result surface" fails under "result", and "move 97 64 204
    // 154" fails under "move".
    void Step(const std::string &step)
    {
        log_.push_back(step);
        FailIfAsked(failures_, step.substr(0, step.find(' ')));
    }
    Log &log_;
    Failures failures_;
};

uintptr_t Number(SurfaceHandle handle)
{
#if defined(_WIN32)
    return reinterpret_cast<uintptr_t>(handle);
#else
    return handle;
#endif
}

// Each of the ten arguments is preceded by one space, so "buffered" plus the arguments reads
// "buffered 7 0 0 200 150 3 0 0 77 61".
std::string Arguments(SurfaceHandle dest, int32_t xd, int32_t yd, int32_t wd, int32_t hd,
                      SurfaceHandle src, int32_t xs, int32_t ys, int32_t ws, int32_t hs)
{
    std::string text;
    for (const uintptr_t part :
         {Number(dest), uintptr_t(xd), uintptr_t(yd), uintptr_t(wd), uintptr_t(hd), Number(src),
          uintptr_t(xs), uintptr_t(ys), uintptr_t(ws), uintptr_t(hs)}) {
        text += ' ';
        text += std::to_string(part);
    }
    return text;
}

// The direct entry is logged as "direct" and returns 1; the buffered entry is logged as
// "buffered". Each can be made to fail under that key.
class FakeLibrary : public TransferLibrary {
public:
    FakeLibrary(Log &log, Failures failures = {}) : log_(log), failures_(std::move(failures)) {}
    int32_t vlrStretchBlt(SurfaceHandle d, int32_t xd, int32_t yd, int32_t wd, int32_t hd,
                          SurfaceHandle s, int32_t xs, int32_t ys, int32_t ws, int32_t hs) override
    {
        log_.push_back("direct" + Arguments(d, xd, yd, wd, hd, s, xs, ys, ws, hs));
        FailIfAsked(failures_, "direct");
        return 1;
    }
    void vlrStretchBltFast(SurfaceHandle d, int32_t xd, int32_t yd, int32_t wd, int32_t hd,
                           SurfaceHandle s, int32_t xs, int32_t ys, int32_t ws, int32_t hs) override
    {
        log_.push_back("buffered" + Arguments(d, xd, yd, wd, hd, s, xs, ys, ws, hs));
        FailIfAsked(failures_, "buffered");
    }

private:
    Log &log_;
    Failures failures_;
};

// Reads the counts the test gives it, one a reading, and writes each
// reading down.
class FakeClock : public MillisecondClock {
public:
    // Readings are returned in the order given, one for each call, and each call logs "clock", so
    // the log shows when timing starts and stops.
    FakeClock(Log &log, std::deque<uint32_t> readings) : log_(log), readings_(std::move(readings))
    {
    }
    uint32_t Milliseconds() override
    {
        log_.push_back("clock");
        const uint32_t now = readings_.front();
        readings_.pop_front();
        return now;
    }

private:
    Log &log_;
    std::deque<uint32_t> readings_;
};

// Mode 0 calls the buffered entry and mode 1 calls the direct one. Modes 2 and -1 call neither,
// yet every other step still runs, including the time message.
TEST(Transfer, StepsInOrderForEachMode)
{
    const struct {
        int16_t mode;
        const char *call;  // nothing for a mode that calls no entry
    } cases[] = {
        {0, "buffered 7 0 0 200 150 3 0 0 77 61"},
        {1, "direct 7 0 0 200 150 3 0 0 77 61"},
        {2, nullptr},
        {-1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        Log log;
        FakeFront front(log);
        front.replies = {"200", "150"};
        FakeLibrary library(log);
        // Readings of 1000 and 1047 make the 47 ms in the final message.
        FakeClock clock(log, {1000, 1047});
        TransferCommand(front, library, clock, c.mode);
        // Each prompt proposes the source's inner size, 77 and then 61. The clock starts only
        // after both replies. The label goes to 97, which is 81 + 16, and the box goes to 64 from
        // the top at 204 x 154, which is 200 x 150 plus 4.
        Log expected = {"ask 幅？ 77",        "ask 高さ？ 61", "clock",          "label 97",
                        "move 97 64 204 154", "messages run",  "result surface", "source surface"};
        if (c.call) {
            expected.push_back(c.call);
        }
        for (const char *step : {"refresh", "keep", "clock", "message 処理時間:47ms"}) {
            expected.push_back(step);
        }
        EXPECT_EQ(log, expected);
    }
}

// Elapsed time is the unsigned 32-bit difference of the two readings: 3 - 0xFFFFFFFE wraps round
// to 5.
TEST(Transfer, ElapsedTimeFromTheClock)
{
    const struct {
        uint32_t start;
        uint32_t end;
        const char *message;
    } cases[] = {
        {5000, 5000, "message 処理時間:0ms"},
        {0, 1, "message 処理時間:1ms"},
        {123456, 133456, "message 処理時間:10000ms"},
        // The 32-bit count wraps between the readings.
        {0xFFFFFFFEu, 3, "message 処理時間:5ms"},
    };
    for (const auto &c : cases) {
        Log log;
        FakeFront front(log);
        front.replies = {"10", "10"};
        FakeLibrary library(log);
        FakeClock clock(log, {c.start, c.end});
        TransferCommand(front, library, clock, 0);
        EXPECT_EQ(log.back(), c.message);
    }
    EXPECT_EQ(ElapsedMessage(47), "処理時間:47ms");
}

// A reply that is cancelled or no size ends the command before anything is
// laid out or timed; an unusable one says why.
TEST(Transfer, RepliesThatEndTheCommand)
{
    // None of these expected logs has a clock entry, so timing begins only once both replies have
    // been read as numbers. A cancel ends the command silently, while a bad number shows its error
    // text.
    const struct {
        const char *name;
        std::deque<std::optional<std::string>> replies;
        Log log;
    } cases[] = {
        {"width cancelled", {std::nullopt}, {"ask 幅？ 77"}},
        {"height cancelled", {"10", std::nullopt}, {"ask 幅？ 77", "ask 高さ？ 61"}},
        {"width empty", {""}, {"ask 幅？ 77", "message 型が一致しません。"}},
        {"width not a number", {"abc"}, {"ask 幅？ 77", "message 型が一致しません。"}},
        {"width too large", {"40000"}, {"ask 幅？ 77", "message オーバーフローしました。"}},
        {"height too small",
         {"10", "-32769"},
         {"ask 幅？ 77", "ask 高さ？ 61", "message オーバーフローしました。"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        FakeFront front(log);
        front.replies = c.replies;
        FakeLibrary library(log);
        FakeClock clock(log, {});
        TransferCommand(front, library, clock, 0);
        EXPECT_EQ(log, c.log);
    }
}

// A failing step ends Blt with its message; the steps after it do not run,
// and the command still shows the time, which includes the message.
TEST(Transfer, EachFailureItsMessage)
{
    // Every failure case shares these first steps. Readings of 10 and 12 give the 2 ms in the
    // closing message.
    const Log before = {"ask 幅？ 77", "ask 高さ？ 61", "clock", "label 97"};
    const struct {
        const char *step;
        int error;  // 0: out of memory
        Log after;
    } cases[] = {
        {"move",
         kInvalidPropertyValue,
         {"move 97 64 204 154", "message プロパティの値が不正です。"}},
        {"move", 0, {"move 97 64 204 154", "message メモリが不足しています。"}},
        {"result",
         kOutOfMemory,
         {"move 97 64 204 154", "messages run", "result surface",
          "message メモリが不足しています。"}},
        {"buffered",
         kFileNotFound,
         {"move 97 64 204 154", "messages run", "result surface", "source surface",
          "buffered 7 0 0 200 150 3 0 0 77 61", "message ファイルが見つかりません。"}},
        {"buffered",
         kEntryPointNotFound,
         {"move 97 64 204 154", "messages run", "result surface", "source surface",
          "buffered 7 0 0 200 150 3 0 0 77 61",
          "message DLL エントリ ポイントが見つかりません。 vlrStretchBlt"}},
        {"refresh",
         kOverflow,
         {"move 97 64 204 154", "messages run", "result surface", "source surface",
          "buffered 7 0 0 200 150 3 0 0 77 61", "refresh", "message オーバーフローしました。"}},
        {"keep",
         kTypeMismatch,
         {"move 97 64 204 154", "messages run", "result surface", "source surface",
          "buffered 7 0 0 200 150 3 0 0 77 61", "refresh", "keep", "message 型が一致しません。"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.error));
        Log log;
        // The same one-entry map goes to both fakes. The window's step keys (move, result,
        // refresh, keep) never match the library's (direct, buffered), so only one fake fails.
        FakeFront front(log, {{c.step, c.error}});
        front.replies = {"200", "150"};
        FakeLibrary library(log, {{c.step, c.error}});
        FakeClock clock(log, {10, 12});
        TransferCommand(front, library, clock, 0);
        Log expected = before;
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        // Even after a failure message, the command reads the clock and shows the elapsed time.
        expected.push_back("clock");
        expected.push_back("message 処理時間:2ms");
        EXPECT_EQ(log, expected);
    }
}

// Where the label and box go comes from the window's sizes at the time of
// the transfer and its density; the box follows the label as the window
// took it.
TEST(Transfer, LaysOutFromTheWindowAsItIs)
{
    // At 144 dpi the gap is 24, so 600 + 24 = 624. Half of 944 is 472, which is nearer, so the
    // label goes to 472. The top is 64 x 1.5 = 96, and the box's current 6-pixel border around a
    // 100 x 100 inner area makes it 106 x 106.
    Log log;
    FakeFront front(log);
    front.windowInnerWidth = 944;
    front.sourceOuterWidth = 600;
    front.dpi = 144;
    front.result = {126, 102, 120, 96};
    FakeLibrary library(log);
    // Blt is called directly, with no prompts and no clock, so the log begins at the label.
    Blt(front, library, 100, 100, 1);
    EXPECT_EQ(log[0], "label 472");
    EXPECT_EQ(log[1], "move 472 96 106 106");
}

// No prompt and no clock: the source's inner size is used as the requested size and as the source
// rectangle. The label goes to 220, which is the outer width 204 plus 16.
TEST(Transfer, OpenCommandTransfersAtTheSourceSize)
{
    const struct {
        int width;
        int height;
        Log log;
    } cases[] = {
        {200,
         150,
         {"label 220", "move 220 64 204 154", "messages run", "result surface", "source surface",
          "buffered 7 0 0 200 150 3 0 0 200 150", "refresh", "keep"}},
        // A size beyond 16 bits cannot be asked for: nothing happens.
        {40000, 10, {}},
        {10, 32768, {}},
    };
    for (const auto &c : cases) {
        Log log;
        FakeFront front(log);
        // The outer width is the inner width plus 4, matching the fake's border, so the label
        // position follows from the inner size.
        front.sourceOuterWidth = c.width + 4;
        front.sourceInnerWidth = c.width;
        front.sourceInnerHeight = c.height;
        FakeLibrary library(log);
        TransferAtSourceSize(front, library);
        EXPECT_EQ(log, c.log) << c.width << " x " << c.height;
    }
}

}  // namespace
}  // namespace velorin::app

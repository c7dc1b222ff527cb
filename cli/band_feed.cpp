/*
 * Passes a decoder's rows to a RowScaler in bands sized by BandRows, either on the calling thread
 * or overlapped with scaling on a second thread. In the overlapped path, three buffers move
 * between the two threads through a queue of filled bands and a queue of free ones, both guarded
 * by one mutex and one condition variable. The stop flag is checked before each band is decoded,
 * and the first read or push failure ends the run. BandMemory reports the bytes these buffers take
 * for a given picture.
 */
#include "band_feed.h"

#include "memory_budget.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace velorin::cli {
namespace {

// Decoding fills one band while scaling takes another and a third waits.
constexpr int kOverlapBuffers = 3;

// How many rows go to the scaler at a time: about a megabyte.
int32_t BandRows(size_t rowBytes, int32_t height)
{
    // One megabyte divided by the row size, clamped to 1..64 rows: 3000-byte rows give 349,
    // clamped to 64, while 4 MiB rows give 0, raised to 1. The max with 1 keeps a zero-byte row
    // from dividing by zero.
    const size_t rows =
        std::clamp<size_t>((size_t(1) << 20) / std::max<size_t>(rowBytes, 1), 1, 64);
    // Never more rows than the picture has; a height of 0 gives 0, and the decode loops then never
    // run.
    return int32_t(std::min<size_t>(rows, size_t(height)));
}

DecodeResult DecodeSerially(Decoder &decoder, RowScaler &scaler, const std::atomic<bool> &stop,
                            std::string &error)
{
    const SourceInfo &info = decoder.Info();
    const size_t rowBytes = RowBytes(info.width, info.pixels);
    const int32_t band = BandRows(rowBytes, info.height);
    std::vector<uint8_t> rows;
    try {
        // An allocation failure becomes an error message rather than an escaping exception.
        rows.resize(rowBytes * size_t(band));
    } catch (const std::bad_alloc &) {
        error = "not enough memory for a band of rows";
        return DecodeResult::Failed;
    }
    for (int32_t y = 0; y < info.height; y += band) {
        if (stop.load()) {
            return DecodeResult::Cancelled;
        }
        const int32_t count = std::min(band, info.height - y);
        // The last band can be shorter than the rest: for a height of 100 with bands of 64, the
        // counts are 64 and then 36.
        if (!decoder.ReadRows(rows.data(), rowBytes, count, error)) {
            error = "cannot read: " + error;
            return DecodeResult::Failed;
        }
        if (!scaler.Push(rows.data(), rowBytes, count, error)) {
            return DecodeResult::Failed;
        }
    }
    return DecodeResult::Done;
}

// Decoding on this thread while another scales the bands decoded before:
// for one large file, decoding (a single thread in every codec library)
// and scaling then take the time of the longer one, not of both.
DecodeResult DecodeOverlapped(Decoder &decoder, RowScaler &scaler, const std::atomic<bool> &stop,
                              std::string &error)
{
    const SourceInfo &info = decoder.Info();
    const size_t rowBytes = RowBytes(info.width, info.pixels);
    const int32_t band = BandRows(rowBytes, info.height);
    std::vector<uint8_t> buffers[kOverlapBuffers];
    try {
        for (auto &buffer : buffers) {
            buffer.resize(rowBytes * size_t(band));
        }
    } catch (const std::bad_alloc &) {
        error = "not enough memory for bands of rows";
        return DecodeResult::Failed;
    }
    std::mutex mutex;
    std::condition_variable changed;
    // Bands wait here in decode order, so the scaler receives rows top to bottom.
    std::deque<std::pair<int, int32_t>> filled;  // buffer, rows
    // A buffer goes back to this queue only after Push has finished with it, so the decoder never
    // overwrites rows still being scaled.
    std::deque<int> free = {0, 1, 2};
    bool decodingOver = false;
    bool scalingFailed = false;
    std::string scaleError;

    std::thread scaling([&] {
        for (;;) {
            std::pair<int, int32_t> next;
            {
                std::unique_lock lock(mutex);
                // The thread exits only once the queue is empty and decoding is over, so every
                // band queued before a normal end is still scaled.
                changed.wait(lock, [&] { return !filled.empty() || decodingOver; });
                if (filled.empty()) {
                    return;
                }
                next = filled.front();
                filled.pop_front();
            }
            std::string why;
            const bool pushed = scaler.Push(buffers[next.first].data(), rowBytes, next.second, why);
            std::lock_guard lock(mutex);
            // The buffer is handed back before a failure is recorded, so the decoder's wait wakes
            // up and sees scalingFailed.
            free.push_back(next.first);
            if (!pushed) {
                scalingFailed = true;
                scaleError = why;
                changed.notify_all();
                return;
            }
            changed.notify_all();
        }
    });

    DecodeResult result = DecodeResult::Done;
    for (int32_t y = 0; y < info.height; y += band) {
        if (stop.load()) {
            result = DecodeResult::Cancelled;
            break;
        }
        int index = 0;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !free.empty() || scalingFailed; });
            if (scalingFailed) {
                // result stays Done here; the scaling error is reported after the join.
                break;
            }
            index = free.front();
            free.pop_front();
        }
        const int32_t count = std::min(band, info.height - y);
        if (!decoder.ReadRows(buffers[index].data(), rowBytes, count, error)) {
            error = "cannot read: " + error;
            result = DecodeResult::Failed;
            break;
        }
        // The lock is taken only after ReadRows, so decoding never holds the mutex.
        std::lock_guard lock(mutex);
        filled.emplace_back(index, count);
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        decodingOver = true;
        if (result != DecodeResult::Done) {
            // After a cancel or a read failure, bands already decoded are dropped, and the scaling
            // thread exits once its current Push returns.
            filled.clear();  // nothing more is scaled
        }
        changed.notify_all();
    }
    // The thread uses this function's locals, so it must be joined before returning.
    scaling.join();
    if (result == DecodeResult::Done && scalingFailed) {
        error = scaleError;
        return DecodeResult::Failed;
    }
    return result;
}

}  // namespace

uint64_t BandMemory(const SourceInfo &info, bool overlap)
{
    const size_t rowBytes = RowBytes(info.width, info.pixels);
    const uint64_t band = ImageBytes(info.width, BandRows(rowBytes, info.height), info.pixels);
    // Overlap needs three band buffers; serial decoding needs one.
    return MultiplyBytes(band, overlap ? kOverlapBuffers : 1);
}

DecodeResult FeedScaler(Decoder &decoder, RowScaler &scaler, bool overlap,
                        const std::atomic<bool> &stop, std::string &error)
{
    return overlap ? DecodeOverlapped(decoder, scaler, stop, error)
                   : DecodeSerially(decoder, scaler, stop, error);
}

}  // namespace velorin::cli

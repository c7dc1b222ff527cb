// Decoded rows into the streaming scaler, a band of about a megabyte at a
// time, on this thread or overlapped with scaling on a second one.
#ifndef VELORIN_CLI_BAND_FEED_H
#define VELORIN_CLI_BAND_FEED_H

#include "decoder.h"
#include "row_scaler.h"

#include <atomic>
#include <string>

namespace velorin::cli {

enum class DecodeResult {
    Done,
    Failed,
    Cancelled,
};

// The bytes of the bands FeedScaler holds for a picture: one band, or the
// three that decoding and scaling pass between them with overlap.
uint64_t BandMemory(const SourceInfo &info, bool overlap);

// Every row of the decoder's image into the scaler.  With overlap the
// scaler runs on a thread of its own while the next band is decoded.
DecodeResult FeedScaler(Decoder &decoder, RowScaler &scaler, bool overlap,
                        const std::atomic<bool> &stop, std::string &error);

}  // namespace velorin::cli

#endif

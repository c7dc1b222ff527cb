// velorin-scale's file readers on any bytes: the format is recognised from
// them as the tool does, every allow-listed decoder reads all rows (and what
// follows them), and Exiv2 reads and updates the metadata.  A pixel limit of
// a million keeps every run short, as the tool's own limit keeps a bomb
// from costing anything.
//
// The input is the file itself; the seeds (corpus/file_readers/) are small
// pictures of every format and layout the readers know.
#include "decoder.h"
#include "formats.h"
#include "metadata.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPixelLimit = uint64_t(1) << 20;

void ReadPixels(const velorin::cli::FormatEntry &format, const uint8_t *data, size_t size)
{
    std::FILE *file = ::fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (file == nullptr) {
        return;
    }
    std::string error;
    auto decoder = format.openDecoder(file, kPixelLimit, error);
    if (decoder) {
        const velorin::cli::SourceInfo &info = decoder->Info();
        if (info.width <= 0 || info.height <= 0 ||
            uint64_t(info.width) * uint64_t(info.height) > kPixelLimit) {
            std::abort();  // the header check let through what it must refuse
        }
        const size_t rowBytes = velorin::cli::RowBytes(info.width, info.pixels);
        const int32_t band = 8;
        std::vector<uint8_t> rows(rowBytes * band);
        bool ok = true;
        for (int32_t y = 0; ok && y < info.height; y += band) {
            const int32_t count = std::min(band, info.height - y);
            ok = decoder->ReadRows(rows.data(), rowBytes, count, error);
        }
        if (ok) {
            decoder->Finish(error);
        }
    }
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool initialised = [] {
        velorin::cli::InitialiseCodecs();
        velorin::cli::InitialiseMetadata();
        return true;
    }();
    (void)initialised;
    if (size == 0) {
        return 0;
    }
    const velorin::cli::FormatEntry *format = velorin::cli::SniffFormat(data, size);
    if (format == nullptr) {
        return 0;
    }
    ReadPixels(*format, data, size);
    const std::vector<uint8_t> bytes(data, data + size);
    velorin::cli::EmbeddedMetadata metadata;
    std::string error;
    if (velorin::cli::ReadEmbeddedMetadata(*format, std::string(), &bytes, metadata, error)) {
        velorin::cli::UpdateMetadata(metadata, 7, 5, error);
    }
    return 0;
}

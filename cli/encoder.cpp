/*
 * Settles the encoder's choices and drives a format's encoder. JpegSampling and WebpLossless weigh
 * an explicit setting against the input's coding. EncodeImage calls the format table's encode
 * function, then embeds the metadata into the finished bytes for formats that take it after
 * encoding.
 */
#include "encoder.h"

#include "metadata.h"

namespace velorin::cli {

ChromaSampling EncodeSettings::JpegSampling() const
{
    // The order is the explicit choice, then the input JPEG's own sampling, then quality. A PNG
    // input written at quality 85 therefore gets 4:2:0.
    if (sampling != ChromaSampling::Unset) {
        return sampling;
    }
    if (source.sampling != ChromaSampling::Unset) {
        return source.sampling;
    }
    // Halved chroma shows as colour fringes on edges that a high quality
    // is chosen to avoid.
    return quality >= 90 ? ChromaSampling::S444 : ChromaSampling::S420;
}

bool ParseChromaSampling(std::string_view text, ChromaSampling &sampling)
{
    // Every colon is dropped wherever it stands, so "4:2:0", "420" and "42:0" are all read as
    // 4:2:0; empty text fails.
    std::string digits;
    for (char c : text) {
        if (c != ':') {
            digits += c;
        }
    }
    if (digits == "444") {
        sampling = ChromaSampling::S444;
    } else if (digits == "422") {
        sampling = ChromaSampling::S422;
    } else if (digits == "420") {
        sampling = ChromaSampling::S420;
    } else {
        return false;
    }
    return true;
}

bool EncodeImage(const FormatEntry &format, const Raster &raster, const OutputMetadata &metadata,
                 const EncodeSettings &settings, std::vector<uint8_t> &file, std::string &error)
{
    if (!format.Writable()) {
        error = std::string(format.name) + " files are not written";
        return false;
    }
    // Metadata is embedded only after a successful encode, and only for formats whose table entry
    // marks metadata as added afterwards.
    return format.encode(raster, metadata, settings, file, error) &&
           (!format.holds.metadata.embeddedAfterEncoding || EmbedMetadata(file, metadata, error));
}

}  // namespace velorin::cli

#include "encoder.h"

#include "metadata.h"

namespace velorin::cli {

bool EncodeImage(const FormatEntry &format, const Raster &raster, const OutputMetadata &metadata,
                 const EncodeSettings &settings, std::vector<uint8_t> &file, std::string &error)
{
    if (!format.Writable()) {
        error = std::string(format.name) + " files are not written";
        return false;
    }
    return format.encode(raster, metadata, settings, file, error) &&
           (!format.holds.metadata.embeddedAfterEncoding || EmbedMetadata(file, metadata, error));
}

}  // namespace velorin::cli

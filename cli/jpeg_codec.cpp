// JPEG through libjpeg-turbo: scanline reading and writing.
//
// CMYK and YCCK files (print and stock photographs) are read as CMYK
// scanlines, libjpeg undoing YCCK's transform, and each row is turned into
// sRGB on its way out (CmykToSrgb): the picture is carried on as RGB with
// the sRGB profile, as no output format here holds CMYK.
//
// libjpeg reports errors by calling a function that must not return; it
// jumps back (longjmp) to the one call below that started the library
// call, so no C++ object lives in a frame that the jump skips.  Warnings
// (libjpeg's word for damaged data it can read past, such as "Premature end
// of JPEG file") are remembered and fail the file after the call: a picture
// with a grey part is no picture.  Nothing reaches standard error.
#include "colour.h"
#include "decoder.h"
#include "encoder.h"
#include "formats.h"
#include "memory_budget.h"
#include "metadata.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace velorin::cli {
namespace {

using namespace std::string_view_literals;

struct ErrorHandler {
    jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool warned = false;
};

void OnError(j_common_ptr common)
{
    auto *handler = reinterpret_cast<ErrorHandler *>(common->err);
    (*common->err->format_message)(common, handler->message);
    std::longjmp(handler->jump, 1);
}

void OnMessage(j_common_ptr common, int level)
{
    auto *handler = reinterpret_cast<ErrorHandler *>(common->err);
    if (level < 0 && !handler->warned) {
        handler->warned = true;
        (*common->err->format_message)(common, handler->message);
    }
}

void InstallHandler(ErrorHandler &handler)
{
    jpeg_std_error(&handler.manager);
    handler.manager.error_exit = OnError;
    handler.manager.emit_message = OnMessage;
}

// Runs call under the error handler: false when libjpeg gave up, or warned
// of damaged data.
template <typename Call>
bool Guarded(ErrorHandler &handler, Call call)
{
    if (setjmp(handler.jump) != 0) {
        return false;
    }
    call();
    return !handler.warned;
}

// The ratio of the luma plane's sampling to the two chroma planes'; Unset
// unless it is one of the three an output can be written with.
ChromaSampling SamplingOf(const jpeg_decompress_struct &cinfo)
{
    if (cinfo.num_components < 3) {
        return ChromaSampling::Unset;
    }
    const jpeg_component_info &luma = cinfo.comp_info[0];
    const jpeg_component_info &blue = cinfo.comp_info[1];
    const jpeg_component_info &red = cinfo.comp_info[2];
    if (blue.h_samp_factor != red.h_samp_factor || blue.v_samp_factor != red.v_samp_factor ||
        luma.h_samp_factor % blue.h_samp_factor != 0 ||
        luma.v_samp_factor % blue.v_samp_factor != 0) {
        return ChromaSampling::Unset;
    }
    const int across = luma.h_samp_factor / blue.h_samp_factor;
    const int down = luma.v_samp_factor / blue.v_samp_factor;
    if (across == 1 && down == 1) {
        return ChromaSampling::S444;
    }
    if (across == 2 && down == 1) {
        return ChromaSampling::S422;
    }
    if (across == 2 && down == 2) {
        return ChromaSampling::S420;
    }
    return ChromaSampling::Unset;
}

class JpegDecoder : public Decoder {
public:
    JpegDecoder() { InstallHandler(handler_); }
    ~JpegDecoder() override
    {
        if (created_) {
            jpeg_destroy_decompress(&cinfo_);
        }
    }

    bool Open(std::FILE *file, uint64_t pixelLimit, std::string &error)
    {
        cinfo_.err = &handler_.manager;
        if (!Guarded(handler_, [&] {
                jpeg_create_decompress(&cinfo_);
                created_ = true;
                jpeg_stdio_src(&cinfo_, file);
                jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);
                jpeg_read_header(&cinfo_, TRUE);
            })) {
            return Fail(error);
        }
        if (!WithinPixelLimit(cinfo_.image_width, cinfo_.image_height, pixelLimit, error)) {
            return false;
        }
        switch (cinfo_.jpeg_color_space) {
        case JCS_GRAYSCALE:
            cinfo_.out_color_space = JCS_GRAYSCALE;
            info_.pixels = {Layout::Grey, 8};
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo_.out_color_space = JCS_CMYK;
            info_.pixels = {Layout::Rgb, 8};
            cmyk_ = true;
            break;
        default:
            cinfo_.out_color_space = JCS_RGB;
            info_.pixels = {Layout::Rgb, 8};
            break;
        }
        info_.width = static_cast<int32_t>(cinfo_.image_width);
        info_.height = static_cast<int32_t>(cinfo_.image_height);
        // Progressive files are gathered whole by libjpeg before the first
        // row comes out (within the pixel limit checked above).
        info_.readWhole = jpeg_has_multiple_scans(&cinfo_);
        if (cinfo_.jpeg_color_space == JCS_YCbCr || cinfo_.jpeg_color_space == JCS_YCCK) {
            info_.coding.sampling = SamplingOf(cinfo_);
        }
        if (cinfo_.saw_JFIF_marker && cinfo_.X_density > 0 && cinfo_.Y_density > 0 &&
            (cinfo_.density_unit != 0 || cinfo_.X_density != cinfo_.Y_density)) {
            info_.resolution.x = cinfo_.X_density;
            info_.resolution.y = cinfo_.Y_density;
            info_.resolution.unit = cinfo_.density_unit == 1   ? Resolution::Unit::Inch
                                    : cinfo_.density_unit == 2 ? Resolution::Unit::Centimetre
                                                               : Resolution::Unit::None;
        }
        JOCTET *profile = nullptr;
        unsigned int profileSize = 0;
        const bool gotProfile =
            Guarded(handler_, [&] { jpeg_read_icc_profile(&cinfo_, &profile, &profileSize); });
        if (profile != nullptr) {
            info_.icc.assign(profile, profile + profileSize);
            std::free(profile);
        }
        if (!gotProfile) {
            return Fail(error);
        }
        if (cmyk_ && !StartInks(error)) {
            return false;
        }
        info_.workingBytes = LibraryMemory();
        return true;
    }

    bool ReadRows(uint8_t *rows, size_t stride, int32_t count, std::string &error) override
    {
        // Started with the first rows, not with the header: a file of many
        // scans is gathered whole here, into memory the caller reserves
        // from the header first.
        if (!started_) {
            started_ = true;
            if (!Guarded(handler_, [&] { jpeg_start_decompress(&cinfo_); })) {
                failed_ = true;
                return Fail(error);
            }
        }
        if (failed_) {
            error = "reading failed before";
            return false;
        }
        for (int32_t i = 0; i < count;) {
            uint8_t *target = rows + size_t(i) * stride;
            JSAMPROW row[1] = {cmyk_ ? inkRow_.data() : target};
            JDIMENSION got = 0;
            if (!Guarded(handler_, [&] { got = jpeg_read_scanlines(&cinfo_, row, 1); })) {
                return Fail(error);
            }
            if (got != 1) {
                error = "the file ends early (truncated)";
                return false;
            }
            if (cmyk_) {
                inks_.Convert(inkRow_.data(), target, info_.width);
            }
            ++i;
        }
        return true;
    }

    bool Finish(std::string &error) override
    {
        if (!started_ || failed_) {
            error = "reading failed before";
            return false;
        }
        if (!Guarded(handler_, [&] { jpeg_finish_decompress(&cinfo_); })) {
            return Fail(error);
        }
        return true;
    }

private:
    // Photoshop writes its inks inverted (255: none) and marks the file with
    // Adobe's APP14 segment; files without it hold ink as it is.  The
    // profile read is the CMYK one the inks are converted through; the
    // pixels given out are sRGB's.
    bool StartInks(std::string &error)
    {
        if (!inks_.Start(info_.icc, cinfo_.saw_Adobe_marker != FALSE, error) ||
            !SrgbProfile(info_.icc, error)) {
            return false;
        }
        inkRow_.resize(size_t(info_.width) * 4);
        return true;
    }

    // What libjpeg will take, estimated from the components' blocks (libjpeg
    // has a limit of its own, max_memory_to_use, but it is a target for
    // backing store, not a refusal).  A file of many scans keeps every
    // coefficient of the picture: a block of 64 two-byte coefficients for
    // each 8 x 8 of every component, in whole MCUs.  Every file has rows of
    // samples a component, some of them with rows above and below for the
    // smoothing of subsampled ones, and the output rows.
    uint64_t LibraryMemory()
    {
        constexpr uint64_t kBlockBytes = 64 * sizeof(JCOEF);
        const bool manyScans = jpeg_has_multiple_scans(&cinfo_) != FALSE;
        uint64_t bytes = 1 << 20;  // tables, Huffman state, the source buffer
        for (int c = 0; c < cinfo_.num_components; ++c) {
            const jpeg_component_info &component = cinfo_.comp_info[c];
            const uint64_t across = std::max(1, int(component.h_samp_factor));
            const uint64_t down = std::max(1, int(component.v_samp_factor));
            const uint64_t wide =
                (uint64_t(component.width_in_blocks) + across - 1) / across * across;
            const uint64_t high = (uint64_t(component.height_in_blocks) + down - 1) / down * down;
            if (manyScans) {
                bytes = AddBytes(bytes, MultiplyBytes(MultiplyBytes(wide, high), kBlockBytes));
            }
            bytes = AddBytes(bytes, MultiplyBytes(wide * 8, down * 8 * 4));
        }
        const uint64_t outputRow = uint64_t(cinfo_.image_width) * 4;
        return AddBytes(bytes,
                        MultiplyBytes(outputRow, uint64_t(cinfo_.max_v_samp_factor) * 4 + 2));
    }

    bool Fail(std::string &error)
    {
        error = handler_.message[0] != '\0' ? handler_.message : "not a readable JPEG file";
        return false;
    }

    ErrorHandler handler_;
    jpeg_decompress_struct cinfo_{};
    bool created_ = false;
    bool started_ = false;
    bool failed_ = false;
    bool cmyk_ = false;
    CmykToSrgb inks_;
    std::vector<uint8_t> inkRow_;  // one row of CMYK, before it becomes RGB
};

// The destination manager's buffer, freed however encoding ends.
struct MemoryDestination {
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    ~MemoryDestination() { std::free(buffer); }
};

std::unique_ptr<Decoder> OpenJpegDecoder(std::FILE *file, uint64_t pixelLimit, std::string &error)
{
    auto decoder = std::make_unique<JpegDecoder>();
    if (!decoder->Open(file, pixelLimit, error)) {
        return nullptr;
    }
    return decoder;
}

bool EncodeJpeg(const Raster &raster, const OutputMetadata &metadata,
                const EncodeSettings &settings, std::vector<uint8_t> &file, std::string &error)
{
    if (raster.format.depth != 8 ||
        (raster.format.layout != Layout::Grey && raster.format.layout != Layout::Rgb)) {
        error = "JPEG holds only 8-bit grey or RGB";
        return false;
    }
    // Written as segments here rather than through Exiv2 after encoding, so
    // that each block goes in as it came: the EXIF block with its maker's
    // note where it was, and every Photoshop resource beside the IPTC.
    std::vector<JpegSegment> segments;
    if (!JpegMetadataSegments(metadata, segments, error)) {
        return false;
    }
    ErrorHandler handler;
    InstallHandler(handler);
    jpeg_compress_struct cinfo{};
    cinfo.err = &handler.manager;
    MemoryDestination destination;
    bool created = false;
    const bool done = Guarded(handler, [&] {
        jpeg_create_compress(&cinfo);
        created = true;
        jpeg_mem_dest(&cinfo, &destination.buffer, &destination.size);
        cinfo.image_width = static_cast<JDIMENSION>(raster.width);
        cinfo.image_height = static_cast<JDIMENSION>(raster.height);
        const bool grey = raster.format.layout == Layout::Grey;
        cinfo.input_components = grey ? 1 : 3;
        cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, settings.quality, TRUE);
        if (!grey) {
            // The chroma planes stay at one sample a block; the luma plane's
            // factors set the ratio.
            const ChromaSampling sampling = settings.JpegSampling();
            cinfo.comp_info[0].h_samp_factor = sampling == ChromaSampling::S444 ? 1 : 2;
            cinfo.comp_info[0].v_samp_factor = sampling == ChromaSampling::S420 ? 2 : 1;
        }
        const Resolution &resolution = metadata.resolution;
        if (resolution.Known()) {
            const bool perCm = resolution.unit == Resolution::Unit::Centimetre;
            cinfo.density_unit = resolution.unit == Resolution::Unit::None ? 0 : perCm ? 2 : 1;
            auto clamp = [](double value) {
                return static_cast<UINT16>(value < 1 ? 1 : value > 65535 ? 65535 : value + 0.5);
            };
            cinfo.X_density = clamp(resolution.x);
            cinfo.Y_density = clamp(resolution.y);
        }
        jpeg_start_compress(&cinfo, TRUE);
        for (const JpegSegment &segment : segments) {
            jpeg_write_marker(&cinfo, segment.marker, segment.bytes.data(),
                              static_cast<unsigned int>(segment.bytes.size()));
        }
        if (!metadata.icc.empty()) {
            jpeg_write_icc_profile(&cinfo, metadata.icc.data(),
                                   static_cast<unsigned int>(metadata.icc.size()));
        }
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row[1] = {const_cast<uint8_t *>(raster.Row(int32_t(cinfo.next_scanline)))};
            jpeg_write_scanlines(&cinfo, row, 1);
        }
        jpeg_finish_compress(&cinfo);
    });
    if (created) {
        jpeg_destroy_compress(&cinfo);
    }
    if (!done) {
        error = handler.message;
        return false;
    }
    file.assign(destination.buffer, destination.buffer + destination.size);
    return true;
}

constexpr std::string_view kExtensions[] = {"jpg", "jpeg", "jpe"};
constexpr Signature kSignatures[] = {Signature{"\xFF\xD8\xFF"sv}};

}  // namespace

extern const FormatEntry kJpegFormat = {
    .name = "JPEG",
    .extensions = kExtensions,
    .signatures = kSignatures,
    .holds =
        {.grey = true,
         .largestSide = 65500,
         .metadata = {.icc = true, .resolution = true, .exif = true, .xmp = true, .iptc = true}},
    .openDecoder = OpenJpegDecoder,
    .encode = EncodeJpeg,
};

}  // namespace velorin::cli

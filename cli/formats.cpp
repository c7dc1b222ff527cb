#include "formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace velorin::cli {

std::optional<FileFormat> SniffFormat(const uint8_t *head, size_t size)
{
    auto starts = [&](const char *signature, size_t length, size_t at = 0) {
        return size >= at + length && std::memcmp(head + at, signature, length) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3)) {
        return FileFormat::Jpeg;
    }
    if (starts("\x89PNG\r\n\x1A\n", 8)) {
        return FileFormat::Png;
    }
    if (starts("II*\0", 4) || starts("MM\0*", 4)) {
        return FileFormat::Tiff;
    }
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) {
        return FileFormat::Webp;
    }
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) {
        return FileFormat::Gif;
    }
    if (starts("BM", 2)) {
        return FileFormat::Bmp;
    }
    return std::nullopt;
}

std::optional<FileFormat> FormatForName(std::string_view nameOrExtension)
{
    std::string name(nameOrExtension);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "jpg" || name == "jpeg" || name == "jpe") {
        return FileFormat::Jpeg;
    }
    if (name == "png") {
        return FileFormat::Png;
    }
    if (name == "tif" || name == "tiff") {
        return FileFormat::Tiff;
    }
    if (name == "webp") {
        return FileFormat::Webp;
    }
    if (name == "gif") {
        return FileFormat::Gif;
    }
    if (name == "bmp" || name == "dib") {
        return FileFormat::Bmp;
    }
    return std::nullopt;
}

const char *FormatName(FileFormat format)
{
    switch (format) {
    case FileFormat::Jpeg:
        return "JPEG";
    case FileFormat::Png:
        return "PNG";
    case FileFormat::Tiff:
        return "TIFF";
    case FileFormat::Webp:
        return "WebP";
    case FileFormat::Gif:
        return "GIF";
    case FileFormat::Bmp:
        return "BMP";
    }
    return "?";
}

const char *FormatExtension(FileFormat format)
{
    switch (format) {
    case FileFormat::Jpeg:
        return "jpg";
    case FileFormat::Png:
        return "png";
    case FileFormat::Tiff:
        return "tif";
    case FileFormat::Webp:
        return "webp";
    case FileFormat::Gif:
        return "gif";
    case FileFormat::Bmp:
        return "bmp";
    }
    return "";
}

bool CanWrite(FileFormat format)
{
    return format != FileFormat::Gif;
}

bool HoldsSixteenBits(FileFormat format)
{
    return format == FileFormat::Png || format == FileFormat::Tiff;
}

bool HoldsAlpha(FileFormat format)
{
    return format != FileFormat::Jpeg;
}

bool HoldsGrey(FileFormat format)
{
    return format != FileFormat::Webp;
}

bool HoldsGreyAlpha(FileFormat format)
{
    return format == FileFormat::Png || format == FileFormat::Tiff;
}

int64_t LargestSide(FileFormat format)
{
    switch (format) {
    case FileFormat::Jpeg:
        return 65500;
    case FileFormat::Webp:
        return 16383;
    case FileFormat::Gif:
        return 65535;
    case FileFormat::Png:
    case FileFormat::Tiff:
    case FileFormat::Bmp:
        return INT32_MAX;
    }
    return 0;
}

std::string ReadableFormatList()
{
    return "JPEG, PNG, TIFF, WebP, GIF or BMP";
}

}  // namespace velorin::cli

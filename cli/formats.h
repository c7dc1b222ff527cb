// The file formats the tool knows: an allow-list.  Content is recognised by
// its first bytes; nothing outside this list is ever given to a decoder.
#ifndef VELORIN_CLI_FORMATS_H
#define VELORIN_CLI_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velorin::cli {

enum class FileFormat {
    Jpeg,
    Png,
    Tiff,
    Webp,
    Gif,
    Bmp,
};

// The bytes needed to recognise every format.
inline constexpr size_t kSniffBytes = 16;

// The format whose signature starts head, if any.
std::optional<FileFormat> SniffFormat(const uint8_t *head, size_t size);

// "png", "jpg"/"jpeg"/"jpe", "tif"/"tiff", "webp", "gif", "bmp"/"dib", any
// case; nothing for other names.
std::optional<FileFormat> FormatForName(std::string_view nameOrExtension);

const char *FormatName(FileFormat format);       // "JPEG", "PNG", ...
const char *FormatExtension(FileFormat format);  // "jpg", "png", ...

// What each format can hold when written.
bool CanWrite(FileFormat format);  // all but GIF
bool HoldsSixteenBits(FileFormat format);
bool HoldsAlpha(FileFormat format);
bool HoldsGrey(FileFormat format);
bool HoldsGreyAlpha(FileFormat format);
// The largest side the format can store (0: no limit of its own).
int64_t LargestSide(FileFormat format);

// "JPEG, PNG, TIFF, WebP, GIF or BMP".
std::string ReadableFormatList();

}  // namespace velorin::cli

#endif

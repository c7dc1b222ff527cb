#include "formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace velorin::cli {

// Each defined in the format's codec file.
extern const FormatEntry kJpegFormat;
extern const FormatEntry kPngFormat;
extern const FormatEntry kTiffFormat;
extern const FormatEntry kWebpFormat;
extern const FormatEntry kGifFormat;
extern const FormatEntry kBmpFormat;

namespace {

// The table of formats.  Its order is the order of the lists in messages
// and help, and of recognition (no two signatures overlap).
const FormatEntry *const kFormats[] = {
    &kJpegFormat, &kPngFormat, &kTiffFormat, &kWebpFormat, &kGifFormat, &kBmpFormat,
};

bool Matches(const Signature &signature, const uint8_t *head, size_t size)
{
    const size_t length = signature.bytes.size();
    if (size < length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const bool ignored = i >= signature.anyFrom && i < signature.anyFrom + signature.anyCount;
        if (!ignored && head[i] != uint8_t(signature.bytes[i])) {
            return false;
        }
    }
    return true;
}

// "a, b, c join d".
template <typename Each>
std::string ListOf(std::span<const FormatEntry *const> formats, const char *lastJoin, Each each)
{
    std::string list;
    for (size_t i = 0; i < formats.size(); ++i) {
        if (i > 0) {
            list += i + 1 == formats.size() ? std::string(" ") + lastJoin + " " : ", ";
        }
        list += each(*formats[i]);
    }
    return list;
}

}  // namespace

std::span<const FormatEntry *const> AllFormats()
{
    return kFormats;
}

const FormatEntry &Format(FileFormat format)
{
    for (const FormatEntry *entry : kFormats) {
        if (entry->id == format) {
            return *entry;
        }
    }
    // Every name has an entry (the registry test checks it).
    return *kFormats[0];
}

const FormatEntry &WrittenAs(FileFormat format)
{
    const FormatEntry &entry = Format(format);
    return entry.Writable() ? entry : Format(FileFormat::Png);
}

std::optional<FileFormat> SniffFormat(const uint8_t *head, size_t size)
{
    for (const FormatEntry *entry : kFormats) {
        for (const Signature &signature : entry->signatures) {
            if (Matches(signature, head, size)) {
                return entry->id;
            }
        }
    }
    return std::nullopt;
}

std::optional<FileFormat> FormatForName(std::string_view nameOrExtension)
{
    std::string name(nameOrExtension);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const FormatEntry *entry : kFormats) {
        if (std::find(entry->extensions.begin(), entry->extensions.end(), name) !=
            entry->extensions.end()) {
            return entry->id;
        }
    }
    return std::nullopt;
}

std::string ReadableFormatList(const char *lastJoin)
{
    return ListOf(kFormats, lastJoin, [](const FormatEntry &entry) { return entry.name; });
}

std::string WritableExtensionList()
{
    std::vector<const FormatEntry *> writable;
    std::copy_if(std::begin(kFormats), std::end(kFormats), std::back_inserter(writable),
                 [](const FormatEntry *entry) { return entry->Writable(); });
    return ListOf(writable, "or", [](const FormatEntry &entry) { return entry.Extension(); });
}

PixelFormat WritablePixels(PixelFormat source, const FormatCapabilities &holds, int depth)
{
    Layout layout = source.layout;
    if (!holds.alpha) {
        layout = WithAlpha(layout, false);
    }
    if (IsGrey(layout) && !holds.grey) {
        layout = AsColour(layout);
    }
    if (layout == Layout::GreyAlpha && !holds.greyAlpha) {
        layout = Layout::Rgba;
    }
    const int bits = !holds.sixteenBits ? 8 : depth != 0 ? depth : source.depth;
    return {layout, bits};
}

}  // namespace velorin::cli

#include "formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace velorin::cli {

// The table of formats, one line a format: the entry its codec file
// defines.  Its order is the order of the lists in messages and help, and
// of recognition (no two signatures overlap).  Each line both declares the
// entry and lists it, so that a new format is its codec file and one line.
#define VELORIN_CLI_FORMAT_TABLE(FORMAT) \
    FORMAT(kJpegFormat)                  \
    FORMAT(kPngFormat)                   \
    FORMAT(kTiffFormat)                  \
    FORMAT(kWebpFormat)                  \
    FORMAT(kGifFormat)                   \
    FORMAT(kBmpFormat)

#define VELORIN_CLI_DECLARE_FORMAT(entry) extern const FormatEntry entry;
VELORIN_CLI_FORMAT_TABLE(VELORIN_CLI_DECLARE_FORMAT)
#undef VELORIN_CLI_DECLARE_FORMAT

namespace {

#define VELORIN_CLI_LIST_FORMAT(entry) &entry,
const FormatEntry *const kFormats[] = {VELORIN_CLI_FORMAT_TABLE(VELORIN_CLI_LIST_FORMAT)};
#undef VELORIN_CLI_LIST_FORMAT

// What a format that is only read is written as.
constexpr std::string_view kWrittenInstead = "png";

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

const FormatEntry &WrittenAs(const FormatEntry &format)
{
    // The table has PNG and writes it (the registry test checks both).
    return format.Writable() ? format : *FormatForName(kWrittenInstead);
}

const FormatEntry *SniffFormat(const uint8_t *head, size_t size)
{
    for (const FormatEntry *entry : kFormats) {
        for (const Signature &signature : entry->signatures) {
            if (Matches(signature, head, size)) {
                return entry;
            }
        }
    }
    return nullptr;
}

const FormatEntry *FormatForName(std::string_view nameOrExtension)
{
    std::string name(nameOrExtension);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const FormatEntry *entry : kFormats) {
        if (std::find(entry->extensions.begin(), entry->extensions.end(), name) !=
            entry->extensions.end()) {
            return entry;
        }
    }
    return nullptr;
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
    int bits = source.depth;
    if (!holds.sixteenBits) {
        bits = 8;
    } else if (depth != 0) {
        bits = depth;
    } else if (source.IsFloat() && !holds.floats) {
        bits = 16;
    }
    return {layout, bits};
}

}  // namespace velorin::cli

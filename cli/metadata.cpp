#include "metadata.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <set>
#include <string_view>

namespace velorin::cli {
namespace {

std::mutex xmpToolkitMutex;

void LockXmpToolkit(void *, bool lock)
{
    if (lock) {
        xmpToolkitMutex.lock();
    } else {
        xmpToolkitMutex.unlock();
    }
}

void DropMessage(int, const char *)
{
}

std::vector<uint8_t> EncodeExif(const Exiv2::ExifData &exif, Exiv2::ByteOrder order)
{
    if (exif.empty()) {
        return {};
    }
    Exiv2::Blob blob;
    try {
        Exiv2::ExifParser::encode(blob, order, exif);
    } catch (const Exiv2::AnyError &) {
        // A maker note Exiv2 cannot write back (a camera maker's private
        // block, found twice in files that carry EXIF twice) is left out
        // rather than every other field with it.
        Exiv2::ExifData withoutMakerNote = exif;
        for (auto it = withoutMakerNote.begin(); it != withoutMakerNote.end();) {
            const bool maker = Exiv2::ExifTags::isMakerGroup(it->groupName()) ||
                               it->key() == "Exif.Photo.MakerNote" ||
                               it->groupName() == "MakerNote";
            it = maker ? withoutMakerNote.erase(it) : std::next(it);
        }
        blob.clear();
        Exiv2::ExifParser::encode(blob, order, withoutMakerNote);
    }
    return std::vector<uint8_t>(blob.begin(), blob.end());
}

// A TIFF structure (an EXIF block) read and patched in its own byte order,
// every access checked against its size.  Offsets count from its start.
class TiffBlock {
public:
    static constexpr uint16_t kShort = 3;
    static constexpr uint16_t kLong = 4;

    explicit TiffBlock(std::vector<uint8_t> &bytes) : bytes_(bytes) {}

    bool Open()
    {
        if (bytes_.size() < 8 || bytes_[0] != bytes_[1] || (bytes_[0] != 'I' && bytes_[0] != 'M')) {
            return false;
        }
        little_ = bytes_[0] == 'I';
        return Get16(2) == 42;
    }

    bool Within(uint64_t offset, uint64_t count) const
    {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }

    uint32_t Get16(size_t at) const
    {
        return little_ ? uint32_t(bytes_[at]) | uint32_t(bytes_[at + 1]) << 8
                       : uint32_t(bytes_[at]) << 8 | uint32_t(bytes_[at + 1]);
    }

    uint32_t Get32(size_t at) const
    {
        return little_ ? Get16(at) | Get16(at + 2) << 16 : Get16(at) << 16 | Get16(at + 2);
    }

    void Put16(size_t at, uint32_t value)
    {
        bytes_[at + (little_ ? 0 : 1)] = uint8_t(value);
        bytes_[at + (little_ ? 1 : 0)] = uint8_t(value >> 8);
    }

    void Put32(size_t at, uint32_t value)
    {
        Put16(at + (little_ ? 0 : 2), value & 0xFFFF);
        Put16(at + (little_ ? 2 : 0), value >> 16);
    }

    // The number of entries of the directory at offset, when all of it (and
    // the offset of the next) lies within the block; else -1.
    int64_t Entries(uint64_t offset) const
    {
        if (!Within(offset, 2)) {
            return -1;
        }
        const uint32_t count = Get16(offset);
        return Within(offset + 2, 12ull * count + 4) ? int64_t(count) : -1;
    }

    // Where the tag's entry is in the directory, or 0.
    size_t Find(uint32_t directory, uint16_t tag) const
    {
        const int64_t count = Entries(directory);
        for (int64_t i = 0; i < count; ++i) {
            const size_t entry = directory + 2 + 12 * size_t(i);
            if (Get16(entry) == tag) {
                return entry;
            }
        }
        return 0;
    }

    // The bytes one value of a type takes; 0 for a type TIFF 6 and EXIF do
    // not know.
    static uint32_t TypeSize(uint32_t type)
    {
        static constexpr uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        return type < std::size(kSizes) ? kSizes[type] : 0;
    }

    // The bytes an entry's value takes where they lie outside the entry.
    bool OutsideValue(size_t entry, uint64_t &start, uint64_t &size) const
    {
        size = uint64_t(TypeSize(Get16(entry + 2))) * Get32(entry + 4);
        start = Get32(entry + 8);
        return size > 4;
    }

    // Value index of a SHORT or LONG entry, in the entry or outside it.
    bool Number(size_t entry, uint32_t index, uint32_t &value) const
    {
        const uint32_t type = Get16(entry + 2);
        const uint64_t width = type == kShort ? 2 : type == kLong ? 4 : 0;
        if (width == 0 || index >= Get32(entry + 4)) {
            return false;
        }
        const uint64_t at =
            (width * Get32(entry + 4) > 4 ? Get32(entry + 8) : entry + 8) + width * index;
        if (!Within(at, width)) {
            return false;
        }
        value = width == 2 ? Get16(at) : Get32(at);
        return true;
    }

    // Sets a single SHORT or LONG, widening a SHORT that cannot hold it.
    bool SetNumber(size_t entry, uint32_t value)
    {
        const uint32_t type = Get16(entry + 2);
        if (Get32(entry + 4) != 1 || (type != kShort && type != kLong)) {
            return false;
        }
        if (type == kShort && value <= 0xFFFF) {
            Put16(entry + 8, value);
        } else {
            Put16(entry + 2, kLong);
            Put32(entry + 8, value);
        }
        return true;
    }

    using Entry = std::array<uint8_t, 12>;

    // A LONG entry of one value.
    Entry LongEntry(uint16_t tag, uint32_t value)
    {
        Entry entry{};
        const bool little = little_;
        auto put = [&](size_t at, uint32_t number, int size) {
            for (int i = 0; i < size; ++i) {
                entry[at + (little ? i : size - 1 - i)] = uint8_t(number >> (8 * i));
            }
        };
        put(0, tag, 2);
        put(2, kLong, 2);
        put(4, 1, 4);
        put(8, value, 4);
        return entry;
    }

    uint32_t Tag(const Entry &entry) const
    {
        return little_ ? uint32_t(entry[0]) | uint32_t(entry[1]) << 8
                       : uint32_t(entry[0]) << 8 | uint32_t(entry[1]);
    }

    std::vector<Entry> EntriesOf(uint32_t directory) const
    {
        std::vector<Entry> entries(Get16(directory));
        for (size_t i = 0; i < entries.size(); ++i) {
            std::copy_n(bytes_.begin() + directory + 2 + 12 * i, 12, entries[i].begin());
        }
        return entries;
    }

    // Copies the directory at offset (0: none, a new one) to the block's
    // end with the entries added, in tag order, and blanks the old one;
    // returns the new offset.  What its entries point at stays where it is,
    // so nothing else moves.
    uint32_t Extend(uint32_t directory, const std::vector<Entry> &added)
    {
        std::vector<Entry> entries = directory != 0 ? EntriesOf(directory) : std::vector<Entry>{};
        const uint32_t next = directory != 0 ? Get32(directory + 2 + 12 * entries.size()) : 0;
        if (directory != 0) {
            Clear(directory, 2 + 12ull * entries.size() + 4);
        }
        entries.insert(entries.end(), added.begin(), added.end());
        // Readers look entries up in tag order.
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const Entry &a, const Entry &b) { return Tag(a) < Tag(b); });
        if (bytes_.size() % 2 != 0) {
            bytes_.push_back(0);  // directories start on a word
        }
        const size_t at = bytes_.size();
        bytes_.resize(at + 2 + 12 * entries.size() + 4);
        Put16(at, uint32_t(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            std::copy(entries[i].begin(), entries[i].end(), bytes_.begin() + at + 2 + 12 * i);
        }
        Put32(at + 2 + 12 * entries.size(), next);
        return uint32_t(at);
    }

    void Clear(uint64_t start, uint64_t size)
    {
        std::fill_n(bytes_.begin() + start, size, uint8_t(0));
        cleared_.emplace_back(start, size);
    }

    // Unlinks the directory that follows the one at offset (the thumbnail's,
    // after the first), and blanks its entries, their values and the image
    // they point at, as far as nothing still linked shares their bytes.
    void DropNext(uint32_t directory, const std::vector<std::pair<uint64_t, uint64_t>> &kept)
    {
        const size_t link = directory + 2 + 12 * size_t(Get16(directory));
        const uint32_t next = Get32(link);
        Put32(link, 0);
        const int64_t count = next != 0 ? Entries(next) : -1;
        if (count < 0) {
            return;
        }
        std::vector<std::pair<uint64_t, uint64_t>> dropped = {{next, 2 + 12 * count + 4}};
        auto addImage = [&](uint16_t offsetTag, uint16_t sizeTag) {
            const size_t offsets = Find(next, offsetTag), sizes = Find(next, sizeTag);
            uint32_t offset = 0, size = 0;
            for (uint32_t i = 0;
                 offsets != 0 && sizes != 0 && Number(offsets, i, offset) && Number(sizes, i, size);
                 ++i) {
                dropped.emplace_back(offset, size);
            }
        };
        addImage(0x0201, 0x0202);  // a JPEG thumbnail
        addImage(0x0111, 0x0117);  // an uncompressed one, in strips
        for (int64_t i = 0; i < count; ++i) {
            uint64_t start = 0, size = 0;
            if (OutsideValue(next + 2 + 12 * size_t(i), start, size)) {
                dropped.emplace_back(start, size);
            }
        }
        for (const auto &range : dropped) {
            // Copies: Debian's clang cannot capture a structured binding.
            const uint64_t start = range.first, size = range.second;
            const bool shared = std::any_of(kept.begin(), kept.end(), [&](const auto &other) {
                return start < other.first + other.second && other.first < start + size;
            });
            if (!shared && Within(start, size)) {
                Clear(start, size);
            }
        }
    }

    // Cuts the blanked bytes off the block's end (and the byte that padded
    // them to a word).
    void Trim()
    {
        for (bool cut = true; cut;) {
            cut = false;
            for (const auto &[start, size] : cleared_) {
                const uint64_t end = start + size;
                if (start >= 8 && start < bytes_.size() && end + 1 >= bytes_.size() &&
                    (end >= bytes_.size() || bytes_.back() == 0)) {
                    bytes_.resize(start);
                    cut = true;
                }
            }
        }
    }

    // The bytes a directory and what its entries point at take.
    void Ranges(uint32_t directory, std::vector<std::pair<uint64_t, uint64_t>> &ranges) const
    {
        const int64_t count = Entries(directory);
        if (count < 0) {
            return;
        }
        ranges.emplace_back(directory, 2 + 12 * count + 4);
        for (int64_t i = 0; i < count; ++i) {
            uint64_t start = 0, size = 0;
            if (OutsideValue(directory + 2 + 12 * size_t(i), start, size)) {
                ranges.emplace_back(start, size);
            }
        }
    }

private:
    std::vector<uint8_t> &bytes_;
    bool little_ = true;
    std::vector<std::pair<uint64_t, uint64_t>> cleared_;
};

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kExifDirectoryTag = 0x8769;
constexpr uint16_t kGpsDirectoryTag = 0x8825;
constexpr uint16_t kInteroperabilityTag = 0xA005;
constexpr uint16_t kPixelXTag = 0xA002;
constexpr uint16_t kPixelYTag = 0xA003;

// Brings the block up to date where it lies: orientation 1, the pixel
// dimensions (added when missing, in a copy of the EXIF directory at the
// end), the thumbnail's directory unlinked and its bytes blanked.  Every
// other byte, a maker's note among them, stays where it was.  False, with
// exif untouched, when its structure is broken.
bool PatchExif(std::vector<uint8_t> &exif, int32_t width, int32_t height)
{
    std::vector<uint8_t> bytes = exif;
    TiffBlock block(bytes);
    if (!block.Open()) {
        return false;
    }
    uint32_t first = block.Get32(4);
    if (block.Entries(first) < 0) {
        return false;
    }
    const size_t orientation = block.Find(first, kOrientationTag);
    if (orientation != 0 && !block.SetNumber(orientation, 1)) {
        return false;
    }
    const size_t exifLink = block.Find(first, kExifDirectoryTag);
    const uint32_t exifDirectory = exifLink != 0 ? block.Get32(exifLink + 8) : 0;
    if (exifLink != 0 && block.Entries(exifDirectory) < 0) {
        return false;
    }

    std::vector<std::pair<uint64_t, uint64_t>> kept;
    block.Ranges(first, kept);
    if (exifLink != 0) {
        block.Ranges(exifDirectory, kept);
        if (const size_t link = block.Find(exifDirectory, kInteroperabilityTag)) {
            block.Ranges(block.Get32(link + 8), kept);
        }
    }
    if (const size_t link = block.Find(first, kGpsDirectoryTag)) {
        block.Ranges(block.Get32(link + 8), kept);
    }
    block.DropNext(first, kept);
    block.Trim();

    const std::pair<uint16_t, uint32_t> sizes[] = {{kPixelXTag, uint32_t(width)},
                                                   {kPixelYTag, uint32_t(height)}};
    if (exifLink == 0) {
        // Only the first directory links to one: it is copied too.
        std::vector<TiffBlock::Entry> entries;
        for (const auto &[tag, value] : sizes) {
            entries.push_back(block.LongEntry(tag, value));
        }
        const uint32_t created = block.Extend(0, entries);
        first = block.Extend(first, {block.LongEntry(kExifDirectoryTag, created)});
        block.Put32(4, first);
    } else {
        std::vector<TiffBlock::Entry> missing;
        for (const auto &[tag, value] : sizes) {
            const size_t entry = block.Find(exifDirectory, tag);
            if (entry == 0) {
                missing.push_back(block.LongEntry(tag, value));
            } else if (!block.SetNumber(entry, value)) {
                return false;
            }
        }
        if (!missing.empty()) {
            const uint32_t moved = block.Extend(exifDirectory, missing);
            block.Put32(block.Find(first, kExifDirectoryTag) + 8, moved);
        }
    }
    exif.swap(bytes);
    return true;
}

// Tags of a first directory that describe a file's own pixels and places:
// an EXIF block's are never put in place of the TIFF's.
bool DescribesTheFile(uint32_t tag)
{
    switch (tag) {
    case 0x00FE:  // the kind of image
    case 0x0100:  // width
    case 0x0101:  // height
    case 0x0102:  // bits per sample
    case 0x0103:  // compression
    case 0x0106:  // photometric interpretation
    case 0x0111:  // strip offsets
    case 0x0115:  // samples per pixel
    case 0x0116:  // rows per strip
    case 0x0117:  // strip byte counts
    case 0x011C:  // planar configuration
    case 0x013D:  // predictor
    case 0x0140:  // colour map
    case 0x0142:  // tile width
    case 0x0143:  // tile length
    case 0x0144:  // tile offsets
    case 0x0145:  // tile byte counts
    case 0x014A:  // sub-images
    case 0x0152:  // extra samples
    case 0x0153:  // sample format
    case 0x0201:  // a thumbnail's offset
    case 0x0202:  // and size
    case 0x02BC:  // XMP
    case 0x83BB:  // IPTC
    case 0x8649:  // Photoshop's resources
    case 0x8773:  // ICC profile
        return true;
    default:
        return false;
    }
}

// The TIFF file (one image of 8-bit samples, as the encoder writes it)
// turned big-endian: its first directory's numbers, and the values they
// point at, each in the other byte order.  8-bit pixels read the same
// either way; any other file is left as it is (false).
bool ToBigEndian(std::vector<uint8_t> &file)
{
    TiffBlock little(file);
    if (!little.Open() || file[0] != 'I') {
        return false;
    }
    const uint32_t first = little.Get32(4);
    const int64_t count = little.Entries(first);
    const size_t bits = count >= 0 ? little.Find(first, 0x0102) : 0;
    if (bits == 0 || little.Get32(first + 2 + 12 * size_t(count)) != 0) {
        return false;
    }
    uint32_t depth = 0;
    for (uint32_t i = 0; little.Number(bits, i, depth); ++i) {
        if (depth != 8) {
            return false;
        }
    }
    std::vector<uint8_t> swapped = file;
    swapped[0] = swapped[1] = 'M';
    swapped[2] = 0;
    swapped[3] = 42;
    TiffBlock big(swapped);
    big.Open();
    big.Put32(4, first);
    big.Put16(first, uint32_t(count));
    for (int64_t i = 0; i < count; ++i) {
        const size_t entry = first + 2 + 12 * size_t(i);
        const uint32_t type = little.Get16(entry + 2), values = little.Get32(entry + 4);
        const uint64_t size = uint64_t(TiffBlock::TypeSize(type)) * values;
        if (size == 0 && values != 0) {
            return false;
        }
        big.Put16(entry, little.Get16(entry));
        big.Put16(entry + 2, type);
        big.Put32(entry + 4, values);
        const uint64_t at = size > 4 ? little.Get32(entry + 8) : entry + 8;
        if (size > 4) {
            big.Put32(entry + 8, uint32_t(at));
        }
        if (!little.Within(at, size)) {
            return false;
        }
        // A rational is two 4-byte numbers; every other value one number.
        const uint64_t width = type == 5 || type == 10 ? 4 : TiffBlock::TypeSize(type);
        for (uint64_t value = at; value < at + size; value += width) {
            std::reverse_copy(file.begin() + value, file.begin() + value + width,
                              swapped.begin() + value);
        }
    }
    big.Put32(first + 2 + 12 * size_t(count), 0);
    file.swap(swapped);
    return true;
}

// Puts the EXIF block into a TIFF file (one image, written by the encoder
// and Exiv2) where the block's offsets hold as they are: at the file's
// start, its own header becoming the file's.  The file's bytes follow it,
// their offsets moved on by as much, and the file's first directory, with
// the block's fields it lacks, goes at the end; the EXIF directory and the
// maker's note stay where the block had them.  False, with file untouched,
// when the file cannot take the block's byte order or is not as expected.
bool AttachTiffExif(std::vector<uint8_t> &file, const std::vector<uint8_t> &exif)
{
    std::vector<uint8_t> bytes = exif;
    TiffBlock block(bytes);
    std::vector<uint8_t> original = file;
    TiffBlock image(original);
    if (!block.Open() || !image.Open()) {
        return false;
    }
    // A file is in one byte order: the block's, which its maker's note has.
    if (bytes[0] != original[0] && (bytes[0] != 'M' || !ToBigEndian(original) || !image.Open())) {
        return false;
    }
    const uint32_t blockFirst = block.Get32(4), imageFirst = image.Get32(4);
    const int64_t blockCount = block.Entries(blockFirst), imageCount = image.Entries(imageFirst);
    if (blockCount < 0 || imageCount < 0 || image.Get32(imageFirst + 2 + 12 * imageCount) != 0) {
        return false;
    }
    bytes.resize(bytes.size() + (4 - bytes.size() % 4) % 4);
    const uint64_t shift = bytes.size() - 8;
    if (shift + original.size() + 12 * uint64_t(blockCount + imageCount) + 8 > 0xFFFFFFFFu) {
        return false;
    }
    std::vector<TiffBlock::Entry> added;
    for (const TiffBlock::Entry &entry : block.EntriesOf(blockFirst)) {
        const uint32_t tag = block.Tag(entry);
        if (!DescribesTheFile(tag) && image.Find(imageFirst, uint16_t(tag)) == 0) {
            added.push_back(entry);
        }
    }
    // The file's offsets: where each value outside its entry lies, and
    // where its strips or tiles lie.
    for (int64_t i = 0; i < imageCount; ++i) {
        const size_t entry = imageFirst + 2 + 12 * size_t(i);
        const uint32_t tag = image.Get16(entry);
        if (tag == 0x014A || tag == kExifDirectoryTag || tag == kGpsDirectoryTag) {
            return false;  // directories of its own: not what the encoder writes
        }
        if (tag == 0x0111 || tag == 0x0144) {
            const uint32_t type = image.Get16(entry + 2), count = image.Get32(entry + 4);
            if (type != TiffBlock::kLong) {
                return false;
            }
            const uint64_t at = count > 1 ? image.Get32(entry + 8) : entry + 8;
            if (!image.Within(at, 4ull * count)) {
                return false;
            }
            for (uint32_t k = 0; k < count; ++k) {
                image.Put32(at + 4 * k, uint32_t(image.Get32(at + 4 * k) + shift));
            }
        }
        uint64_t start = 0, size = 0;
        if (image.OutsideValue(entry, start, size)) {
            image.Put32(entry + 8, uint32_t(start + shift));
        }
    }
    block.Clear(blockFirst, 2 + 12 * uint64_t(blockCount) + 4);
    bytes.insert(bytes.end(), original.begin() + 8, original.end());
    const uint32_t first = block.Extend(uint32_t(imageFirst + shift), added);
    block.Put32(4, first);
    file.swap(bytes);
    return true;
}

bool StartsWith(const std::vector<uint8_t> &bytes, size_t at, std::string_view text)
{
    return bytes.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + at,
                      [](char a, uint8_t b) { return uint8_t(a) == b; });
}

constexpr std::string_view kExifPrefix{"Exif\0\0", 6};
constexpr std::string_view kPhotoshopPrefix{"Photoshop 3.0\0", 14};
constexpr std::string_view kXmpPrefix{"http://ns.adobe.com/xap/1.0/\0", 29};

// The file's own blocks, found by walking its segments or chunks: the first
// EXIF block, and Photoshop's resources (a JPEG's APP13 segments, joined).
struct RawBlocks {
    std::vector<uint8_t> exif;
    std::vector<uint8_t> resources;
};

// Pieces of the file through Exiv2's access to it: the segments and chunks
// are walked, never the file read whole.
class IoReader {
public:
    explicit IoReader(Exiv2::BasicIo &io) : io_(io) {}

    // Empty, and false, when the file has not that many bytes there.
    bool Read(uint64_t at, size_t size, std::vector<uint8_t> &out)
    {
        out.clear();
        // A size the file cannot hold (a damaged length) takes no memory.
        if (at > io_.size() || size > io_.size() - at) {
            return false;
        }
        out.resize(size);
        if (io_.seek(int64_t(at), Exiv2::BasicIo::beg) != 0 ||
            io_.read(out.data(), long(size)) != long(size)) {
            out.clear();
            return false;
        }
        return true;
    }

private:
    Exiv2::BasicIo &io_;
};

void ScanJpeg(IoReader &in, RawBlocks &raw)
{
    std::vector<uint8_t> head, body;
    for (uint64_t at = 2; in.Read(at, 4, head) && head[0] == 0xFF;) {
        const uint8_t marker = head[1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            break;  // the image data: no metadata after it
        }
        const size_t length = size_t(head[2]) << 8 | head[3];
        if (length < 2) {
            break;
        }
        if ((marker == 0xE1 && raw.exif.empty()) || marker == 0xED) {
            if (!in.Read(at + 4, length - 2, body)) {
                break;
            }
            if (marker == 0xE1 && StartsWith(body, 0, kExifPrefix)) {
                raw.exif.assign(body.begin() + kExifPrefix.size(), body.end());
            } else if (marker == 0xED && StartsWith(body, 0, kPhotoshopPrefix)) {
                raw.resources.insert(raw.resources.end(), body.begin() + kPhotoshopPrefix.size(),
                                     body.end());
            }
        }
        at += 2 + length;
    }
}

void ScanPng(IoReader &in, RawBlocks &raw)
{
    std::vector<uint8_t> head;
    for (uint64_t at = 8; in.Read(at, 8, head);) {
        const uint64_t length = uint64_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
        if (StartsWith(head, 4, "eXIf")) {
            in.Read(at + 8, length, raw.exif);
            return;
        }
        if (StartsWith(head, 4, "IEND")) {
            return;
        }
        at += 12 + length;
    }
}

void ScanWebp(IoReader &in, RawBlocks &raw)
{
    std::vector<uint8_t> head;
    for (uint64_t at = 12; in.Read(at, 8, head);) {
        const uint64_t length =
            uint64_t(head[4]) | head[5] << 8 | head[6] << 16 | uint64_t(head[7]) << 24;
        if (StartsWith(head, 0, "EXIF")) {
            if (in.Read(at + 8, length, raw.exif) && StartsWith(raw.exif, 0, kExifPrefix)) {
                raw.exif.erase(raw.exif.begin(), raw.exif.begin() + kExifPrefix.size());
            }
            return;
        }
        at += 8 + length + length % 2;
    }
}

RawBlocks ScanBlocks(Exiv2::BasicIo &io)
{
    RawBlocks raw;
    if (io.open() != 0) {
        return raw;
    }
    IoReader in(io);
    std::vector<uint8_t> head;
    if (in.Read(0, 12, head) || in.Read(0, 3, head)) {
        if (StartsWith(head, 0, "\xFF\xD8\xFF")) {
            ScanJpeg(in, raw);
        } else if (StartsWith(head, 0, "\x89PNG")) {
            ScanPng(in, raw);
        } else if (StartsWith(head, 0, "RIFF") && StartsWith(head, 8, "WEBP")) {
            ScanWebp(in, raw);
        }
    }
    io.close();
    return raw;
}

// Photoshop's image resources, each "8BIM", a 16-bit id, a name (a Pascal
// string padded to an even length), a 32-bit size and the data, padded to
// an even length; big-endian.
struct Resource {
    uint16_t id;
    size_t start;
    size_t end;
    size_t data;
    size_t size;
};

std::vector<Resource> ParseResources(const std::vector<uint8_t> &bytes)
{
    std::vector<Resource> resources;
    for (size_t at = 0; bytes.size() >= at + 12 && StartsWith(bytes, at, "8BIM");) {
        const uint16_t id = uint16_t(bytes[at + 4] << 8 | bytes[at + 5]);
        const size_t name = bytes[at + 6];
        const size_t sizeAt = at + 6 + ((name + 2) & ~size_t(1));
        if (bytes.size() < sizeAt + 4) {
            break;
        }
        const size_t size = size_t(bytes[sizeAt]) << 24 | size_t(bytes[sizeAt + 1]) << 16 |
                            size_t(bytes[sizeAt + 2]) << 8 | bytes[sizeAt + 3];
        const size_t data = sizeAt + 4;
        if (bytes.size() - data < size) {
            break;
        }
        const size_t end = std::min(bytes.size(), data + size + size % 2);
        resources.push_back({id, at, end, data, size});
        at = end;
    }
    return resources;
}

constexpr uint16_t kIptcResource = 0x0404;

// The resources kept: all but the thumbnails (Photoshop 4's and 5's), which
// show the picture as it was.
std::vector<uint8_t> KeptResources(const std::vector<uint8_t> &bytes)
{
    std::vector<uint8_t> kept;
    for (const Resource &resource : ParseResources(bytes)) {
        if (resource.id != 0x0409 && resource.id != 0x040C) {
            kept.insert(kept.end(), bytes.begin() + resource.start, bytes.begin() + resource.end);
        }
    }
    return kept;
}

// IIM records start with their tag marker; resources with "8BIM".
bool IsIimRecords(const std::vector<uint8_t> &iptc)
{
    return !iptc.empty() && iptc[0] == 0x1C;
}

std::vector<uint8_t> IptcRecords(const std::vector<uint8_t> &resources)
{
    if (IsIimRecords(resources)) {
        return resources;
    }
    for (const Resource &resource : ParseResources(resources)) {
        if (resource.id == kIptcResource) {
            return std::vector<uint8_t>(resources.begin() + resource.data,
                                        resources.begin() + resource.data + resource.size);
        }
    }
    return {};
}

void AppendIptcResource(std::vector<uint8_t> &resources, const uint8_t *records, size_t size)
{
    const uint8_t head[] = {'8',
                            'B',
                            'I',
                            'M',
                            uint8_t(kIptcResource >> 8),
                            uint8_t(kIptcResource & 0xFF),
                            0,
                            0,
                            uint8_t(size >> 24),
                            uint8_t(size >> 16),
                            uint8_t(size >> 8),
                            uint8_t(size)};
    resources.insert(resources.end(), std::begin(head), std::end(head));
    resources.insert(resources.end(), records, records + size);
    if (size % 2 != 0) {
        resources.push_back(0);
    }
}

std::vector<uint8_t> AsResources(const std::vector<uint8_t> &iptc)
{
    if (!IsIimRecords(iptc)) {
        return iptc;
    }
    std::vector<uint8_t> resources;
    AppendIptcResource(resources, iptc.data(), iptc.size());
    return resources;
}

uint32_t Crc32(const uint8_t *data, size_t size, uint32_t crc = 0xFFFFFFFF)
{
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    return crc;
}

// An eXIf chunk right after the header chunk, before the image data as PNG
// asks.
void InsertPngExif(std::vector<uint8_t> &file, const std::vector<uint8_t> &exif)
{
    std::vector<uint8_t> chunk;
    auto put32 = [&](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            chunk.push_back(uint8_t(value >> shift));
        }
    };
    put32(uint32_t(exif.size()));
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), exif.begin(), exif.end());
    put32(~Crc32(chunk.data() + 4, chunk.size() - 4));
    constexpr size_t kAfterHeader = 8 + 8 + 13 + 4;
    file.insert(file.begin() + std::min(kAfterHeader, file.size()), chunk.begin(), chunk.end());
}

// Sets a tag only where it is there already.
template <typename Key, typename Data, typename Value>
void Reset(Data &data, const char *key, Value value)
{
    auto found = data.findKey(Key(key));
    if (found != data.end()) {
        *found = value;
    }
}

}  // namespace

void InitialiseMetadata()
{
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::LogMsg::setHandler(DropMessage);
    Exiv2::XmpParser::initialize(LockXmpToolkit, nullptr);
}

bool ReadEmbeddedMetadata(const FormatEntry &format, const std::string &path,
                          const std::vector<uint8_t> *bytes, EmbeddedMetadata &metadata,
                          std::string &error)
{
    metadata = {};
    if (!format.holds.metadata.Any()) {
        return true;
    }
    try {
        Exiv2::Image::AutoPtr image =
            bytes != nullptr
                ? Exiv2::ImageFactory::open(bytes->data(), static_cast<long>(bytes->size()))
                : Exiv2::ImageFactory::open(path, false);
        if (image.get() == nullptr) {
            error = "cannot read its metadata";
            return false;
        }
        image->readMetadata();
        const RawBlocks raw = ScanBlocks(image->io());
        Exiv2::ExifData exif = image->exifData();
        // A TIFF's resources are a tag of its first directory, and its IPTC
        // another: they travel apart from the EXIF block.
        std::vector<uint8_t> resources = raw.resources;
        auto found = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageResources"));
        if (found != exif.end()) {
            if (resources.empty()) {
                resources.resize(found->size());
                found->copy(resources.data(), Exiv2::invalidByteOrder);
            }
            exif.erase(found);
        }
        found = exif.findKey(Exiv2::ExifKey("Exif.Image.IPTCNAA"));
        if (found != exif.end()) {
            exif.erase(found);
        }
        Exiv2::ByteOrder order = image->byteOrder();
        if (order == Exiv2::invalidByteOrder) {
            order = Exiv2::littleEndian;
        }
        if (!exif.empty()) {
            found = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (found != exif.end() && found->count() > 0) {
                metadata.orientation = static_cast<int>(found->toLong());
            }
            // The file's own block where it is sound; written anew from its
            // fields only where the format holds EXIF as fields (TIFF).
            Exiv2::ExifData check;
            if (!raw.exif.empty() &&
                Exiv2::ExifParser::decode(check, raw.exif.data(), uint32_t(raw.exif.size())) !=
                    Exiv2::invalidByteOrder) {
                metadata.exif = raw.exif;
            } else {
                metadata.exif = EncodeExif(exif, order);
            }
        }
        metadata.xmp = image->xmpPacket();
        if (metadata.exif.empty() && !image->xmpData().empty()) {
            const Exiv2::XmpData &xmp = image->xmpData();
            auto orientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
            if (orientation != xmp.end() && orientation->count() > 0) {
                metadata.orientation = static_cast<int>(orientation->toLong());
            }
        }
        metadata.iptc = KeptResources(resources);
        if (IptcRecords(metadata.iptc).empty() && !image->iptcData().empty()) {
            const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(image->iptcData());
            AppendIptcResource(metadata.iptc, iptc.pData_, size_t(iptc.size_));
        }
    } catch (const Exiv2::AnyError &failure) {
        error = std::string("cannot read its metadata: ") + failure.what();
        return false;
    } catch (const std::exception &failure) {
        error = std::string("cannot read its metadata: ") + failure.what();
        return false;
    }
    if (metadata.orientation < 1 || metadata.orientation > 8) {
        metadata.orientation = 1;  // an unknown value is taken as upright
    }
    return true;
}

bool UpdateMetadata(EmbeddedMetadata &metadata, int32_t width, int32_t height, std::string &error)
{
    try {
        if (!metadata.exif.empty() && !PatchExif(metadata.exif, width, height)) {
            Exiv2::ExifData exif;
            const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(
                exif, metadata.exif.data(), static_cast<uint32_t>(metadata.exif.size()));
            // The thumbnail shows the picture before it was scaled, and
            // before it was turned upright.
            // A field given twice (files that carry EXIF twice) is kept once,
            // as first given, so that the one brought up to date is the one.
            std::set<std::string> seen;
            for (auto it = exif.begin(); it != exif.end();) {
                const bool drop = it->groupName() == "Thumbnail" || !seen.insert(it->key()).second;
                it = drop ? exif.erase(it) : std::next(it);
            }
            Reset<Exiv2::ExifKey>(exif, "Exif.Image.Orientation", uint16_t(1));
            exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
            exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
            metadata.exif = EncodeExif(exif, order);
        }
        Exiv2::XmpData xmp;
        // A packet the XMP toolkit cannot parse (photographs carry some) is
        // kept as it came: it is the file's, and nothing in it can be read
        // to be brought up to date.
        if (!metadata.xmp.empty() && Exiv2::XmpParser::decode(xmp, metadata.xmp) == 0) {
            Reset<Exiv2::XmpKey>(xmp, "Xmp.tiff.Orientation", "1");
            Reset<Exiv2::XmpKey>(xmp, "Xmp.exif.PixelXDimension", std::to_string(width));
            Reset<Exiv2::XmpKey>(xmp, "Xmp.exif.PixelYDimension", std::to_string(height));
            Reset<Exiv2::XmpKey>(xmp, "Xmp.tiff.ImageWidth", std::to_string(width));
            Reset<Exiv2::XmpKey>(xmp, "Xmp.tiff.ImageLength", std::to_string(height));
            std::string packet;
            if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) != 0) {
                error = "its XMP metadata cannot be written";
                return false;
            }
            metadata.xmp = packet;
        }
    } catch (const Exiv2::AnyError &failure) {
        error = std::string("cannot update its metadata: ") + failure.what();
        return false;
    }
    metadata.orientation = 1;
    return true;
}

namespace {

// Puts XMP, the IPTC records and (TIFF's) Photoshop resources into the file
// through Exiv2, and the EXIF fields too when exifFields.
bool EmbedThroughExiv2(std::vector<uint8_t> &file, const OutputMetadata &metadata, bool resources,
                       bool exifFields, std::string &error)
{
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
        image->readMetadata();
        Exiv2::ExifData exif;
        if (exifFields) {
            Exiv2::ExifParser::decode(exif, metadata.exif.data(),
                                      static_cast<uint32_t>(metadata.exif.size()));
        }
        if (resources && !metadata.iptc.empty()) {
            const std::vector<uint8_t> kept = AsResources(metadata.iptc);
            Exiv2::DataValue value(Exiv2::unsignedByte);
            value.read(kept.data(), long(kept.size()));
            exif.add(Exiv2::ExifKey("Exif.Image.ImageResources"), &value);
        }
        if (!exif.empty()) {
            image->setExifData(exif);
        }
        if (!metadata.xmp.empty()) {
            Exiv2::XmpData parsed;
            if (Exiv2::XmpParser::decode(parsed, metadata.xmp) == 0) {
                image->setXmpPacket(metadata.xmp);
            } else {
                // Kept as it came, written as the packet it is.
                image->xmpPacket() = metadata.xmp;
                image->writeXmpFromPacket(true);
            }
        }
        const std::vector<uint8_t> records = IptcRecords(metadata.iptc);
        if (!records.empty()) {
            Exiv2::IptcData iptc;
            if (Exiv2::IptcParser::decode(iptc, records.data(),
                                          static_cast<uint32_t>(records.size())) == 0) {
                image->setIptcData(iptc);
            }
        }
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        if (io.open() != 0) {
            error = "cannot embed the metadata";
            return false;
        }
        const long size = io.size();
        std::vector<uint8_t> result(static_cast<size_t>(size));
        io.seek(0, Exiv2::BasicIo::beg);
        if (io.read(result.data(), size) != size) {
            io.close();
            error = "cannot embed the metadata";
            return false;
        }
        io.close();
        file.swap(result);
    } catch (const Exiv2::AnyError &failure) {
        error = std::string("cannot embed the metadata: ") + failure.what();
        return false;
    }
    return true;
}

}  // namespace

bool EmbedMetadata(std::vector<uint8_t> &file, const OutputMetadata &metadata, std::string &error)
{
    if (metadata.exif.empty() && metadata.xmp.empty() && metadata.iptc.empty()) {
        return true;
    }
    // Both formats take the EXIF block as it is, after Exiv2 has done: PNG
    // in a chunk of its own, TIFF at the file's start.  Exiv2 writes a
    // TIFF's EXIF as fields only when the block cannot go in so.
    if (StartsWith(file, 0, "\x89PNG")) {
        if (!EmbedThroughExiv2(file, metadata, false, false, error)) {
            return false;
        }
        if (!metadata.exif.empty()) {
            InsertPngExif(file, metadata.exif);
        }
        return true;
    }
    const std::vector<uint8_t> encoded = metadata.exif.empty() ? std::vector<uint8_t>{} : file;
    if (!EmbedThroughExiv2(file, metadata, true, false, error)) {
        return false;
    }
    if (metadata.exif.empty() || AttachTiffExif(file, metadata.exif)) {
        return true;
    }
    file = encoded;
    return EmbedThroughExiv2(file, metadata, true, true, error);
}

bool JpegMetadataSegments(const OutputMetadata &metadata, std::vector<JpegSegment> &segments,
                          std::string &error)
{
    constexpr size_t kLargest = 0xFFFF - 2;  // a segment's bytes after its length
    segments.clear();
    if (!metadata.exif.empty()) {
        std::vector<uint8_t> exif = metadata.exif;
        if (exif.size() > kLargest - kExifPrefix.size()) {
            // Only an EXIF block from another format (PNG, WebP, TIFF) is
            // this large; Exiv2 writes it anew without its largest fields.
            try {
                Exiv2::ExifData fields;
                const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(
                    fields, metadata.exif.data(), static_cast<uint32_t>(metadata.exif.size()));
                exif = EncodeExif(fields, order);
            } catch (const Exiv2::AnyError &failure) {
                error = std::string("cannot write its EXIF metadata: ") + failure.what();
                return false;
            }
        }
        if (!exif.empty() && exif.size() <= kLargest - kExifPrefix.size()) {
            JpegSegment &segment = segments.emplace_back(JpegSegment{0xE1, {}});
            segment.bytes.assign(kExifPrefix.begin(), kExifPrefix.end());
            segment.bytes.insert(segment.bytes.end(), exif.begin(), exif.end());
        }
    }
    if (!metadata.xmp.empty()) {
        if (metadata.xmp.size() > kLargest - kXmpPrefix.size()) {
            error = "its XMP metadata is too large for a JPEG file";
            return false;
        }
        JpegSegment &segment = segments.emplace_back(JpegSegment{0xE1, {}});
        segment.bytes.assign(kXmpPrefix.begin(), kXmpPrefix.end());
        segment.bytes.insert(segment.bytes.end(), metadata.xmp.begin(), metadata.xmp.end());
    }
    // Readers join the resources of every APP13 segment in order.
    const std::vector<uint8_t> resources = AsResources(metadata.iptc);
    const size_t part = kLargest - kPhotoshopPrefix.size();
    for (size_t at = 0; at < resources.size(); at += part) {
        JpegSegment &segment = segments.emplace_back(JpegSegment{0xED, {}});
        segment.bytes.assign(kPhotoshopPrefix.begin(), kPhotoshopPrefix.end());
        segment.bytes.insert(segment.bytes.end(), resources.begin() + at,
                             resources.begin() + std::min(at + part, resources.size()));
    }
    return true;
}

}  // namespace velorin::cli

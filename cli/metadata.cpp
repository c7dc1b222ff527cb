#include "metadata.h"

#include <exiv2/exiv2.hpp>

#include <mutex>
#include <set>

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
        const Exiv2::ExifData &exif = image->exifData();
        Exiv2::ByteOrder order = image->byteOrder();
        if (order == Exiv2::invalidByteOrder) {
            order = Exiv2::littleEndian;
        }
        if (!exif.empty()) {
            auto found = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (found != exif.end() && found->count() > 0) {
                metadata.orientation = static_cast<int>(found->toLong());
            }
            metadata.exif = EncodeExif(exif, order);
        }
        metadata.xmp = image->xmpPacket();
        if (metadata.exif.empty() && !image->xmpData().empty()) {
            const Exiv2::XmpData &xmp = image->xmpData();
            auto found = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
            if (found != xmp.end() && found->count() > 0) {
                metadata.orientation = static_cast<int>(found->toLong());
            }
        }
        if (!image->iptcData().empty()) {
            const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(image->iptcData());
            metadata.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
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
        if (!metadata.exif.empty()) {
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

bool EmbedMetadata(std::vector<uint8_t> &file, const OutputMetadata &metadata, std::string &error)
{
    if (metadata.exif.empty() && metadata.xmp.empty() && metadata.iptc.empty()) {
        return true;
    }
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
        image->readMetadata();
        if (!metadata.exif.empty()) {
            Exiv2::ExifData exif;
            Exiv2::ExifParser::decode(exif, metadata.exif.data(),
                                      static_cast<uint32_t>(metadata.exif.size()));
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
        if (!metadata.iptc.empty()) {
            Exiv2::IptcData iptc;
            if (Exiv2::IptcParser::decode(iptc, metadata.iptc.data(),
                                          static_cast<uint32_t>(metadata.iptc.size())) == 0) {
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

}  // namespace velorin::cli

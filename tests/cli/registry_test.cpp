// The table of file formats against itself and against the codecs: every
// entry is found again by its signatures and extensions, and what its
// capabilities say it holds is what its encoder writes and its decoder
// reads back, pixels and metadata places both.
#include "colour.h"
#include "decoder.h"
#include "encoder.h"
#include "formats.h"
#include "metadata.h"
#include "picture_support.h"

#include <gtest/gtest.h>
#include <exiv2/exiv2.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>

namespace velorin::test {
namespace {

using cli::FormatEntry;

// Runs the codec, metadata and colour setup once per process through a function-local static,
// whose initialiser runs only on first use. The capability tests call it before encoding; the
// table tests do not.
void InitialiseOnce()
{
    static const bool done = [] {
        cli::InitialiseCodecs();
        cli::InitialiseMetadata();
        cli::InitialiseColour();
        return true;
    }();
    (void)done;
}

// Applies change to every other character starting from the first, giving mixed case: "jpeg" with
// toupper becomes "JpEg". Characters at odd positions are left as they are.
std::string Spelled(std::string_view text, int (*change)(int))
{
    std::string out(text);
    for (size_t i = 0; i < out.size(); i += 2) {
        out[i] = char(change(static_cast<unsigned char>(out[i])));
    }
    return out;
}

TEST(FormatTable, EachEntryIsCompleteAndWrittenAsAWritableOne)
{
    std::set<std::string> names;
    for (const FormatEntry *entry : cli::AllFormats()) {
        ASSERT_NE(entry, nullptr);
        SCOPED_TRACE(entry->name);
        EXPECT_TRUE(names.insert(entry->name).second) << "two entries share a name";
        ASSERT_NE(entry->openDecoder, nullptr);
        EXPECT_FALSE(entry->extensions.empty());
        EXPECT_FALSE(entry->signatures.empty());
        const FormatEntry &written = cli::WrittenAs(*entry);
        EXPECT_TRUE(written.Writable());
        if (entry->Writable()) {
            EXPECT_EQ(&written, entry);
        }
    }
}

TEST(FormatTable, ExtensionsLeadBackToTheirEntryInAnyCase)
{
    std::set<std::string> seen;
    for (const FormatEntry *entry : cli::AllFormats()) {
        SCOPED_TRACE(entry->name);
        EXPECT_EQ(std::string_view(entry->Extension()), entry->extensions.front());
        for (const std::string_view extension : entry->extensions) {
            EXPECT_TRUE(seen.insert(std::string(extension)).second) << extension;
            // Checks only even positions against lower case, because Spelled leaves the odd ones
            // untouched.
            EXPECT_EQ(Spelled(extension, ::tolower), extension) << "not lower case";
            // Only the first two spellings keep the extension's length, so they must find the
            // entry in its own or mixed case. A trailing "x" or "." must find nothing, so lookup
            // never matches a mere prefix: "png" and "PnG" find the entry, while "PnGx" and "png."
            // give null.
            for (const std::string &spelling :
                 {std::string(extension), Spelled(extension, ::toupper),
                  Spelled(extension, ::toupper) + "x", std::string(extension) + "."}) {
                const bool exact = spelling.size() == extension.size();
                EXPECT_EQ(cli::FormatForName(spelling), exact ? entry : nullptr) << spelling;
            }
        }
    }
}

TEST(FormatTable, SignaturesLeadBackToTheirEntryAndNoOther)
{
    // Seeded, so every run draws the same heads.
    std::mt19937 random(7);
    for (const FormatEntry *entry : cli::AllFormats()) {
        for (const cli::Signature &signature : entry->signatures) {
            SCOPED_TRACE(std::string(entry->name) + " " + std::to_string(signature.bytes.size()));
            const size_t length = signature.bytes.size();
            // A signature can only be checked within the bytes the sniffer looks at.
            ASSERT_LE(length, cli::kSniffBytes);
            for (int trial = 0; trial < 20; ++trial) {
                uint8_t head[cli::kSniffBytes];
                for (uint8_t &byte : head) {
                    byte = uint8_t(random());
                }
                // Positions in [anyFrom, anyFrom + anyCount) accept any byte and keep their random
                // value.
                auto ignored = [&](size_t i) {
                    return i >= signature.anyFrom && i < signature.anyFrom + signature.anyCount;
                };
                for (size_t i = 0; i < length; ++i) {
                    if (!ignored(i)) {
                        head[i] = uint8_t(signature.bytes[i]);
                    }
                }
                // The head must be recognised whole, but not when cut one byte short of the
                // signature.
                EXPECT_EQ(cli::SniffFormat(head, sizeof head), entry);
                EXPECT_NE(cli::SniffFormat(head, length - 1), entry) << "cut short";
                // Flipping the top bit of one byte inside the signature must break the match
                // unless that byte lies in the ignored window.
                const size_t changed = random() % length;
                head[changed] ^= 0x80;
                EXPECT_EQ(cli::SniffFormat(head, sizeof head) == entry, ignored(changed))
                    << "byte " << changed << " changed";
            }
        }
    }
}

// Joins items with between and puts last before the final one. {"PNG", "JPEG", "TIFF"} with ", "
// and " or " gives "PNG, JPEG or TIFF"; one item stands alone, and no items give an empty string.
std::string Listed(const std::vector<std::string> &items, const std::string &between,
                   const std::string &last)
{
    std::string list;
    for (size_t i = 0; i < items.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == items.size() ? last : between) + items[i];
    }
    return list;
}

// The readable lists name every entry in table order. The writable extension list holds each
// writable entry's first extension, the one Extension returns.
TEST(FormatTable, ListsNameEveryEntryInTableOrder)
{
    std::vector<std::string> names, extensions;
    for (const FormatEntry *entry : cli::AllFormats()) {
        names.push_back(entry->name);
        if (entry->Writable()) {
            extensions.push_back(entry->Extension());
        }
    }
    EXPECT_EQ(cli::ReadableFormatList(), Listed(names, ", ", " or "));
    EXPECT_EQ(cli::ReadableFormatList("and"), Listed(names, ", ", " and "));
    EXPECT_EQ(cli::WritableExtensionList(), Listed(extensions, ", ", " or "));
}

// The manual page's text is written by hand; its lists of formats must be
// the table's, or a format added (or dropped) goes unmentioned.
std::string ManualPage()
{
    // A page that cannot be opened yields no words and so an empty string, which the test asserts
    // against.
    std::ifstream file(VELORIN_MANUAL_PAGE);
    std::string text, word;
    while (file >> word) {  // one space between words, as roff fills lines
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// Every entry that cannot be written must be named together with the format it is written as. Four
// sentences must also appear, with extensions set in roff italics and joined by bars.
TEST(FormatTable, ManualPageListsWhatTheTableReadsAndWrites)
{
    const std::string page = ManualPage();
    ASSERT_FALSE(page.empty()) << VELORIN_MANUAL_PAGE;
    std::vector<std::string> read, written, extensions;
    for (const FormatEntry *entry : cli::AllFormats()) {
        read.push_back(entry->name);
        if (entry->Writable()) {
            written.push_back(entry->name);
            extensions.push_back(std::string("\\fI") + entry->Extension() + "\\fR");
        } else {
            const std::string instead = std::string("a ") + entry->name + " input is written as " +
                                        cli::WrittenAs(*entry).name;
            EXPECT_NE(page.find(instead), std::string::npos) << instead;
        }
    }
    for (const std::string &sentence :
         {"scale " + Listed(read, ", ", " and ") + " pictures",
          Listed(read, ", ", " and ") + " are read",
          Listed(written, ", ", " and ") + " are written",
          "\\-\\-format \" \" " + Listed(extensions, "|", "|") + " "}) {
        // A space is appended so that a sentence ending in a space also matches at the very end of
        // the page.
        EXPECT_NE((page + " ").find(sentence), std::string::npos) << sentence;
    }
}

// ---- Capabilities against the codecs ---------------------------------

std::vector<const FormatEntry *> WritableFormats()
{
    // Writable entries in table order, shared by both capability tests.
    std::vector<const FormatEntry *> writable;
    for (const FormatEntry *entry : cli::AllFormats()) {
        if (entry->Writable()) {
            writable.push_back(entry);
        }
    }
    return writable;
}

// Opens the entry's own decoder on encoded bytes and reads every row.
struct ReadBack {
    // True only when allocation, every row and Finish all succeeded.
    bool read = false;
    // Filled only when the decoder opened.
    cli::SourceInfo info;
    // Message from the first step that failed.
    std::string error;
};

// bytes is taken by value, so fmemopen works on a buffer this call owns for the whole decode.
ReadBack Decode(const FormatEntry &entry, std::vector<uint8_t> bytes)
{
    ReadBack back;
    std::FILE *file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (file == nullptr) {
        back.error = "fmemopen failed";
        return back;
    }
    // Rows are read in one call into a raster allocated from the decoder's own reported size and
    // pixel format. The && chain stops at the first failing step.
    std::unique_ptr<cli::Decoder> decoder = entry.openDecoder(file, 0, back.error);
    if (decoder) {
        back.info = decoder->Info();
        Raster rows;
        back.read =
            cli::AllocateRaster(rows, back.info.width, back.info.height, back.info.pixels,
                                back.error) &&
            decoder->ReadRows(rows.pixels.data(), rows.stride, back.info.height, back.error) &&
            decoder->Finish(back.error);
    }
    // The decoder is destroyed before the stream it was given is closed.
    decoder.reset();
    std::fclose(file);
    return back;
}

// For every writable format, layout, source depth and asked depth, WritablePixels picks a target
// format that must come back unchanged from encoding and decoding.
TEST(FormatCapabilities, WritablePixelsAreWhatTheEncoderWritesAndNoMore)
{
    InitialiseOnce();
    const Layout layouts[] = {Layout::Grey, Layout::GreyAlpha, Layout::Rgb, Layout::Rgba};
    for (const FormatEntry *entry : WritableFormats()) {
        for (const Layout layout : layouts) {
            for (const int depth : {8, 16}) {
                for (const int asked : {0, 8, 16}) {
                    const PixelFormat source{layout, depth};
                    const PixelFormat target = cli::WritablePixels(source, entry->holds, asked);
                    SCOPED_TRACE(std::string(entry->name) + " layout " +
                                 std::to_string(int(layout)) + " depth " + std::to_string(depth) +
                                 " asked " + std::to_string(asked));
                    std::vector<uint8_t> bytes;
                    std::string error;
                    ASSERT_TRUE(cli::EncodeImage(*entry, RandomRaster(9, 7, target, 3), {}, {},
                                                 bytes, error))
                        << error;
                    const ReadBack back = Decode(*entry, bytes);
                    ASSERT_TRUE(back.read) << back.error;
                    EXPECT_EQ(back.info.pixels, target);
                    // Nothing was turned away when the target equals the source. An asked depth
                    // other than the source's is a requested change, not a limit, so only the
                    // remaining cases test refusal.
                    if (target == source || (asked != 0 && asked != depth)) {
                        continue;
                    }
                    // What the capabilities turn away, the format cannot
                    // give back: refused by the encoder, or read otherwise.
                    if (cli::EncodeImage(*entry, RandomRaster(9, 7, source, 3), {}, {}, bytes,
                                         error)) {
                        // A successful encode of the refused format must decode as some other
                        // format; a failed encode also counts as refusal.
                        EXPECT_NE(Decode(*entry, bytes).info.pixels, source);
                    }
                }
            }
        }
    }
}

// Each text-bearing kind carries "registry test" so the reading test can find it. The resolution
// is 300 per inch and the ICC profile is the tool's sRGB one.
cli::OutputMetadata EveryKindOfMetadata()
{
    cli::OutputMetadata metadata;
    std::string error;
    EXPECT_TRUE(cli::SrgbProfile(metadata.icc, error)) << error;
    metadata.resolution = {300, 300, cli::Resolution::Unit::Inch};
    Exiv2::ExifData exif;
    exif["Exif.Image.Artist"] = "registry test";
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    metadata.exif.assign(blob.begin(), blob.end());
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.title"] = "lang=x-default registry test";
    // Exiv2's XmpParser::encode returns 0 on success.
    EXPECT_EQ(Exiv2::XmpParser::encode(metadata.xmp, xmp), 0);
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Headline"] = "registry test";
    const Exiv2::DataBuf records = Exiv2::IptcParser::encode(iptc);
    metadata.iptc.assign(records.pData_, records.pData_ + records.size_);
    return metadata;
}

// Each writable format encodes an RGB picture with all metadata. Every place its capabilities
// claim must come back, and every place they deny must be absent.
TEST(FormatCapabilities, MetadataPlacesAreWhatTheEncoderWrites)
{
    InitialiseOnce();
    const cli::OutputMetadata metadata = EveryKindOfMetadata();
    for (const FormatEntry *entry : WritableFormats()) {
        SCOPED_TRACE(entry->name);
        const cli::MetadataPlaces &places = entry->holds.metadata;
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(cli::EncodeImage(*entry, RandomRaster(9, 7, {Layout::Rgb, 8}, 5), metadata, {},
                                     bytes, error))
            << error;
        const ReadBack back = Decode(*entry, bytes);
        ASSERT_TRUE(back.read) << back.error;
        // The profile must come back byte for byte.
        EXPECT_EQ(back.info.icc == metadata.icc, places.icc);
        // PNG and BMP keep dots a metre, a rounding away from 300 an inch.
        EXPECT_EQ(std::abs(back.info.resolution.XPerInch() - 300) < 0.5, places.resolution);

        bool exif = false, xmp = false, iptc = false;
        try {
            // Exiv2 parses the encoded bytes from memory, independently of the tool's decoder.
            Exiv2::Image::AutoPtr image =
                Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
            image->readMetadata();
            const auto artist = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Artist"));
            // Exif counts only when the artist tag survives with its value. XMP is found by
            // searching the raw packet, and IPTC counts as present when any record is.
            exif = artist != image->exifData().end() && artist->toString() == "registry test";
            xmp = image->xmpPacket().find("registry test") != std::string::npos;
            iptc = !image->iptcData().empty();
        } catch (const Exiv2::AnyError &failure) {
            // Exiv2 knows no place in such a file; nothing can be there.
            SCOPED_TRACE(failure.what());
        }
        EXPECT_EQ(exif, places.exif);
        EXPECT_EQ(xmp, places.xmp);
        EXPECT_EQ(iptc, places.iptc);
    }
}

}  // namespace
}  // namespace velorin::test

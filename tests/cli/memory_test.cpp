// The memory budget: its size as --limit-memory takes it, its sharing
// between files read at once, and tiny files whose headers claim vast
// pictures, run as a child process whose peak resident memory is read back.
#include "memory_budget.h"
#include "picture_support.h"
#include "run_tool.h"
#include "tiff_support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <gif_lib.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace velorin::test {
namespace {

using cli::MemoryBudget;

const PixelFormat kRgb8{Layout::Rgb, 8};
const PixelFormat kRgba8{Layout::Rgba, 8};

// Under AddressSanitizer the tool's resident memory holds shadow memory and
// quarantined blocks: only what it refuses is checked there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryIsTheTools = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMemoryIsTheTools = false;
#else
constexpr bool kResidentMemoryIsTheTools = true;
#endif
#else
constexpr bool kResidentMemoryIsTheTools = true;
#endif

// What the tool may hold beyond its budget: the program, its libraries and
// what does not grow with a picture.
constexpr long kAllowanceKiB = 100 * 1024;

// ---- The budget's size and text --------------------------------------

TEST(MemorySize, TakesBytesAndPowersOf1024)
{
    struct Case {
        const char *text;
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        {"0", 0},
        {"123", 123},
        {"64M", 64ull << 20},
        {"64m", 64ull << 20},
        {"512K", 512ull << 10},
        {"2G", 2ull << 30},
        {"17179869183G", 17179869183ull << 30},
        {"17179869184G", std::nullopt},  // 2^64 bytes
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"G", std::nullopt},
        {"1.5G", std::nullopt},
        {"-1", std::nullopt},
        {"1T", std::nullopt},
        {"1 G", std::nullopt},
        {"1GB", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cli::ParseMemorySize(c.text), c.bytes) << c.text;
    }
}

TEST(MemorySize, TextRoundsANeedUp)
{
    struct Case {
        uint64_t bytes;
        const char *text;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {1ull << 30, "1 GiB"},
        {(1ull << 30) + 1, "1.1 GiB"},
        {(15ull << 29), "7.5 GiB"},
        {64ull << 20, "64 MiB"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cli::MemoryText(c.bytes), c.text) << c.bytes;
    }
}

// ---- One budget shared ------------------------------------------------

TEST(MemoryBudgetSharing, ASecondTakerWaitsUntilTheFirstGivesBack)
{
    MemoryBudget budget;
    const std::atomic<bool> stop{false};
    constexpr uint64_t kLimit = 1000;
    ASSERT_EQ(budget.Take(600, kLimit, stop), MemoryBudget::Grant::Taken);
    std::atomic<int> grant{-1};
    std::thread second([&] { grant = int(budget.Take(600, kLimit, stop)); });
    while (budget.Waiting() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(budget.InUse(), 600u);
    EXPECT_EQ(grant.load(), -1);
    // Over the limit alone: refused at once, even while another waits.
    EXPECT_EQ(budget.Take(1001, kLimit, stop), MemoryBudget::Grant::OverBudget);
    budget.Give(600);
    second.join();
    EXPECT_EQ(grant.load(), int(MemoryBudget::Grant::Taken));
    EXPECT_EQ(budget.InUse(), 600u);
    budget.Give(600);
    EXPECT_EQ(budget.InUse(), 0u);
}

TEST(MemoryBudgetSharing, AWaitEndsWhenStopIsSet)
{
    MemoryBudget budget;
    std::atomic<bool> stop{false};
    ASSERT_EQ(budget.Take(600, 1000, stop), MemoryBudget::Grant::Taken);
    std::atomic<int> grant{-1};
    std::thread second([&] { grant = int(budget.Take(600, 1000, stop)); });
    while (budget.Waiting() == 0) {
        std::this_thread::yield();
    }
    stop = true;
    second.join();
    EXPECT_EQ(grant.load(), int(MemoryBudget::Grant::Cancelled));
    EXPECT_EQ(budget.InUse(), 600u);
}

TEST(MemoryBudgetSharing, AReservationGivesBackOnce)
{
    MemoryBudget budget;
    const std::atomic<bool> stop{false};
    {
        ASSERT_EQ(budget.Take(300, 0, stop), MemoryBudget::Grant::Taken);
        cli::MemoryReservation first(budget, 300);
        cli::MemoryReservation moved = std::move(first);
        EXPECT_EQ(first.Bytes(), 0u);
        EXPECT_EQ(moved.Bytes(), 300u);
        EXPECT_EQ(budget.InUse(), 300u);
    }
    EXPECT_EQ(budget.InUse(), 0u);
}

// ---- Files that claim vast pictures --------------------------------------

void PutLittle(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(char(value >> (8 * i)));
    }
}

void PutBig(std::string &out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(char(value >> (8 * i)));
    }
}

// A little-endian TIFF of one strip, or of tiles of the given size, with
// data after the header and the directory after the data.
std::string Tiff(uint32_t width, uint32_t height, int samples, uint16_t compression,
                 const std::string &data, uint32_t tileWidth = 0, uint32_t tileHeight = 0)
{
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    std::vector<Entry> entries = {
        {256, 4, width},
        {257, 4, height},
        {258, 3, 8},
        {259, 3, compression},
        {262, 3, samples == 3 ? 2u : 1u},
    };
    if (tileWidth == 0) {
        entries.push_back({273, 4, 8});
        entries.push_back({277, 3, uint32_t(samples)});
        entries.push_back({278, 4, height});
        entries.push_back({279, 4, width * uint32_t(samples)});
    } else {
        entries.push_back({277, 3, uint32_t(samples)});
        entries.push_back({322, 4, tileWidth});
        entries.push_back({323, 4, tileHeight});
        entries.push_back({324, 4, 8});
        entries.push_back({325, 4, uint32_t(data.size())});
    }
    std::string out = "II*";
    out.push_back('\0');
    PutLittle(out, 8 + data.size(), 4);
    out += data;
    PutLittle(out, entries.size(), 2);
    for (const Entry &entry : entries) {
        PutLittle(out, entry.tag, 2);
        PutLittle(out, entry.type, 2);
        PutLittle(out, 1, 4);
        PutLittle(out, entry.value, 4);
    }
    PutLittle(out, 0, 4);
    return out;
}

// Zeros through deflate: a small file that inflates to many bytes.
std::string Deflated(size_t zeros)
{
    const std::vector<uint8_t> in(zeros, 0);
    uLongf size = compressBound(uLong(zeros));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(out.data()), &size, in.data(), uLong(zeros), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// A 24-bit BMP whose header claims width x height over 32 bytes of pixels.
std::string Bmp(int32_t width, int32_t height)
{
    std::string out = "BM";
    PutLittle(out, 14 + 40 + 32, 4);
    PutLittle(out, 0, 4);
    PutLittle(out, 54, 4);
    const uint64_t fields[] = {40, uint32_t(width), uint32_t(height)};
    for (const uint64_t field : fields) {
        PutLittle(out, field, 4);
    }
    PutLittle(out, 1, 2);   // planes
    PutLittle(out, 24, 2);  // bits
    for (int i = 0; i < 6; ++i) {
        PutLittle(out, 0, 4);
    }
    return out + std::string(32, '\0');
}

std::string JpegSegment(int marker, const std::string &body)
{
    std::string out = "\xff";
    out.push_back(char(marker));
    PutBig(out, body.size() + 2, 2);
    return out + body;
}

// A progressive JPEG's header for three full-resolution components, and a
// scan of a few bytes.
std::string ProgressiveJpeg(uint16_t width, uint16_t height)
{
    std::string out = "\xff\xd8";
    out += JpegSegment(0xdb, std::string(1, '\0') + std::string(64, '\1'));
    std::string frame;
    PutBig(frame, 8, 1);
    PutBig(frame, height, 2);
    PutBig(frame, width, 2);
    frame += std::string("\3\1\x11\0\2\x11\0\3\x11\0", 10);
    out += JpegSegment(0xc2, frame);
    out += JpegSegment(0xc4, std::string("\0\1", 2) + std::string(15, '\0') + std::string(1, '\0'));
    out += JpegSegment(0xda, std::string("\3\1\0\2\0\3\0\0\0\0", 10));
    return out + std::string(40, '\0') + "\xff\xd9";
}

// A valid GIF: one white pixel on a screen of width x height.
std::string GifOnVastScreen(uint16_t width, uint16_t height)
{
    std::string out = "GIF89a";
    PutLittle(out, width, 2);
    PutLittle(out, height, 2);
    out += std::string("\x80\0\0", 3);
    out += std::string("\0\0\0\xff\xff\xff", 6);
    out += ",";
    const uint16_t place[] = {5, 5, 1, 1};
    for (const uint16_t value : place) {
        PutLittle(out, value, 2);
    }
    out.push_back('\0');
    // LZW of minimum code size 2: clear, index 0, end.
    out += std::string("\2\2\x44\x01\0;", 6);
    return out;
}

struct BombCase {
    std::string name;
    const char *file;
    std::string bytes;
    // A piece of the one line; empty: the picture is read and written.
    const char *refusal;
};

std::vector<BombCase> Bombs()
{
    std::vector<BombCase> cases = {
        {"tiff_of_one_wide_row", "wide.tif", Tiff(400000000, 1, 1, 1, std::string(16, '\0')),
         "the file ends early (truncated)"},
        {"progressive_jpeg", "vast.jpg", ProgressiveJpeg(22000, 22700),
         "of memory to read, over the 1 GiB budget (--limit-memory)"},
        {"gif_screen_around_one_pixel", "screen.gif", GifOnVastScreen(22000, 22700), ""},
        {"tiled_tiff", "tiled.tif", Tiff(20000, 15000, 3, 8, Deflated(36 << 20), 20000, 15008),
         "of memory to read, over the 1 GiB budget (--limit-memory)"},
    };
    const int32_t widths[] = {16777217, 50000003, 100000007, 134217761};
    for (const int32_t width : widths) {
        cases.push_back({"bmp_" + std::to_string(width) + "_wide", "wide.bmp", Bmp(width, 2),
                         "the file ends early (truncated)"});
    }
    return cases;
}

RunOptions MeasuredRun()
{
    RunOptions options;
    // Few malloc arenas, so that resident memory is what the tool holds.
    options.environment = {{"MALLOC_ARENA_MAX", "2"}};
    return options;
}

void ExpectWithin(const ToolResult &result, uint64_t budget)
{
    if (kResidentMemoryIsTheTools) {
        EXPECT_GT(result.peakResidentKiB, 0);
        EXPECT_LT(result.peakResidentKiB, long(budget >> 10) + kAllowanceKiB)
            << "peak " << result.peakResidentKiB << " KiB";
    }
}

class BombTest : public ToolTest, public ::testing::WithParamInterface<BombCase> {};

TEST_P(BombTest, IsReadOrRefusedWithinTheDefaultBudget)
{
    const BombCase &c = GetParam();
    const std::string path = In(c.file);
    WriteBytes(path, c.bytes);
    const ToolResult result =
        RunTool({"-j", "1", "--size", "100", "-o", OutFolder(), path}, MeasuredRun());
    ExpectWithin(result, cli::kDefaultMemoryLimit);
    if (std::string(c.refusal).empty()) {
        EXPECT_EQ(result.exitStatus, 0) << Describe(result);
        EXPECT_EQ(OutputEntries().size(), 1u);
        return;
    }
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("velorin-scale: " + path + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
    EXPECT_TRUE(OutputEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BombTest, ::testing::ValuesIn(Bombs()),
                         [](const ::testing::TestParamInfo<BombCase> &info) {
                             return info.param.name;
                         });

// ---- A real picture and a small budget -----------------------------------

TEST_F(ToolTest, AProgressiveJpegOverASmallBudgetIsRefusedAndABaselineOneFits)
{
    // 4000 x 3000 at 4:4:4: a progressive file keeps 72 MB of coefficients;
    // a baseline one is read a few rows at a time.
    const Raster picture = RandomRaster(4000, 3000, kRgb8, 91);
    WriteWithMagick(picture, In("progressive.jpg"),
                    {"-interlace", "JPEG", "-quality", "60", "-sampling-factor", "1x1"});
    WriteWithMagick(picture, In("baseline.jpg"), {"-quality", "60", "-sampling-factor", "1x1"});
    constexpr uint64_t kBudget = 64ull << 20;

    const ToolResult refused = RunTool({"-j", "1", "--limit-memory", "64M", "--size", "400", "-o",
                                        OutFolder(), In("progressive.jpg")},
                                       MeasuredRun());
    EXPECT_EQ(refused.exitStatus, 1) << Describe(refused);
    const std::vector<std::string> lines = Lines(refused.err);
    ASSERT_EQ(lines.size(), 1u) << refused.err;
    EXPECT_NE(lines[0].find("progressive.jpg: needs "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" of memory to read, over the 64 MiB budget (--limit-memory)"),
              std::string::npos)
        << lines[0];
    ExpectWithin(refused, kBudget);

    const ToolResult fits = RunTool({"-j", "1", "--limit-memory", "64M", "--size", "400", "-o",
                                     OutFolder(), In("baseline.jpg")},
                                    MeasuredRun());
    EXPECT_EQ(fits.exitStatus, 0) << Describe(fits);
    EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"baseline.jpg"}));
    ExpectWithin(fits, kBudget);
}

// The need the tool states for a file, from its refusal under a budget of
// one byte ("needs 45.3 MiB of memory ..."), in bytes.
uint64_t StatedNeed(const std::string &path, const std::string &outFolder)
{
    const ToolResult result =
        RunTool({"--limit-memory", "1", "--size", "10", "-o", outFolder, path});
    const size_t at = result.err.find("needs ");
    if (at == std::string::npos) {
        ADD_FAILURE() << result.err;
        return 0;
    }
    char unit[8] = {};
    double value = 0;
    if (std::sscanf(result.err.c_str() + at, "needs %lf %7s", &value, unit) != 2) {
        ADD_FAILURE() << result.err;
        return 0;
    }
    const std::string units = unit;
    const int shift = units == "KiB" ? 10 : units == "MiB" ? 20 : units == "GiB" ? 30 : 0;
    return uint64_t(value * double(1ull << shift));
}

// Float samples take 4 bytes each in every row the tool holds: a float
// TIFF states a need larger than its 8-bit twin's by at least the three
// more bytes a sample of its band of tiles and of the tile being decoded.
TEST_F(ToolTest, FloatTiffRowsCountFourBytesASample)
{
    constexpr int32_t kWidth = 4000, kTile = 16;
    const TiffArrangement tiles{true, false, false};
    WriteWithLibtiff({RandomRaster(kWidth, 2 * kTile, kRgba8, 1)}, In("whole.tif"), tiles);
    WriteWithLibtiff({RandomRaster(kWidth, 2 * kTile, {Layout::Rgba, cli::kFloatDepth}, 1)},
                     In("float.tif"), tiles);
    const uint64_t whole = StatedNeed(In("whole.tif"), OutFolder());
    const uint64_t floats = StatedNeed(In("float.tif"), OutFolder());
    const uint64_t extraSamples = uint64_t(kWidth) * kTile * 4 + uint64_t(kTile) * kTile * 4;
    // The stated needs are rounded up to a tenth of their unit (MiB here).
    EXPECT_GE(floats + (1u << 20) / 10, whole + 3 * extraSamples)
        << "8-bit " << whole << ", float " << floats;
}

TEST_F(ToolTest, TwoJobsShareOneBudgetAndTheSecondWaitsForTheFirst)
{
    // Interlaced PNGs are held whole: each needs its picture.
    WriteWithMagick(RandomRaster(1500, 1000, kRgb8, 92), In("a.png"), {"-interlace", "PNG"});
    WriteWithMagick(RandomRaster(1500, 1000, kRgb8, 93), In("b.png"), {"-interlace", "PNG"});
    const uint64_t need = StatedNeed(In("a.png"), OutFolder());
    ASSERT_GT(need, 4u << 20);
    // Each needs 60% of it: the two cannot be held at once.
    const uint64_t budget = need * 10 / 6;
    const ToolResult result =
        RunTool({"-j", "2", "--limit-memory", std::to_string(budget), "--size", "100", "-o",
                 OutFolder(), In("a.png"), In("b.png")},
                MeasuredRun());
    EXPECT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"a.png", "b.png"}));
    ExpectWithin(result, budget);

    // A file over the budget alone fails at once beside one that fits.
    std::filesystem::remove_all(OutFolder());
    WriteWithMagick(RandomRaster(60, 40, kRgb8, 96), In("small.png"));
    const ToolResult mixed =
        RunTool({"-j", "2", "--limit-memory", std::to_string(need / 2), "--size", "100", "-o",
                 OutFolder(), In("a.png"), In("small.png")},
                MeasuredRun());
    EXPECT_EQ(mixed.exitStatus, 1) << Describe(mixed);
    const std::vector<std::string> lines = Lines(mixed.err);
    ASSERT_EQ(lines.size(), 1u) << mixed.err;
    EXPECT_EQ(lines[0].rfind("velorin-scale: " + In("a.png") + ": needs ", 0), 0u) << lines[0];
    EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"small.png"}));
}

// ---- The option ---------------------------------------------------------

TEST_F(ToolTest, LimitMemoryTakesSizesAndRefusesOtherText)
{
    WriteWithMagick(RandomRaster(64, 48, kRgb8, 94), In("p.png"));
    struct Case {
        const char *text;
        bool accepted;
    };
    const Case cases[] = {
        {"0", true},    {"64M", true},   {"1G", true},  {"7000k", true}, {"", false},
        {"12X", false}, {"1.5G", false}, {"-5", false}, {"M", false},    {"99999999999G", false},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(OutFolder());
        const ToolResult result =
            RunTool({"--limit-memory", c.text, "--size", "10", "-o", OutFolder(), In("p.png")});
        if (c.accepted) {
            EXPECT_EQ(result.exitStatus, 0) << c.text << "\n" << Describe(result);
            continue;
        }
        EXPECT_EQ(result.exitStatus, 2) << c.text << "\n" << Describe(result);
        EXPECT_NE(result.err.find("--limit-memory takes a size"), std::string::npos)
            << c.text << "\n"
            << result.err;
    }
}

// ---- A GIF's image on its screen ------------------------------------------

struct PlacementCase {
    const char *name;
    int left, top, width, height;
    bool interlaced;
};

class GifPlacementTest : public ToolTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(GifPlacementTest, TheScreenAroundTheImageIsClear)
{
    const PlacementCase &c = GetParam();
    constexpr int kScreenWidth = 40, kScreenHeight = 30;
    const GifColorType colours[4] = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {7, 7, 7}};
    constexpr int kClear = 3;
    const Raster indices = RandomRaster(c.width, c.height, {Layout::Grey, 8}, 95);
    int code = 0;
    GifFileType *gif = EGifOpenFileName(In("a.gif").c_str(), false, &code);
    ASSERT_NE(gif, nullptr);
    ColorMapObject *map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, kScreenWidth, kScreenHeight, 2, 0, map), GIF_OK);
    const GifByteType control[4] = {1, 0, 0, kClear};  // the last index is transparent
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, c.left, c.top, c.width, c.height, c.interlaced, nullptr),
              GIF_OK);
    // Interlaced lines go in their passes' order.
    std::vector<int> order;
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < (c.interlaced ? 4 : 1); ++pass) {
        for (int y = c.interlaced ? starts[pass] : 0; y < c.height;
             y += c.interlaced ? steps[pass] : 1) {
            order.push_back(y);
        }
    }
    for (const int y : order) {
        std::vector<GifPixelType> line(size_t(c.width));
        for (int x = 0; x < c.width; ++x) {
            line[size_t(x)] = GifPixelType(indices.Row(y)[x] % 4);
        }
        EXPECT_EQ(EGifPutLine(gif, line.data(), c.width), GIF_OK);
    }
    EXPECT_EQ(EGifCloseFile(gif, &code), GIF_OK);
    GifFreeMapObject(map);

    Raster expected;
    std::string error;
    ASSERT_TRUE(cli::AllocateRaster(expected, kScreenWidth, kScreenHeight, kRgba8, error));
    for (int y = 0; y < c.height && c.top + y < kScreenHeight; ++y) {
        for (int x = 0; x < c.width && c.left + x < kScreenWidth; ++x) {
            const int index = indices.Row(y)[x] % 4;
            uint8_t *pixel = expected.Row(c.top + y) + 4 * (c.left + x);
            if (index != kClear) {
                pixel[0] = colours[index].Red;
                pixel[1] = colours[index].Green;
                pixel[2] = colours[index].Blue;
                pixel[3] = 255;
            }
        }
    }
    // The same size: every pixel as it is.
    const ToolResult result = RunTool({"--size", "40x30!", "-o", OutFolder(), In("a.gif")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const Raster written = ReadWithMagick(Out("a.png"), kRgba8);
    // Clear pixels keep no colour of their own: compare them as clear.
    Raster seen = written;
    for (int y = 0; y < seen.height; ++y) {
        for (int x = 0; x < seen.width; ++x) {
            uint8_t *pixel = seen.Row(y) + 4 * x;
            if (pixel[3] == 0) {
                std::memset(pixel, 0, 4);
            }
        }
    }
    EXPECT_EQ(FirstDifference(expected, seen), "");
}

INSTANTIATE_TEST_SUITE_P(Table, GifPlacementTest,
                         ::testing::Values(PlacementCase{"inside", 7, 5, 10, 8, false},
                                           PlacementCase{"inside_interlaced", 3, 9, 17, 13, true},
                                           PlacementCase{"past_the_corner", 31, 22, 20, 15, false},
                                           PlacementCase{"past_the_corner_interlaced", 25, 1, 30,
                                                         40, true},
                                           // Wholly off the screen: nothing of it is kept.
                                           PlacementCase{"beside_the_screen", 45, 3, 8, 6, false},
                                           PlacementCase{"below_the_screen", 2, 35, 8, 6, true}),
                         [](const ::testing::TestParamInfo<PlacementCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velorin::test

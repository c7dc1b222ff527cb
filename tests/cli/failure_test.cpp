// Files the tool must refuse or cannot write: truncated and damaged files,
// decompression bombs, a full disk, a file-size limit, a read-only folder,
// and a batch stopped by a signal.  In every case standard error holds one
// line for each failed file and nothing else, and nothing half-written is
// left.
#include "tool_fixture.h"

#include <sys/mount.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>

namespace velorin::test {
namespace {

namespace fs = std::filesystem;

const PixelFormat kRgb8{Layout::Rgb, 8};

bool HiddenEntry(const std::string &name)
{
    return !name.empty() && name[0] == '.';
}

// ---- Damaged files ---------------------------------------------------

struct TruncationCase {
    const char *name;
    const char *file;
    std::vector<std::string> magickOptions;
    const char *reason;  // what the line must say
};

void PrintTo(const TruncationCase &c, std::ostream *out)
{
    *out << c.name;
}

class TruncatedFileTest : public ToolTest, public ::testing::WithParamInterface<TruncationCase> {};

TEST_P(TruncatedFileTest, IsOneFailureWithItsReasonAndNothingIsWritten)
{
    const TruncationCase &c = GetParam();
    const std::string path = In(c.file);
    WriteWithMagick(RandomRaster(120, 90, kRgb8, 61), path, c.magickOptions);
    std::vector<uint8_t> bytes = FileBytes(path);
    bytes.resize(bytes.size() * 6 / 10);
    WriteBytes(path, bytes);
    WriteWithMagick(RandomRaster(20, 20, kRgb8, 62), In("good.png"));

    const ToolResult result = RunTool({"--size", "40", "-o", OutFolder(), path, In("good.png")});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("velorin-scale: " + path + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"good.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TruncatedFileTest,
    ::testing::Values(
        TruncationCase{"jpeg", "cut.jpg", {}, "Premature end of JPEG file"},
        TruncationCase{
            "progressive_jpeg", "cut.jpg", {"-interlace", "JPEG"}, "Premature end of JPEG file"},
        TruncationCase{"png", "cut.png", {}, "the file ends early (truncated)"},
        TruncationCase{
            "interlaced_png", "cut.png", {"-interlace", "PNG"}, "the file ends early (truncated)"},
        TruncationCase{"tiff", "cut.tif", {"-compress", "none"}, "cannot read"},
        TruncationCase{"gif", "cut.gif", {}, "the file ends early (truncated)"},
        TruncationCase{"webp", "cut.webp", {}, "cannot read"},
        TruncationCase{"bmp", "BMP3:cut.bmp", {}, "the file ends early (truncated)"}),
    [](const ::testing::TestParamInfo<TruncationCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(ToolTest, DamagedPngDataIsAFailure)
{
    WriteWithMagick(RandomRaster(60, 40, kRgb8, 63), In("bad.png"));
    std::vector<uint8_t> bytes = FileBytes(In("bad.png"));
    bytes[bytes.size() / 2] ^= 0x55;  // inside the image data: its CRC no longer matches
    WriteBytes(In("bad.png"), bytes);
    const ToolResult result = RunTool({"--size", "10", "-o", OutFolder(), In("bad.png")});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
    // libpng's own words for the damage (a chunk's CRC or zlib's check).
    EXPECT_NE(result.err.find("cannot read: IDAT: "), std::string::npos) << result.err;
    EXPECT_TRUE(OutputEntries().empty());
}

// ---- Decompression bombs ---------------------------------------------

void PutBig32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(uint8_t(value >> shift));
    }
}

void PutChunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &data)
{
    PutBig32(png, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    PutBig32(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A PNG whose header says 40000 x 40000 colour pixels, with a few rows of
// real (zero) data: a small file that would take 4.8 GB to decode.
std::vector<uint8_t> PngBomb()
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBig32(header, 40000);
    PutBig32(header, 40000);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    PutChunk(png, "IHDR", header);
    std::vector<uint8_t> rows(size_t(64) * (1 + 40000 * 3), 0);
    uLongf size = compressBound(uLong(rows.size()));
    std::vector<uint8_t> compressed(size);
    compress2(compressed.data(), &size, rows.data(), uLong(rows.size()), 9);
    compressed.resize(size);
    PutChunk(png, "IDAT", compressed);
    PutChunk(png, "IEND", {});
    return png;
}

// A real small JPEG whose frame header is changed to say 60000 x 60000.
std::vector<uint8_t> JpegBomb(const std::string &small)
{
    std::vector<uint8_t> jpeg = FileBytes(small);
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = 60000 >> 8;
            jpeg[i + 6] = 60000 & 0xFF;
            jpeg[i + 7] = 60000 >> 8;
            jpeg[i + 8] = 60000 & 0xFF;
            break;
        }
    }
    return jpeg;
}

TEST_F(ToolTest, BombsAreRefusedFromTheirHeadersWithoutTakingPixelMemory)
{
    WriteBytes(In("bomb.png"), PngBomb());
    WriteWithMagick(RandomRaster(16, 16, kRgb8, 64), In("small.jpg"));
    WriteBytes(In("bomb.jpg"), JpegBomb(In("small.jpg")));
    WriteWithMagick(RandomRaster(30, 20, kRgb8, 65), In("good.png"));
    // 1 GiB of address space in all: far below any of the bombs (4.8 GB and
    // 10.8 GB of pixels), so a decoder that took pixel memory would fail
    // with "out of memory" rather than the limit.
    RunOptions options;
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer's shadow memory alone is larger, so a sanitized
    // build checks the refusal without the limit.)
    options.addressSpaceLimit = rlim_t(1) << 30;
#endif
    const ToolResult result = RunTool(
        {"--size", "100x100", "-o", OutFolder(), In("bomb.png"), In("bomb.jpg"), In("good.png")},
        options);
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_NE(lines[0].find("bomb."), std::string::npos) << lines[0];
    for (const std::string &line : lines) {
        EXPECT_NE(line.find("pixels, more than the limit of 500000000"), std::string::npos) << line;
    }
    EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"good.png"}));

    // The limit is the user's to change.
    const ToolResult lower =
        RunTool({"--size", "10", "--limit-pixels", "500", "-o", Root("lower"), In("good.png")});
    EXPECT_EQ(lower.exitStatus, 1) << Describe(lower);
    EXPECT_NE(lower.err.find("more than the limit of 500 "), std::string::npos) << lower.err;
    const ToolResult off =
        RunTool({"--size", "10", "--limit-pixels", "0", "-o", Root("off"), In("good.png")});
    EXPECT_EQ(off.exitStatus, 0) << Describe(off);
}

TEST_F(ToolTest, ResultsBeyondTheLimitAreRefusedToo)
{
    WriteWithMagick(RandomRaster(30, 20, kRgb8, 66), In("a.png"));
    const ToolResult result = RunTool({"--size", "40000x40000", "-o", OutFolder(), In("a.png")});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find("the result would be too large"), std::string::npos) << result.err;
}

TEST_F(ToolTest, VeryWideResultsWithinTheLimitAreWritten)
{
    // Once reported as "Unknown error" or a lack of memory.
    WriteWithMagick(RandomRaster(3, 2, kRgb8, 67), In("a.png"));
    const ToolResult result =
        RunTool({"--size", "5000000x1!", "--png-compression", "1", "-o", OutFolder(), In("a.png")});
    EXPECT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    // Wider than ImageMagick's policy lets it read: the header says it.
    const std::vector<uint8_t> png = FileBytes(Out("a.png"));
    ASSERT_GE(png.size(), 24u);
    auto big32 = [&](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
               png[at + 3];
    };
    EXPECT_EQ(big32(16), 5000000u);
    EXPECT_EQ(big32(20), 1u);
}

// ---- Full disks and read-only folders --------------------------------

// Writes an existing result, then scales over it with -f under the run
// options; the old file must survive whole.
void ExpectOldFileSurvives(const std::string &input, const std::string &folder,
                           const RunOptions &options, const std::string &reason)
{
    const std::string old = "an earlier result";
    WriteBytes(folder + "/big.png", old);
    const ToolResult result = RunTool(
        {"--size", "300x300!", "--png-compression", "0", "-f", "-o", folder, input}, options);
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find("cannot write " + folder + "/big.png: " + reason), std::string::npos)
        << lines[0];
    EXPECT_EQ(FileBytes(folder + "/big.png"), std::vector<uint8_t>(old.begin(), old.end()));
    for (const auto &entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(HiddenEntry(entry.path().filename().string()))
            << "temporary file left: " << entry.path();
    }
}

TEST_F(ToolTest, FileSizeLimitIsAnOrdinaryWriteErrorAndReplacesNothing)
{
    WriteWithMagick(RandomRaster(300, 300, kRgb8, 68), In("big.png"));
    fs::create_directory(OutFolder());
    RunOptions options;
    options.fileSizeLimit = 64 * 1024;  // the result is about 270 KB
    ExpectOldFileSurvives(In("big.png"), OutFolder(), options, "File too large");
}

// A file system of its own, mounted for the test (root only) and
// unmounted after.
class MountedFolder {
public:
    MountedFolder(const std::string &path, unsigned long flags, const char *options) : path_(path)
    {
        fs::create_directories(path);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", flags, options) == 0;
    }
    ~MountedFolder()
    {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST_F(ToolTest, FullDiskIsReportedWithTheSystemsReasonAndReplacesNothing)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    WriteWithMagick(RandomRaster(300, 300, kRgb8, 69), In("big.png"));
    MountedFolder small(OutFolder(), 0, "size=96k");
    ASSERT_TRUE(small.Mounted()) << "mount: " << std::strerror(errno);
    ExpectOldFileSurvives(In("big.png"), OutFolder(), {}, "No space left on device");
}

TEST_F(ToolTest, ReadOnlyFolderIsReportedWithTheSystemsReason)
{
    WriteWithMagick(RandomRaster(30, 20, kRgb8, 70), In("a.png"));
    std::unique_ptr<MountedFolder> mounted;
    if (geteuid() == 0) {
        // Root writes through permissions: only a read-only mount stops it.
        mounted = std::make_unique<MountedFolder>(OutFolder(), MS_RDONLY, "size=64k");
        ASSERT_TRUE(mounted->Mounted()) << "mount: " << std::strerror(errno);
    } else {
        fs::create_directory(OutFolder());
        fs::permissions(OutFolder(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    const ToolResult result = RunTool({"--size", "10", "-o", OutFolder(), In("a.png")});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(geteuid() == 0 ? "Read-only file system" : "Permission denied"),
              std::string::npos)
        << lines[0];
    if (!mounted) {
        fs::permissions(OutFolder(), fs::perms::owner_all);
    }
}

// ---- Stopping --------------------------------------------------------

struct StopCase {
    int signal;
    int exitStatus;
    const char *name;
};

class StopTest : public ToolTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, FinishesNoNewFileLeavesNoTemporaryAndSaysHowManyWereDone)
{
    const StopCase c = GetParam();
    // One picture under 30 names: each takes a few tens of milliseconds.
    WriteWithMagick(RandomRaster(1200, 900, kRgb8, 71), In("p.jpg"), {"-quality", "90"});
    std::vector<std::string> arguments = {"--size", "50%", "-j", "1", "-o", OutFolder()};
    for (int i = 0; i < 30; ++i) {
        const std::string name = In("p" + std::to_string(100 + i) + ".jpg");
        fs::create_symlink(In("p.jpg"), name);
        arguments.push_back(name);
    }
    RunOptions options;
    bool sent = false;
    options.onTick = [&](int pid, int) {
        if (!sent && OutputEntries().size() >= 3) {
            kill(pid, c.signal);
            sent = true;
        }
    };
    const ToolResult result = RunTool(arguments, options);
    ASSERT_TRUE(sent) << "the batch ended before the signal";
    EXPECT_EQ(result.exitStatus, c.exitStatus) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    std::vector<std::string> written;
    for (const std::string &name : OutputEntries()) {
        EXPECT_FALSE(HiddenEntry(name)) << "temporary file left: " << name;
        written.push_back(name);
    }
    EXPECT_LT(written.size(), 30u);
    const std::string said = "of 30 files done";
    EXPECT_NE(lines[0].find(std::to_string(written.size()) + " " + said), std::string::npos)
        << lines[0] << " (" << written.size() << " written)";
    EXPECT_NE(lines[0].find(c.signal == SIGINT ? "SIGINT" : "SIGTERM"), std::string::npos)
        << lines[0];
    for (const std::string &name : written) {
        EXPECT_EQ(IdentifyWithMagick(Out(name), "%wx%h"), "600x450") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopTest,
                         ::testing::Values(StopCase{SIGINT, 130, "sigint"},
                                           StopCase{SIGTERM, 143, "sigterm"}),
                         [](const ::testing::TestParamInfo<StopCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velorin::test

// velorin-scale run as a process on files the tests write: pixels, sizes,
// names, overwriting, and the command line.
#include "tool_fixture.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>

namespace velorin::test {
namespace {

namespace fs = std::filesystem;

// Pixel formats for the sources and for reading results back, 8 bits a sample.
const PixelFormat kRgb8{Layout::Rgb, 8};
const PixelFormat kRgba8{Layout::Rgba, 8};
const PixelFormat kGrey8{Layout::Grey, 8};

// ---- Exact pixels ----------------------------------------------------

TEST_F(ToolTest, ColourBmpReductionHasTheLibrarysExactPixels)
{
    // An empty FirstDifference means the tool's result matches ExpectedScale's reference pixel for
    // pixel. 23x17 to 7x5! shrinks each side by an uneven factor.
    const Raster source = RandomRaster(23, 17, kRgb8, 1);
    // The BMP3: prefix makes ImageMagick write a version-3 BMP, the kind the result must also be.
    WriteWithMagick(source, "BMP3:" + In("colour.bmp"));
    const ToolResult result = RunTool({"--size", "7x5!", "-o", OutFolder(), In("colour.bmp")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(DescribeWithMagick(Out("colour.bmp")), "BMP3 srgb 8");
    EXPECT_EQ(
        FirstDifference(ExpectedScale(source, 7, 5), ReadWithMagick(Out("colour.bmp"), kRgb8)), "");
}

TEST_F(ToolTest, ColourPngEnlargementHasTheLibrarysExactPixels)
{
    const Raster source = RandomRaster(5, 4, kRgb8, 2);
    // PNG colour type 2 is truecolour RGB; forcing it stops ImageMagick from picking a palette or
    // grey type for the source.
    WriteWithMagick(source, In("colour.png"), {"-define", "png:color-type=2"});
    const ToolResult result = RunTool({"--size", "13x9!", "-o", OutFolder(), In("colour.png")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    // The result keeps the input's format and colour type.
    EXPECT_EQ(DescribeWithMagick(Out("colour.png")), "PNG srgb 8");
    EXPECT_EQ(
        FirstDifference(ExpectedScale(source, 13, 9), ReadWithMagick(Out("colour.png"), kRgb8)),
        "");
}

TEST_F(ToolTest, GreyPicturesStayGreyWithExactPixels)
{
    const Raster source = RandomRaster(31, 9, kGrey8, 3);
    WriteWithMagick(source, In("grey.png"), {"-define", "png:color-type=0"});
    // -type Palette stores the grey source as an indexed BMP.
    WriteWithMagick(source, "BMP3:" + In("grey.bmp"), {"-type", "Palette"});
    const ToolResult result =
        RunTool({"--size", "10x4!", "-o", OutFolder(), In("grey.png"), In("grey.bmp")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(DescribeWithMagick(Out("grey.png")), "PNG gray 8");
    // BMP has no grey of its own: a palette of greys, 8 bits a pixel.
    const std::vector<uint8_t> bmp = FileBytes(Out("grey.bmp"));
    // The 14-byte file header and 40-byte info header put the colour table at 54; 256 entries of 4
    // bytes make the 1024.
    ASSERT_GT(bmp.size(), 54u + 1024u);
    // Offset 28 is the info header's bit count.
    EXPECT_EQ(bmp[28], 8);            // bits a pixel
    // Entries are stored blue, green, red, reserved, so entry 77 starts at 54 + 308 = 362; its
    // blue and green bytes are checked.
    EXPECT_EQ(bmp[54 + 4 * 77], 77);  // palette entry 77 is grey 77
    EXPECT_EQ(bmp[54 + 4 * 77 + 1], 77);
    for (const char *name : {"grey.png", "grey.bmp"}) {
        // The palette may not have room for every grey: the file's pixels.
        const Raster stored = ReadWithMagick(In(name), kGrey8);
        // The reference is scaled from the pixels the file holds, not from source.
        EXPECT_EQ(FirstDifference(ExpectedScale(stored, 10, 4), ReadWithMagick(Out(name), kGrey8)),
                  "")
            << name;
    }
}

TEST_F(ToolTest, PngWithAlphaIsAveragedWeightedByAlphaWithExactPixels)
{
    // 19x11 RGBA with random alpha is cut to 6x5!. By default colour is averaged weighted by each
    // pixel's alpha, which ExpectedScale's default options reproduce.
    const Raster source = RandomRaster(19, 11, kRgba8, 4);
    WriteWithMagick(source, In("alpha.png"), {"-define", "png:color-type=6"});
    const ToolResult result = RunTool({"--size", "6x5!", "-o", OutFolder(), In("alpha.png")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(DescribeWithMagick(Out("alpha.png")), "PNG srgba 8");
    EXPECT_EQ(
        FirstDifference(ExpectedScale(source, 6, 5), ReadWithMagick(Out("alpha.png"), kRgba8)), "");
    // Straight alpha on request: every channel on its own.
    const ToolResult straight = RunTool(
        {"--size", "6x5!", "--alpha", "straight", "-f", "-o", OutFolder(), In("alpha.png")});
    ASSERT_EQ(straight.exitStatus, 0) << Describe(straight);
    // The second options field asks ExpectedScale for straight alpha. The -f in the command lets
    // this run replace the first run's alpha.png.
    EXPECT_EQ(FirstDifference(ExpectedScale(source, 6, 5, {false, true}),
                              ReadWithMagick(Out("alpha.png"), kRgba8)),
              "");
}

TEST_F(ToolTest, LinearLightAveragesThroughTheSrgbTransfer)
{
    // --linear averages in linear light, and the first options field asks ExpectedScale for the
    // same.
    const Raster source = RandomRaster(21, 13, kRgb8, 5);
    WriteWithMagick(source, In("l.png"), {"-define", "png:color-type=2"});
    const ToolResult result =
        RunTool({"--size", "5x4!", "--linear", "-o", OutFolder(), In("l.png")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const Raster linear = ExpectedScale(source, 5, 4, {true, false});
    EXPECT_EQ(FirstDifference(linear, ReadWithMagick(Out("l.png"), kRgb8)), "");
    // And it is not what plain averaging gives.
    EXPECT_NE(FirstDifference(ExpectedScale(source, 5, 4), linear), "");
}

// True area weights by default, the 1/256 rule on request; 37 -> 11 is
// uneven enough that the two differ.
TEST_F(ToolTest, PrecisionChoosesTheWeights)
{
    const Raster source = RandomRaster(37, 29, kRgb8, 9);
    WriteWithMagick(source, In("p.png"), {"-define", "png:color-type=2"});
    // 37 to 11 across and 29 to 13 down are both uneven; the third options field selects the 1/256
    // weights.
    const Raster exact = ExpectedScale(source, 11, 13);
    const Raster fixed256 = ExpectedScale(source, 11, 13, {false, false, true});
    // If both references agreed, the runs below could not tell which weights the tool used.
    ASSERT_NE(FirstDifference(exact, fixed256), "");
    // With no --precision, the result must match the exact weights.
    const ToolResult byDefault = RunTool({"--size", "11x13!", "-o", OutFolder(), In("p.png")});
    ASSERT_EQ(byDefault.exitStatus, 0) << Describe(byDefault);
    EXPECT_EQ(FirstDifference(exact, ReadWithMagick(Out("p.png"), kRgb8)), "");
    // Each mode is named explicitly, and -f replaces p.png on every pass.
    for (const auto &[mode, expected] : {std::pair{"exact", &exact}, {"fixed256", &fixed256}}) {
        const ToolResult result = RunTool(
            {"--size", "11x13!", "--precision", mode, "-f", "-o", OutFolder(), In("p.png")});
        ASSERT_EQ(result.exitStatus, 0) << mode << "\n" << Describe(result);
        EXPECT_EQ(FirstDifference(*expected, ReadWithMagick(Out("p.png"), kRgb8)), "") << mode;
    }
}

// ---- Transparency ----------------------------------------------------

TEST_F(ToolTest, TransparentRedLendsNoColourToOpaqueBlue)
{
    // RandomRaster only supplies a 2x1 RGBA raster of the right shape; its 8 bytes are replaced
    // next.
    Raster source = RandomRaster(2, 1, kRgba8, 0);
    const uint8_t pixels[8] = {255, 0, 0, 0, 0, 0, 255, 255};  // transparent red, opaque blue
    std::copy(pixels, pixels + 8, source.pixels.begin());
    WriteWithMagick(source, In("edge.png"), {"-define", "png:color-type=6"});
    // The file really holds the hidden red, or the test would prove nothing.
    ASSERT_EQ(ReadWithMagick(In("edge.png"), kRgba8).pixels[0], 255);

    // Both source pixels fall into the single result pixel with equal area.
    const ToolResult result = RunTool({"--size", "1x1!", "-o", OutFolder(), In("edge.png")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const Raster written = ReadWithMagick(Out("edge.png"), kRgba8);
    ASSERT_EQ(written.pixels.size(), 4u);
    // Half covered by opaque blue: half opacity (127.5 rounds up), pure blue.
    EXPECT_EQ(written.pixels[0], 0);
    EXPECT_EQ(written.pixels[1], 0);
    EXPECT_EQ(written.pixels[2], 255);
    EXPECT_EQ(written.pixels[3], 128);
}

// ---- Sizes -----------------------------------------------------------

struct SizeCase {
    // The source's size, the --size text given, and the size the result must have.
    int sourceWidth, sourceHeight;
    const char *size;
    int width, height;
    const char *name;  // for the test's name
};

// Lets gtest print a case as its source size and size text in failure messages.
void PrintTo(const SizeCase &c, std::ostream *out)
{
    *out << c.sourceWidth << "x" << c.sourceHeight << " --size " << c.size;
}

class SizeArithmeticTest : public ToolTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeArithmeticTest, GivesTheRoundedSize)
{
    const SizeCase c = GetParam();
    // A grey source: only its dimensions matter here.
    WriteWithMagick(RandomRaster(c.sourceWidth, c.sourceHeight, kGrey8, 5), In("s.png"));
    const ToolResult result = RunTool({"--size", c.size, "-o", OutFolder(), In("s.png")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    // ImageMagick's %w and %h escapes give the result's width and height.
    EXPECT_EQ(IdentifyWithMagick(Out("s.png"), "%wx%h"),
              std::to_string(c.width) + "x" + std::to_string(c.height))
        << c.size;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SizeArithmeticTest,
    ::testing::Values(
        // WxH fits inside the box, keeping proportions.
        SizeCase{100, 50, "40x30", 40, 20, "fit_width_binds"},
        SizeCase{50, 100, "40x30", 15, 30, "fit_height_binds"},
        SizeCase{1680, 1050, "640x480", 640, 400, "fit_landscape_photo"},
        SizeCase{1050, 1680, "640x480", 300, 480, "fit_portrait_photo"},
        SizeCase{10, 4, "250x250", 250, 100, "fit_enlarges"},
        SizeCase{100, 50, "33x100", 33, 17, "fit_rounds_half_up"},
        // WxH! gives exactly that size.
        SizeCase{100, 50, "40x30!", 40, 30, "exact"},
        // WxH^ fills the box, keeping proportions.
        SizeCase{100, 50, "40x30^", 60, 30, "fill_height_binds"},
        SizeCase{50, 100, "40x30^", 40, 80, "fill_width_binds"},
        // > only shrinks, < only enlarges.
        SizeCase{100, 50, "40x30>", 40, 20, "shrink_only_shrinks"},
        SizeCase{30, 20, "40x30>", 30, 20, "shrink_only_keeps_small"},
        SizeCase{100, 50, "40>", 40, 20, "shrink_only_width"},
        SizeCase{30, 20, "60x60<", 60, 40, "enlarge_only_enlarges"},
        SizeCase{100, 50, "60x60<", 100, 50, "enlarge_only_keeps_large"},
        SizeCase{100, 50, "x100<", 200, 100, "enlarge_only_height"},
        // One side, the other keeping proportions.
        SizeCase{100, 50, "30", 30, 15, "width_alone"},
        SizeCase{100, 50, "33", 33, 17, "width_rounds_half_up"},  // 16.5 rounds up
        SizeCase{100, 50, "31", 31, 16, "width_rounds_half_up_2"},
        SizeCase{99, 50, "30", 30, 15, "width_rounds_down"},  // 15.15 rounds down
        SizeCase{100, 50, "30x", 30, 15, "width_before_an_empty_height"},
        SizeCase{100, 50, "x7", 14, 7, "height_alone"},
        SizeCase{30, 100, "x45", 14, 45, "height_rounds_half_up"},  // 13.5 rounds up
        SizeCase{1000, 10, "10", 10, 1, "width_minimum_one"},       // 0.1 becomes at least 1
        SizeCase{10, 1000, "x10", 1, 10, "height_minimum_one"},
        SizeCase{10, 4, "250", 250, 100, "enlarging_width"},
        // Percentages of both sides.
        SizeCase{40, 16, "50%", 20, 8, "percent"},
        SizeCase{5, 3, "50%", 3, 2, "percent_rounds_half_up"},  // 2.5 and 1.5 round up
        SizeCase{40, 16, "12.5%", 5, 2, "percent_decimals"},
        SizeCase{10, 10, "1%", 1, 1, "percent_minimum_one"},
        SizeCase{7, 3, "200%", 14, 6, "percent_enlarging"},
        SizeCase{64, 48, "X24", 32, 24, "capital_x"}),
    [](const ::testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

TEST_F(ToolTest, BadSizesAreUsageErrorsThatTouchNothing)
{
    WriteWithMagick(RandomRaster(8, 8, kRgb8, 6), In("s.png"));
    // Each size here must be refused: empty or zero sides, negatives, fractions of a pixel, three
    // sides, exponents, overlong numbers and misplaced marks. ! and ^ need both sides (40!, x30^),
    // though > takes one side (shrink_only_width), and a percentage takes no mark.
    for (const char *size :
         {"",    "abc",   "0x5",  "5x0", "x0",   "0",      "0x",   "x",           "-3",
          "3.5", "5x5x5", "0%",   "%",   "-10%", "1.2.3%", "50 %", "99999999999", "1e3",
          "40!", "x30^",  "50%>", "!",   ">",    "40x30!^"}) {
        const ToolResult result = RunTool({"--size", size, "-o", OutFolder(), In("s.png")});
        // Exit status 2 marks a usage error, unlike 1 for files that failed in a run.
        EXPECT_EQ(result.exitStatus, 2) << "size '" << size << "'\n" << Describe(result);
        EXPECT_NE(result.err.find("size"), std::string::npos) << size << ": " << result.err;
        // The size is checked before the output folder is made.
        EXPECT_FALSE(fs::exists(OutFolder())) << size;
    }
}

TEST_F(ToolTest, MissingAndBadArgumentsAreUsageErrors)
{
    WriteWithMagick(RandomRaster(4, 4, kRgb8, 7), In("s.png"));
    const std::string s = In("s.png");
    // One mistake per command, named in its comment; the allowed ranges are in the comments (depth
    // 8 or 16, quality 1 to 100).
    const std::vector<std::vector<std::string>> commands = {
        {"-o", OutFolder(), s},                                    // no size
        {"--size", "2", s},                                        // no folder
        {"--size", "2", "-o", OutFolder()},                        // no input
        {"--size", "2", "-o", OutFolder(), "--format", "gif", s},  // GIF is not written
        {"--size", "2", "-o", OutFolder(), "--bogus", s},          // no such option
        {"--size", "2", "-o", OutFolder(), "--depth", "12", s},    // 8 or 16
        {"--size", "2", "-o", OutFolder(), "-q", "0", s},          // 1 to 100
        {"--size", "2", "-o", OutFolder(), "--png-compression", "10", s},
        {"--size", "2", "-o", OutFolder(), "--alpha", "premultiplied", s},
        {"--size", "2", "-o", OutFolder(), "--precision", "fixed", s},
        {"--size", "2", "-o", OutFolder(), "--background", "#12345", s},
        {"--size", "2", "-o", OutFolder(), "--export-profile", "adobe", s},
        {"--size", "2", "-o", OutFolder(), "--limit-pixels", "-1", s},
        {"--size", "2", "-o", OutFolder(), "--name", "a/%s", s},
        {"--size", "2", "-o", OutFolder(), "--name", "%d", s},
        {"--size", "2", "-o", OutFolder(), "-f", "--skip-existing", s},
        {"--size", "2", "-o", "-", s, s},  // stdout takes one input
        {"--size", "2", "-o", OutFolder(), "-j", "0", s}};
    for (const auto &command : commands) {
        const ToolResult result = RunTool(command);
        // The command joined with spaces only labels failure messages.
        std::string joined;
        for (const std::string &part : command) {
            joined += part + " ";
        }
        EXPECT_EQ(result.exitStatus, 2) << joined << "\n" << Describe(result);
        EXPECT_FALSE(fs::exists(OutFolder())) << joined;
        // Every usage message starts with the program's name.
        EXPECT_NE(result.err.find("velorin-scale: "), std::string::npos) << joined << result.err;
    }
}

// ---- Failures among good files --------------------------------------

TEST_F(ToolTest, CorruptFileIsNamedOnceAndTheOthersAreWritten)
{
    WriteWithMagick(RandomRaster(12, 12, kRgb8, 8), In("first.png"));
    // 33 bytes, the whole literal. It opens like a PNG signature, so it is taken for a PNG and
    // fails while being read ("cannot read"), not while being recognised.
    WriteBytes(In("broken.png"), std::string("\x89PNG this is not a picture at all", 33));
    WriteWithMagick(RandomRaster(12, 12, kRgb8, 9), "BMP3:" + In("second.bmp"));
    WriteWithMagick(RandomRaster(12, 12, kRgb8, 10), In("third.png"));
    const ToolResult result = RunTool({"--size", "6x6", "-o", OutFolder(), In("first.png"),
                                       In("broken.png"), In("second.bmp"), In("third.png")});
    // One bad file among good ones gives exit 1, and the rest of the batch goes on.
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    // The failure is reported once, on a single line.
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(In("broken.png")), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("cannot read"), std::string::npos) << lines[0];
    // The names are sorted, and the broken input has no result.
    EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"first.png", "second.bmp", "third.png"}));
    for (const char *name : {"first.png", "second.bmp", "third.png"}) {
        EXPECT_EQ(IdentifyWithMagick(Out(name), "%wx%h"), "6x6") << name;
    }
}

TEST_F(ToolTest, MissingInputIsNamedWithTheSystemsReasonAndTheOthersAreWritten)
{
    WriteWithMagick(RandomRaster(12, 12, kRgb8, 11), In("here.png"));
    const ToolResult result =
        RunTool({"--size", "6", "-o", OutFolder(), In("absent.png"), In("here.png")});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(In("absent.png")), std::string::npos) << lines[0];
    // The system's own text for a missing file is expected, not a wording of the tool's.
    EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];
    EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"here.png"}));
}

TEST_F(ToolTest, FilesOfOtherFormatsAreNeverDecoded)
{
    // Formats off the allow-list are refused by their first bytes, whatever
    // their name says.
    WriteWithMagick(RandomRaster(8, 8, kRgb8, 12), "PPM:" + In("picture.png"));
    WriteWithMagick(RandomRaster(8, 8, kRgb8, 12), "TGA:" + In("picture.tga"));
    const ToolResult result =
        RunTool({"--size", "4", "-o", OutFolder(), In("picture.png"), In("picture.tga")});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    // One line for each refused file.
    ASSERT_EQ(lines.size(), 2u) << result.err;
    for (const std::string &line : lines) {
        EXPECT_NE(line.find("not a JPEG, PNG, TIFF, WebP, GIF or BMP file"), std::string::npos)
            << line;
    }
    // Nothing is written for either file.
    EXPECT_TRUE(OutputEntries().empty());
}

// ---- Overwriting -----------------------------------------------------

TEST_F(ToolTest, ExistingResultIsKeptByteForByteWithoutForce)
{
    WriteWithMagick(RandomRaster(10, 10, kRgb8, 12), In("a.png"));
    // The folder already holds a result from an earlier run.
    fs::create_directory(OutFolder());
    const std::string precious = "an earlier result that must survive";
    WriteBytes(Out("a.png"), precious);

    const ToolResult kept = RunTool({"--size", "5", "-o", OutFolder(), In("a.png")});
    // Without -f or --skip-existing, an existing result is a per-file failure, exit 1.
    EXPECT_EQ(kept.exitStatus, 1) << Describe(kept);
    ASSERT_EQ(Lines(kept.err).size(), 1u) << kept.err;
    EXPECT_NE(kept.err.find("exists"), std::string::npos) << kept.err;
    EXPECT_EQ(FileBytes(Out("a.png")), std::vector<uint8_t>(precious.begin(), precious.end()));
    EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"a.png"}));  // no temporary file left

    // --skip-existing resumes a batch: the file is left, without an error.
    const ToolResult skipped =
        RunTool({"--size", "5", "--skip-existing", "-o", OutFolder(), In("a.png")});
    // Skipping is silent: exit 0 and nothing on stderr.
    EXPECT_EQ(skipped.exitStatus, 0) << Describe(skipped);
    EXPECT_EQ(skipped.err, "");
    EXPECT_EQ(FileBytes(Out("a.png")), std::vector<uint8_t>(precious.begin(), precious.end()));

    const ToolResult replaced = RunTool({"--size", "5", "-f", "-o", OutFolder(), In("a.png")});
    EXPECT_EQ(replaced.exitStatus, 0) << Describe(replaced);
    // -f writes the real result over it: 10x10 at width 5 is 5x5.
    EXPECT_EQ(IdentifyWithMagick(Out("a.png"), "%wx%h"), "5x5");
    EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"a.png"}));
}

TEST_F(ToolTest, TwoInputsWithOneNameNeverReplaceEachOther)
{
    // Two inputs named same.png in different folders map to one result name.
    fs::create_directories(In("other"));
    WriteWithMagick(RandomRaster(10, 10, kRgb8, 13), In("same.png"));
    WriteWithMagick(RandomRaster(20, 20, kRgb8, 14), In("other/same.png"));
    const ToolResult result =
        RunTool({"--size", "50%", "-o", OutFolder(), In("same.png"), In("other/same.png")});
    // The second input is refused rather than written over the first input's result.
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(In("other/same.png")), std::string::npos) << result.err;
    // 10x10 at 50% is 5x5, while the 20x20 input would have given 10x10.
    EXPECT_EQ(IdentifyWithMagick(Out("same.png"), "%wx%h"), "5x5");  // the first input's result
}

// The output folder given as the input's own folder, through a link to it,
// or by a longer path: the same file, whatever its name says.
TEST_F(ToolTest, ResultNeverReplacesItsOwnInputEvenWithForce)
{
    fs::create_directories(Root("elsewhere"));
    // A link to in/ names the same folder by another path.
    fs::create_directory_symlink(Root("in"), Root("link"));
    const Raster source = RandomRaster(12, 10, kRgb8, 30);
    WriteWithMagick(source, In("a.png"), {"-define", "png:color-type=2"});
    const std::vector<uint8_t> original = FileBytes(In("a.png"));
    WriteWithMagick(RandomRaster(12, 10, kRgb8, 31), Root("elsewhere/b.png"));
    // The input's folder is named plainly, through the link, and with .. and a trailing slash;
    // each is tried with and without -f.
    for (const std::string &folder : {Root("in"), Root("link"), Root("in/../in/")}) {
        for (const bool force : {true, false}) {
            SCOPED_TRACE(folder + (force ? " with -f" : " without -f"));
            std::vector<std::string> command = {"--size", "6x5!",      "-o",
                                                folder,   In("a.png"), Root("elsewhere/b.png")};
            if (force) {
                command.insert(command.begin(), "-f");
            }
            const ToolResult result = RunTool(command);
            EXPECT_EQ(result.exitStatus, 1) << Describe(result);
            const std::vector<std::string> lines = Lines(result.err);
            ASSERT_EQ(lines.size(), 1u) << result.err;
            EXPECT_NE(lines[0].find(In("a.png")), std::string::npos) << lines[0];
            // The message points to --in-place, the option that allows replacing an input.
            EXPECT_NE(lines[0].find("--in-place"), std::string::npos) << lines[0];
            EXPECT_EQ(FileBytes(In("a.png")), original);
            // The rest of the batch goes on.
            EXPECT_EQ(IdentifyWithMagick(In("b.png"), "%wx%h"), "6x5");
            // Removed so the next pass, which may lack -f, does not fail on an existing b.png.
            fs::remove(In("b.png"));
        }
    }
}

// a.png's result, a_small.png, would take the place of the input
// a_small.png, which may not have been read yet.
TEST_F(ToolTest, ResultNeverReplacesAnotherInputOfTheRun)
{
    // With --name %s_small, a.png gives a_small.png, which is also an input, and a_small.png gives
    // a_small_small.png.
    WriteWithMagick(RandomRaster(12, 10, kRgb8, 33), In("a.png"));
    WriteWithMagick(RandomRaster(12, 10, kRgb8, 34), In("a_small.png"));
    const std::vector<uint8_t> original = FileBytes(In("a_small.png"));
    // Neither -f nor --in-place permits this; -j 1 runs one file at a time.
    for (const char *permission : {"-f", "--in-place"}) {
        const ToolResult result = RunTool({"--size", "6", "--name", "%s_small", permission, "-j",
                                           "1", "-o", Root("in"), In("a.png"), In("a_small.png")});
        EXPECT_EQ(result.exitStatus, 1) << Describe(result);
        ASSERT_EQ(Lines(result.err).size(), 1u) << permission << "\n" << result.err;
        EXPECT_NE(result.err.find(In("a.png") + ": its output " + In("a_small.png") +
                                  " is the input " + In("a_small.png")),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(FileBytes(In("a_small.png")), original) << permission;
        EXPECT_EQ(IdentifyWithMagick(In("a_small_small.png"), "%wx%h"), "6x5") << permission;
        // Removed so the next pass, --in-place without -f, does not meet an existing result.
        fs::remove(In("a_small_small.png"));
    }
}

TEST_F(ToolTest, InPlaceReplacesTheInputInOneStep)
{
    const Raster source = RandomRaster(14, 9, kRgb8, 32);
    WriteWithMagick(source, In("a.png"), {"-define", "png:color-type=2"});
    // -o names the input's own folder, so the result's path is the input's path; --in-place allows
    // exactly that replacement.
    const ToolResult result =
        RunTool({"--size", "7x3!", "--in-place", "-o", Root("in"), In("a.png")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    // Read from in/: the input itself now holds the 7x3 result.
    EXPECT_EQ(FirstDifference(ExpectedScale(source, 7, 3), ReadWithMagick(In("a.png"), kRgb8)), "");
    // No temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(Root("in"))) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.png"}));
    // --in-place lets only the input itself be replaced: another existing
    // result still needs --force.
    fs::create_directory(OutFolder());
    WriteBytes(Out("a.png"), std::string("an earlier result"));
    const ToolResult other = RunTool({"--size", "5", "--in-place", "-o", OutFolder(), In("a.png")});
    EXPECT_EQ(other.exitStatus, 1) << Describe(other);
    // --in-place does not stand in for -f for a result other than the input.
    EXPECT_NE(other.err.find("already exists"), std::string::npos) << other.err;
}

// Two runs resuming one batch at once: a result the other run finishes
// first, found there only at the last step, is as good as one found at the
// start.
TEST_F(ToolTest, TwoRunsWithSkipExistingShareOneFolder)
{
    std::vector<Raster> sources;
    std::vector<std::string> names;
    // -j 2 in each of two processes at once; --skip-existing is what lets both share out/.
    std::vector<std::string> command = {"-s", "40x30!",   "-j", "2", "--skip-existing",
                                        "-o", OutFolder()};
    // Names p10 to p29 all have two digits, so sorted order is the order pushed, which is what
    // OutputEntries' sorted list is compared with.
    for (int i = 0; i < 20; ++i) {
        sources.push_back(RandomRaster(160, 120, kRgb8, 100 + uint32_t(i)));
        names.push_back("p" + std::to_string(10 + i) + ".png");
        WriteWithMagick(sources.back(), In(names.back()), {"-define", "png:color-type=2"});
        command.push_back(In(names.back()));
    }
    // std::launch::async starts each run on its own thread right away, so the two processes
    // overlap.
    auto first = std::async(std::launch::async, [&] { return RunTool(command); });
    auto second = std::async(std::launch::async, [&] { return RunTool(command); });
    // Both must end cleanly: a file the other run finished counts as skipped, not as an error.
    for (const ToolResult &result : {first.get(), second.get()}) {
        EXPECT_EQ(result.exitStatus, 0) << Describe(result);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(OutputEntries(), names);  // and no temporary file left
    for (size_t i = 0; i < names.size(); ++i) {
        // Each result is whole and correct, whichever run wrote it.
        EXPECT_EQ(FirstDifference(ExpectedScale(sources[i], 40, 30),
                                  ReadWithMagick(Out(names[i]), kRgb8)),
                  "")
            << names[i];
    }
}

// ---- Places that cannot be written ----------------------------------

TEST_F(ToolTest, FolderUnderARegularFileFailsWithItsName)
{
    // Even root cannot make a folder inside a regular file.
    WriteWithMagick(RandomRaster(4, 4, kRgb8, 15), In("a.png"));
    // A regular file stands where a parent folder would have to be made.
    WriteBytes(Root("plain-file"), std::string("not a folder"));
    const std::string folder = Root("plain-file/out");
    const ToolResult result = RunTool({"--size", "2", "-o", folder, In("a.png")});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
    // The message names the folder that could not be made.
    EXPECT_NE(result.err.find(folder), std::string::npos) << result.err;
    const std::string text = "not a folder";
    // The file in the way is left as it was.
    EXPECT_EQ(FileBytes(Root("plain-file")), std::vector<uint8_t>(text.begin(), text.end()));
}

TEST_F(ToolTest, ResultThatCannotBeWrittenIsNamedAndTheOthersAreWritten)
{
    // A folder stands where one result should go: even root cannot rename a
    // file over it, so writing that result fails at the last step.
    WriteWithMagick(RandomRaster(8, 8, kRgb8, 16), In("blocked.png"));
    WriteWithMagick(RandomRaster(8, 8, kRgb8, 17), In("free.png"));
    // A folder sits at the result's exact path.
    fs::create_directories(Out("blocked.png"));
    const ToolResult result =
        RunTool({"--size", "4", "-f", "-o", OutFolder(), In("blocked.png"), In("free.png")});
    // -f does not help: the failure comes at the last step of writing, and exit is 1.
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(In("blocked.png")), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("cannot write"), std::string::npos) << lines[0];
    // The system's text for EISDIR.
    EXPECT_NE(lines[0].find("Is a directory"), std::string::npos) << lines[0];
    EXPECT_EQ(IdentifyWithMagick(Out("free.png"), "%wx%h"), "4x4");
    // The folder is left in place, and free.png is written all the same.
    EXPECT_TRUE(fs::is_directory(Out("blocked.png")));
    EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"blocked.png", "free.png"}));
}

// ---- Names, folders and streams -------------------------------------

TEST_F(ToolTest, ContentDecidesTheInputFormatAndNameTheOutputFormat)
{
    // PNG content under a .bmp name: read as PNG, written as BMP.
    const Raster source = RandomRaster(9, 9, kRgb8, 18);
    // PNG24: makes ImageMagick write RGB PNG data into a file named .bmp.
    WriteWithMagick(source, "PNG24:" + In("misnamed.bmp"));
    const ToolResult result = RunTool({"--size", "3", "-o", OutFolder(), In("misnamed.bmp")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    // The output format follows the result's name (.bmp), not the input's content.
    EXPECT_EQ(DescribeWithMagick(Out("misnamed.bmp")), "BMP3 srgb 8");
    EXPECT_EQ(
        FirstDifference(ExpectedScale(source, 3, 3), ReadWithMagick(Out("misnamed.bmp"), kRgb8)),
        "");
}

TEST_F(ToolTest, FormatOptionChangesFormatAndExtension)
{
    // RandomRaster gives the shape; every RGB triple is then set to one colour.
    Raster flat = RandomRaster(16, 12, kRgb8, 0);
    // Steps of 3: one RGB pixel a pass.
    for (size_t i = 0; i < flat.pixels.size(); i += 3) {
        flat.pixels[i] = 40;
        flat.pixels[i + 1] = 120;
        flat.pixels[i + 2] = 200;
    }
    WriteWithMagick(flat, In("flat.png"));
    const ToolResult result =
        RunTool({"--size", "8", "--format", "jpg", "-o", OutFolder(), In("flat.png")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    // --format jpg changes the result's extension as well as its format.
    EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"flat.jpg"}));
    EXPECT_EQ(DescribeWithMagick(Out("flat.jpg")), "JPEG srgb 8");
    // JPEG is lossy; a flat colour at quality 90 stays within a few levels.
    const Raster written = ReadWithMagick(Out("flat.jpg"), kRgb8);
    // 16x12 at width 8 is 8x6.
    ASSERT_EQ(written.width, 8);
    ASSERT_EQ(written.height, 6);
    EXPECT_EQ(FirstDifference(ExpectedScale(flat, 8, 6), written, 4), "");
}

TEST_F(ToolTest, QualityChangesTheJpegQuality)
{
    WriteWithMagick(RandomRaster(32, 32, kRgb8, 19), In("q.png"));
    // -f because the second pass replaces q.jpg.
    for (const char *quality : {"35", "90"}) {
        const ToolResult result = RunTool({"--size", "16", "-q", quality, "--format", "jpg", "-f",
                                           "-o", OutFolder(), In("q.png")});
        ASSERT_EQ(result.exitStatus, 0) << Describe(result);
        // %Q is the JPEG quality ImageMagick reports for the file.
        EXPECT_EQ(IdentifyWithMagick(Out("q.jpg"), "%Q"), quality);
    }
}

TEST_F(ToolTest, PngCompressionChangesTheSizeNotThePixels)
{
    // Smooth pixels, which compression can shrink.
    Raster source = RandomRaster(64, 64, kGrey8, 20);
    // x·2 + y runs from 0 to 126 + 63 = 189, within a byte, making a smooth ramp.
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            source.Row(y)[x] = uint8_t(x * 2 + y);
        }
    }
    WriteWithMagick(source, In("c.png"));
    std::vector<size_t> sizes;
    for (const char *level : {"0", "9"}) {
        const ToolResult result = RunTool(
            {"--size", "64x64!", "--png-compression", level, "-f", "-o", OutFolder(), In("c.png")});
        ASSERT_EQ(result.exitStatus, 0) << Describe(result);
        // 64x64! keeps the size, so the pixels must come back unchanged at either level.
        EXPECT_EQ(FirstDifference(source, ReadWithMagick(Out("c.png"), kGrey8)), "") << level;
        sizes.push_back(FileBytes(Out("c.png")).size());
    }
    // Level 0 is the first entry, and its file must be larger than level 9's.
    EXPECT_GT(sizes[0], sizes[1]);
}

TEST_F(ToolTest, RecursiveRecreatesTheTreeAndNameTemplateNamesTheResults)
{
    fs::create_directories(In("trip/day1"));
    fs::create_directories(In("trip/day2/evening"));
    WriteWithMagick(RandomRaster(20, 10, kRgb8, 21), In("trip/a.png"));
    WriteWithMagick(RandomRaster(20, 10, kRgb8, 22), In("trip/day1/b.jpg"));
    WriteWithMagick(RandomRaster(20, 10, kRgb8, 23), In("trip/day2/evening/c.tif"));
    // A file that is not a picture, inside the tree.
    WriteBytes(In("trip/notes.txt"), std::string("not a picture"));
    const ToolResult result =
        RunTool({"--size", "10", "-r", "--name", "%s_small", "-o", OutFolder(), In("trip")});
    // -r walks the tree, and exit 0 shows notes.txt is passed over without a failure.
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    for (const char *name : {"a_small.png", "day1/b_small.jpg", "day2/evening/c_small.tif"}) {
        // 20x10 at width 10 is 10x5. The tree is recreated under out/, with %s keeping each stem
        // and each extension kept.
        EXPECT_EQ(IdentifyWithMagick(Out(name), "%wx%h"), "10x5") << name;
    }
    // Nothing is made for the text file under either name.
    EXPECT_FALSE(fs::exists(Out("notes.txt")));
    EXPECT_FALSE(fs::exists(Out("notes_small.txt")));

    // Without -r a folder is one failure, named.
    const ToolResult flat = RunTool({"--size", "10", "-o", Root("flat"), In("trip")});
    // Without -r a folder input fails on its own, and the message mentions -r.
    EXPECT_EQ(flat.exitStatus, 1) << Describe(flat);
    ASSERT_EQ(Lines(flat.err).size(), 1u) << flat.err;
    EXPECT_NE(flat.err.find("-r"), std::string::npos) << flat.err;
}

TEST_F(ToolTest, StandardInputToStandardOutput)
{
    const Raster source = RandomRaster(12, 8, kRgb8, 24);
    WriteWithMagick(source, In("in.png"), {"-define", "png:color-type=2"});
    const std::vector<uint8_t> bytes = FileBytes(In("in.png"));
    RunOptions options;
    // The PNG's bytes are fed on standard input.
    options.standardInput.assign(bytes.begin(), bytes.end());
    const ToolResult result =
        RunTool({"--size", "6x4!", "--format", "png", "-o", "-", "-"}, options);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    // stderr stays empty, and result.out holds the picture's bytes.
    EXPECT_EQ(result.err, "");
    // Written to a file so ImageMagick can read it.
    WriteBytes(Root("piped.png"), result.out);
    EXPECT_EQ(
        FirstDifference(ExpectedScale(source, 6, 4), ReadWithMagick(Root("piped.png"), kRgb8)), "");
}

// ---- Cropping to fill ------------------------------------------------

// The window a gravity names, worked out here from the names' plain
// meaning: the far side for east and south, halves rounded down between.
Raster Cut(const Raster &picture, const std::string &gravity, int32_t width, int32_t height)
{
    // The spare pixels on each axis. For a 13x8 fill cut to 10x8, spareX is 3: west gives x0 0,
    // east gives 3, and the middle gives 3/2 = 1.
    const int32_t spareX = picture.width - width, spareY = picture.height - height;
    // Case is ignored and sides are found as substrings, so northeast has both north and east, and
    // centre or center has neither.
    const auto has = [&gravity](const char *side) {
        std::string lower = gravity;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return lower.find(side) != std::string::npos;
    };
    const int32_t x0 = has("west") ? 0 : has("east") ? spareX : spareX / 2;
    const int32_t y0 = has("north") ? 0 : has("south") ? spareY : spareY / 2;
    // The copy keeps the format; size, stride and pixels are replaced next.
    Raster window = picture;
    window.width = width;
    window.height = height;
    window.stride = size_t(width) * size_t(picture.format.BytesPerPixel());
    window.pixels.clear();
    for (int32_t y = 0; y < height; ++y) {
        // Start of the window's row: row y0 + y of the picture, x0 pixels in.
        const uint8_t *row = picture.Row(y0 + y) + size_t(x0) * picture.format.BytesPerPixel();
        window.pixels.insert(window.pixels.end(), row, row + window.stride);
    }
    return window;
}

// Both spellings of the middle, and West capitalised, which Cut's lowercasing and the tool must
// both accept.
const char *const kGravities[] = {"centre", "center",    "north",     "south",     "east",
                                  "West",   "northeast", "northwest", "southeast", "southwest"};

struct CropCase {
    std::string gravity;
    // Whether the source is taller than wide.
    bool portrait;
    bool fillMark;  // WxH^ rather than WxH
};

void PrintTo(const CropCase &c, std::ostream *out)
{
    *out << (c.portrait ? "portrait" : "landscape") << " --size " << (c.fillMark ? "10x8^" : "10x8")
         << " --crop --gravity " << c.gravity;
}

class CropTest : public ToolTest, public ::testing::WithParamInterface<CropCase> {};

// The crop is the window of the whole fill-scaled picture, byte for byte:
// the source is scaled once to cover the box, never cut first.
TEST_P(CropTest, IsTheWindowOfTheFilledPicture)
{
    const CropCase c = GetParam();
    // 37x23 or 23x37, so the fill overflows the 10x8 box across or down.
    const Raster source = RandomRaster(c.portrait ? 23 : 37, c.portrait ? 37 : 23, kRgb8, 41);
    WriteWithMagick(source, In("p.png"), {"-define", "png:color-type=2"});
    // A plain fill to 10x8^, written to its own folder, gives the whole picture the crop must be
    // cut from.
    const ToolResult full = RunTool({"--size", "10x8^", "-o", Root("full"), In("p.png")});
    ASSERT_EQ(full.exitStatus, 0) << Describe(full);
    const Raster filled = ReadWithMagick(Root("full/p.png"), kRgb8);
    ASSERT_TRUE(filled.width > 10 || filled.height > 8);  // something is cut off
    // The fill is first checked against ExpectedScale, so the crop is compared with a known
    // picture.
    ASSERT_EQ(FirstDifference(ExpectedScale(source, filled.width, filled.height), filled), "");

    // With --crop, 10x8 and 10x8^ must give the same result.
    const ToolResult cropped = RunTool({"--size", c.fillMark ? "10x8^" : "10x8", "--crop",
                                        "--gravity", c.gravity, "-o", OutFolder(), In("p.png")});
    ASSERT_EQ(cropped.exitStatus, 0) << Describe(cropped);
    EXPECT_EQ(IdentifyWithMagick(Out("p.png"), "%wx%h"), "10x8");
    EXPECT_EQ(FirstDifference(Cut(filled, c.gravity, 10, 8), ReadWithMagick(Out("p.png"), kRgb8)),
              "");
}

// 10 gravities × 2 shapes × 2 size marks make 40 cases.
std::vector<CropCase> CropCases()
{
    std::vector<CropCase> cases;
    for (const char *gravity : kGravities) {
        for (const bool portrait : {false, true}) {
            for (const bool fillMark : {true, false}) {
                cases.push_back({gravity, portrait, fillMark});
            }
        }
    }
    return cases;
}

// Test names are built from the case, e.g. northeast_landscape_box.
INSTANTIATE_TEST_SUITE_P(Table, CropTest, ::testing::ValuesIn(CropCases()),
                         [](const ::testing::TestParamInfo<CropCase> &info) {
                             return info.param.gravity +
                                    (info.param.portrait ? "_portrait" : "_landscape") +
                                    (info.param.fillMark ? "_fill" : "_box");
                         });

// The window is placed in the picture as seen: in a photo stored turned, the
// north of the result is the top of the upright photo.
TEST_F(ToolTest, CropIsPlacedInThePictureAsSeen)
{
    // ImageMagick's names of the eight orientations, in the order of the orientation values 1 to
    // 8.
    const char *const orients[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                   "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    const Raster source = RandomRaster(37, 23, kRgb8, 42);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string name = "o" + std::to_string(orientation) + ".tif";
        // -orient records the orientation in the file, while the pixels stay as stored.
        WriteWithMagick(source, In(name), {"-orient", orients[orientation - 1]});
        ASSERT_EQ(IdentifyWithMagick(In(name), "%[orientation]"), orients[orientation - 1]);
        const ToolResult full = RunTool({"--size", "10x8^", "-o", Root("full"), In(name)});
        ASSERT_EQ(full.exitStatus, 0) << Describe(full);
        const Raster filled = ReadWithMagick(Root("full/" + name), kRgb8);
        // Orientations 5 to 8 swap the sides, so the stored 37x23 picture is seen upright as
        // portrait.
        ASSERT_EQ(filled.width > filled.height, orientation < 5) << orientation;
        for (const char *gravity : {"northwest", "southeast"}) {
            SCOPED_TRACE(std::to_string(orientation) + " " + gravity);
            // -f because each gravity replaces the previous result.
            const ToolResult cropped = RunTool({"--size", "10x8", "--crop", "--gravity", gravity,
                                                "-f", "-o", OutFolder(), In(name)});
            ASSERT_EQ(cropped.exitStatus, 0) << Describe(cropped);
            // Cut works on the upright fill, so northwest must mean the top left as seen.
            EXPECT_EQ(
                FirstDifference(Cut(filled, gravity, 10, 8), ReadWithMagick(Out(name), kRgb8)), "");
        }
    }
}

// Only the window of the filled picture is held: a fill of 1000 x 200000
// pixels of 16-bit colour (1.2 GB whole) is cut to 1000 x 10 within 1 GiB of
// address space, and the pixel limit counts the result, not the fill.
TEST_F(ToolTest, CropHoldsOnlyItsWindow)
{
    // Filling 1000x10 from 2x400 takes the larger of 1000/2 and 10/400, a scale of 500, giving
    // 1000x200000.
    WriteWithMagick(RandomRaster(2, 400, PixelFormat{Layout::Rgb, 16}, 44), In("tall.png"));
    RunOptions options;
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer's shadow memory alone is larger.)
    options.addressSpaceLimit = rlim_t(1) << 30;
#endif
    // --limit-pixels 100000 is far below the fill's 200 million pixels but above the result's
    // 10000.
    const ToolResult result =
        RunTool({"--size", "1000x10^", "--crop", "--gravity", "south", "--limit-pixels", "100000",
                 "-o", OutFolder(), In("tall.png")},
                options);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    // %z is the depth: the result keeps 16 bits.
    EXPECT_EQ(IdentifyWithMagick(Out("tall.png"), "%wx%h %z"), "1000x10 16");
}

TEST_F(ToolTest, CropNeedsABoxAndAKnownGravity)
{
    WriteWithMagick(RandomRaster(8, 8, kRgb8, 43), In("s.png"));
    // Refused with --crop are a percentage, one side alone and an exact size, along with an
    // unknown gravity; --gravity without --crop is refused too.
    const std::vector<std::vector<std::string>> commands = {
        {"--size", "50%", "--crop"},
        {"--size", "300", "--crop"},
        {"--size", "300x", "--crop"},
        {"--size", "x200", "--crop"},
        {"--size", "30x20!", "--crop"},
        {"--size", "30x20^", "--crop", "--gravity", "middle"},
        {"--size", "30x20^", "--crop", "--gravity", "up"},
        {"--size", "30x20^", "--gravity", "north"},  // without --crop
    };
    // Taken by value, so -o, the folder and the input are appended to a copy.
    for (std::vector<std::string> command : commands) {
        std::string joined;
        for (const std::string &part : command) {
            joined += part + " ";
        }
        command.insert(command.end(), {"-o", OutFolder(), In("s.png")});
        const ToolResult result = RunTool(command);
        EXPECT_EQ(result.exitStatus, 2) << joined << "\n" << Describe(result);
        ASSERT_EQ(Lines(result.err).size(), 2u) << joined << result.err;  // and the hint
        // The message must name the option the mistake is about.
        const bool aboutGravity = joined.find("--gravity") != std::string::npos;
        EXPECT_NE(result.err.find(aboutGravity ? "--gravity" : "--crop"), std::string::npos)
            << joined << result.err;
        EXPECT_FALSE(fs::exists(OutFolder())) << joined;
    }
}

// ---- Help and version ------------------------------------------------

// Whether a help text has an entry for the option ("  --name ..." or
// "  -q,--quality ..."), not only a mention in another's text.
bool HasEntry(const std::string &help, const std::string &option)
{
    // An entry starts a line after two spaces, or follows a comma as the long form of a short
    // option.
    return help.find("\n  " + option) != std::string::npos ||
           help.find("," + option) != std::string::npos;
}

TEST_F(ToolTest, HelpIsShortAndHelpAllComplete)
{
    // Options --help must show; those in rest must appear only in --help-all.
    const std::vector<std::string> common = {
        "--size",          "--output",    "--format", "--quality", "--force",
        "--skip-existing", "--recursive", "--jobs",   "--crop",    "--help-all"};
    const std::vector<std::string> rest = {"--png-compression", "--depth",     "--strip",
                                           "--export-profile",  "--linear",    "--alpha",
                                           "--background",      "--precision", "--name",
                                           "--limit-pixels",    "--in-place",  "--gravity"};
    const ToolResult all = RunTool({"--help-all"});
    EXPECT_EQ(all.exitStatus, 0) << Describe(all);
    for (const auto *options : {&common, &rest}) {
        for (const std::string &option : *options) {
            EXPECT_TRUE(HasEntry(all.out, option)) << "--help-all lacks " << option;
        }
    }
    // The long help explains the opacity weighting and the exit statuses.
    EXPECT_NE(all.out.find("weighted by opacity"), std::string::npos);
    EXPECT_NE(all.out.find("Exit status"), std::string::npos);
    for (const char *flag : {"--help", "-h"}) {
        const ToolResult help = RunTool({flag});
        EXPECT_EQ(help.exitStatus, 0) << flag << "\n" << Describe(help);
        for (const std::string &option : common) {
            EXPECT_TRUE(HasEntry(help.out, option)) << flag << " lacks " << option;
        }
        for (const std::string &option : rest) {
            EXPECT_FALSE(HasEntry(help.out, option)) << flag << " has " << option;
        }
        // --help points to the manual page.
        EXPECT_NE(help.out.find("man velorin-scale"), std::string::npos) << help.out;
        // --help must have fewer than half as many lines as --help-all.
        EXPECT_LT(Lines(help.out).size() * 2, Lines(all.out).size()) << help.out;
    }
    // Every option --help-all shows has its entry in the manual page.
    std::ifstream file(VELORIN_MANUAL_PAGE);
    // The manual page named by VELORIN_MANUAL_PAGE, read whole.
    const std::string page((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    ASSERT_FALSE(page.empty()) << VELORIN_MANUAL_PAGE;
    // Any long option in --help-all's text, including mentions inside other entries.
    const std::regex longOption("--[a-z][a-z0-9-]*");
    for (std::sregex_iterator match(all.out.begin(), all.out.end(), longOption), end; match != end;
         ++match) {
        std::string roff;
        for (const char c : match->str()) {
            // roff writes a hyphen as \-, so --size is looked for as \-\-size.
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        EXPECT_NE(page.find(roff), std::string::npos) << match->str();
    }
    const ToolResult version = RunTool({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // --version must print VELORIN_PROJECT_VERSION.
    EXPECT_NE(version.out.find(VELORIN_PROJECT_VERSION), std::string::npos) << version.out;
}

}  // namespace
}  // namespace velorin::test

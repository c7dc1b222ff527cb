// velorin-scale run as a process on files the tests write.
#include "picture_support.h"
#include "run_tool.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace velorin::test {
namespace {

class ToolTest : public ::testing::Test {
protected:
    QString In(const QString &name) const { return dir_.filePath(QStringLiteral("in/") + name); }
    QString Out(const QString &name) const { return dir_.filePath(QStringLiteral("out/") + name); }
    std::string OutFolder() const { return dir_.filePath(QStringLiteral("out")).toStdString(); }
    static std::string S(const QString &text) { return text.toStdString(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("in")));
    }

    // The entries of the output folder, sorted.
    QStringList OutputEntries() const
    {
        return QDir(dir_.filePath(QStringLiteral("out")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    QTemporaryDir dir_;
};

std::string Describe(const ToolResult &result)
{
    return "exit " + std::to_string(result.exitStatus) + "\nstderr:\n" + result.err;
}

// ---- Exact pixels ----------------------------------------------------

TEST_F(ToolTest, ColourBmpReductionHasTheLibrarysExactPixels)
{
    const QImage source = RandomImage(23, 17, QImage::Format_RGB888, 1);
    SavePicture(source, In("colour.bmp"), "bmp");
    const ToolResult result = RunTool({"--size", "7x5", "-o", OutFolder(), S(In("colour.bmp"))});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    QByteArray format;
    const QImage written = LoadPicture(Out("colour.bmp"), &format);
    EXPECT_EQ(format, "bmp");
    const QImage expected = ExpectedScale(source, 7, 5, 3);
    EXPECT_EQ(FirstDifference(expected, written.convertToFormat(QImage::Format_RGB888)), "");
}

TEST_F(ToolTest, ColourPngEnlargementHasTheLibrarysExactPixels)
{
    const QImage source = RandomImage(5, 4, QImage::Format_RGB888, 2);
    SavePicture(source, In("colour.png"), "png");
    const ToolResult result = RunTool({"--size", "13x9", "-o", OutFolder(), S(In("colour.png"))});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    QByteArray format;
    const QImage written = LoadPicture(Out("colour.png"), &format);
    EXPECT_EQ(format, "png");
    EXPECT_FALSE(written.hasAlphaChannel());
    const QImage expected = ExpectedScale(source, 13, 9, 3);
    EXPECT_EQ(FirstDifference(expected, written.convertToFormat(QImage::Format_RGB888)), "");
}

TEST_F(ToolTest, GreyPicturesStayGreyWithExactPixels)
{
    const QImage source = RandomImage(31, 9, QImage::Format_Grayscale8, 3);
    SavePicture(source, In("grey.png"), "png");
    SavePicture(source, In("grey.bmp"), "bmp");
    const ToolResult result =
        RunTool({"--size", "10x4", "-o", OutFolder(), S(In("grey.png")), S(In("grey.bmp"))});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const QImage expected = ExpectedScale(source, 10, 4, 1);
    for (const char *name : {"grey.png", "grey.bmp"}) {
        const QImage written = LoadPicture(Out(QString::fromLatin1(name)));
        EXPECT_TRUE(written.isGrayscale()) << name;
        EXPECT_EQ(FirstDifference(expected, written.convertToFormat(QImage::Format_Grayscale8)), "")
            << name;
    }
}

TEST_F(ToolTest, PngWithAlphaIsAveragedPremultipliedWithExactPixels)
{
    const QImage source = RandomImage(19, 11, QImage::Format_RGBA8888, 4);
    SavePicture(source, In("alpha.png"), "png");
    const ToolResult result = RunTool({"--size", "6x5", "-o", OutFolder(), S(In("alpha.png"))});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const QImage written = LoadPicture(Out("alpha.png"));
    ASSERT_TRUE(written.hasAlphaChannel());
    // The file holds plain (not premultiplied) colour, so compare after the
    // same conversion of the premultiplied result.
    const QImage expected = ExpectedScale(source, 6, 5, 4).convertToFormat(QImage::Format_RGBA8888);
    EXPECT_EQ(FirstDifference(expected, written.convertToFormat(QImage::Format_RGBA8888)), "");
}

// ---- Transparency ----------------------------------------------------

TEST_F(ToolTest, TransparentRedLendsNoColourToOpaqueBlue)
{
    QImage source(2, 1, QImage::Format_RGBA8888);
    source.setPixel(0, 0, qRgba(255, 0, 0, 0));    // fully transparent, but red
    source.setPixel(1, 0, qRgba(0, 0, 255, 255));  // opaque blue
    SavePicture(source, In("edge.png"), "png");
    // The file really holds the hidden red, or the test would prove nothing.
    ASSERT_EQ(LoadPicture(In("edge.png")).convertToFormat(QImage::Format_RGBA8888).pixel(0, 0),
              qRgba(255, 0, 0, 0));

    const ToolResult result = RunTool({"--size", "1x1", "-o", OutFolder(), S(In("edge.png"))});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const QRgb pixel =
        LoadPicture(Out("edge.png")).convertToFormat(QImage::Format_RGBA8888).pixel(0, 0);
    // Half covered by opaque blue: half opacity, and the colour is pure blue.
    EXPECT_EQ(qRed(pixel), 0);
    EXPECT_EQ(qGreen(pixel), 0);
    EXPECT_GE(qBlue(pixel), 250);
    EXPECT_GE(qAlpha(pixel), 127);
    EXPECT_LE(qAlpha(pixel), 128);
}

// ---- Sizes -----------------------------------------------------------

struct SizeCase {
    int sourceWidth, sourceHeight;
    const char *size;
    int width, height;
    const char *name;  // for the test's name
};

void PrintTo(const SizeCase &c, std::ostream *out)
{
    *out << c.sourceWidth << "x" << c.sourceHeight << " --size " << c.size;
}

class SizeArithmeticTest : public ToolTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeArithmeticTest, GivesTheRoundedSize)
{
    const SizeCase c = GetParam();
    SavePicture(RandomImage(c.sourceWidth, c.sourceHeight, QImage::Format_RGB888, 5), In("s.png"),
                "png");
    const ToolResult result = RunTool({"--size", c.size, "-o", OutFolder(), S(In("s.png"))});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(LoadPicture(Out("s.png")).size(), QSize(c.width, c.height)) << c.size;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SizeArithmeticTest,
    ::testing::Values(
        SizeCase{100, 50, "40x30", 40, 30, "exact"},                // both sides: taken as given
        SizeCase{100, 50, "30", 30, 15, "width_alone"},             // width alone
        SizeCase{100, 50, "33", 33, 17, "width_rounds_half_up"},    // 16.5 rounds up
        SizeCase{100, 50, "31", 31, 16, "width_rounds_half_up_2"},  // 15.5 rounds up
        SizeCase{99, 50, "30", 30, 15, "width_rounds_down"},        // 15.15 rounds down
        SizeCase{100, 50, "x7", 14, 7, "height_alone"},             // height alone
        SizeCase{30, 100, "x45", 14, 45, "height_rounds_half_up"},  // 13.5 rounds up
        SizeCase{1000, 10, "10", 10, 1, "width_minimum_one"},       // 0.1 becomes at least 1
        SizeCase{10, 1000, "x10", 1, 10, "height_minimum_one"},     // likewise for the width
        SizeCase{10, 4, "250", 250, 100, "enlarging_width"},        // enlarging keeps the ratio too
        SizeCase{40, 16, "50%", 20, 8, "percent"},                  // percentage of both sides
        SizeCase{5, 3, "50%", 3, 2, "percent_rounds_half_up"},      // 2.5 and 1.5 round up
        SizeCase{40, 16, "12.5%", 5, 2, "percent_decimals"},        // decimals
        SizeCase{10, 10, "1%", 1, 1, "percent_minimum_one"},        // 0.1 becomes at least 1
        SizeCase{7, 3, "200%", 14, 6, "percent_enlarging"},         // enlarging
        SizeCase{64, 48, "X24", 32, 24, "capital_x"}),
    [](const ::testing::TestParamInfo<SizeCase> &info) {
        return std::string(info.param.name);
    });  // capital X accepted

TEST_F(ToolTest, BadSizesAreUsageErrorsThatTouchNothing)
{
    SavePicture(RandomImage(8, 8, QImage::Format_RGB888, 6), In("s.png"), "png");
    for (const char *size : {"", "abc", "0x5", "5x0", "x0", "0", "5x", "x", "-3", "3.5", "5x5x5",
                             "0%", "%", "-10%", "1.2.3%", "50 %", "99999999999", "1e3"}) {
        const ToolResult result = RunTool({"--size", size, "-o", OutFolder(), S(In("s.png"))});
        EXPECT_EQ(result.exitStatus, 2) << "size '" << size << "'\n" << Describe(result);
        EXPECT_NE(result.err.find("size"), std::string::npos) << size << ": " << result.err;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(OutFolder()))) << size;
    }
}

TEST_F(ToolTest, MissingArgumentsAreUsageErrors)
{
    SavePicture(RandomImage(4, 4, QImage::Format_RGB888, 7), In("s.png"), "png");
    EXPECT_EQ(RunTool({"-o", OutFolder(), S(In("s.png"))}).exitStatus, 2);  // no size
    EXPECT_EQ(RunTool({"--size", "2", S(In("s.png"))}).exitStatus, 2);      // no folder
    EXPECT_EQ(RunTool({"--size", "2", "-o", OutFolder()}).exitStatus, 2);   // no input
    EXPECT_EQ(
        RunTool({"--size", "2", "-o", OutFolder(), "--format", "gif", S(In("s.png"))}).exitStatus,
        2);
    EXPECT_EQ(RunTool({"--size", "2", "-o", OutFolder(), "--bogus", S(In("s.png"))}).exitStatus, 2);
}

// ---- Failures among good files --------------------------------------

TEST_F(ToolTest, CorruptFileIsNamedOnceAndTheOthersAreWritten)
{
    SavePicture(RandomImage(12, 12, QImage::Format_RGB888, 8), In("first.png"), "png");
    WriteBytes(In("broken.png"), QByteArray("\x89PNG this is not a picture at all", 33));
    SavePicture(RandomImage(12, 12, QImage::Format_RGB888, 9), In("second.bmp"), "bmp");
    SavePicture(RandomImage(12, 12, QImage::Format_RGB888, 10), In("third.png"), "png");
    const ToolResult result =
        RunTool({"--size", "6x6", "-o", OutFolder(), S(In("first.png")), S(In("broken.png")),
                 S(In("second.bmp")), S(In("third.png"))});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(S(In("broken.png"))), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("cannot read"), std::string::npos) << lines[0];
    EXPECT_EQ(OutputEntries(), QStringList({"first.png", "second.bmp", "third.png"}));
    for (const char *name : {"first.png", "second.bmp", "third.png"}) {
        EXPECT_EQ(LoadPicture(Out(QString::fromLatin1(name))).size(), QSize(6, 6)) << name;
    }
}

TEST_F(ToolTest, MissingInputIsNamedAndTheOthersAreWritten)
{
    SavePicture(RandomImage(12, 12, QImage::Format_RGB888, 11), In("here.png"), "png");
    const ToolResult result =
        RunTool({"--size", "6", "-o", OutFolder(), S(In("absent.png")), S(In("here.png"))});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(S(In("absent.png"))), std::string::npos) << lines[0];
    EXPECT_EQ(OutputEntries(), QStringList({"here.png"}));
}

// ---- Overwriting -----------------------------------------------------

TEST_F(ToolTest, ExistingResultIsKeptByteForByteWithoutForce)
{
    SavePicture(RandomImage(10, 10, QImage::Format_RGB888, 12), In("a.png"), "png");
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("out")));
    const QByteArray precious("an earlier result that must survive");
    WriteBytes(Out("a.png"), precious);

    const ToolResult kept = RunTool({"--size", "5", "-o", OutFolder(), S(In("a.png"))});
    EXPECT_EQ(kept.exitStatus, 1) << Describe(kept);
    ASSERT_EQ(Lines(kept.err).size(), 1u) << kept.err;
    EXPECT_NE(kept.err.find("exists"), std::string::npos) << kept.err;
    EXPECT_EQ(FileBytes(Out("a.png")), precious);
    EXPECT_EQ(OutputEntries(), QStringList({"a.png"}));  // no temporary file left behind

    const ToolResult replaced = RunTool({"--size", "5", "-f", "-o", OutFolder(), S(In("a.png"))});
    EXPECT_EQ(replaced.exitStatus, 0) << Describe(replaced);
    EXPECT_EQ(LoadPicture(Out("a.png")).size(), QSize(5, 5));
    EXPECT_EQ(OutputEntries(), QStringList({"a.png"}));
}

TEST_F(ToolTest, TwoInputsWithOneNameNeverReplaceEachOther)
{
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("in/other")));
    SavePicture(RandomImage(10, 10, QImage::Format_RGB888, 13), In("same.png"), "png");
    SavePicture(RandomImage(20, 20, QImage::Format_RGB888, 14), In("other/same.png"), "png");
    const ToolResult result =
        RunTool({"--size", "50%", "-o", OutFolder(), S(In("same.png")), S(In("other/same.png"))});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(S(In("other/same.png"))), std::string::npos) << result.err;
    EXPECT_EQ(LoadPicture(Out("same.png")).size(), QSize(5, 5));  // the first input's result
}

// ---- Places that cannot be written ----------------------------------

TEST_F(ToolTest, FolderUnderARegularFileFailsWithItsName)
{
    // Even root cannot make a folder inside a regular file.
    SavePicture(RandomImage(4, 4, QImage::Format_RGB888, 15), In("a.png"), "png");
    WriteBytes(dir_.filePath(QStringLiteral("plain-file")), "not a folder");
    const std::string folder = S(dir_.filePath(QStringLiteral("plain-file/out")));
    const ToolResult result = RunTool({"--size", "2", "-o", folder, S(In("a.png"))});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(folder), std::string::npos) << result.err;
    EXPECT_EQ(FileBytes(dir_.filePath(QStringLiteral("plain-file"))), QByteArray("not a folder"));
}

TEST_F(ToolTest, ResultThatCannotBeWrittenIsNamedAndTheOthersAreWritten)
{
    // A folder stands where one result should go: even root cannot rename a
    // file over it, so writing that result fails at the last step.
    SavePicture(RandomImage(8, 8, QImage::Format_RGB888, 16), In("blocked.png"), "png");
    SavePicture(RandomImage(8, 8, QImage::Format_RGB888, 17), In("free.png"), "png");
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("out/blocked.png")));
    const ToolResult result =
        RunTool({"--size", "4", "-f", "-o", OutFolder(), S(In("blocked.png")), S(In("free.png"))});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(S(In("blocked.png"))), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("cannot write"), std::string::npos) << lines[0];
    EXPECT_EQ(LoadPicture(Out("free.png")).size(), QSize(4, 4));
    EXPECT_TRUE(QFileInfo(Out("blocked.png")).isDir());
    EXPECT_EQ(OutputEntries(), QStringList({"blocked.png", "free.png"}));
}

// ---- Formats ---------------------------------------------------------

TEST_F(ToolTest, ContentDecidesTheInputFormatAndNameTheOutputFormat)
{
    // PNG content under a .bmp name: read as PNG, written as BMP.
    const QImage source = RandomImage(9, 9, QImage::Format_RGB888, 18);
    SavePicture(source, In("misnamed.bmp"), "png");
    const ToolResult result = RunTool({"--size", "3", "-o", OutFolder(), S(In("misnamed.bmp"))});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    QByteArray format;
    const QImage written = LoadPicture(Out("misnamed.bmp"), &format);
    EXPECT_EQ(format, "bmp");
    EXPECT_EQ(FirstDifference(ExpectedScale(source, 3, 3, 3),
                              written.convertToFormat(QImage::Format_RGB888)),
              "");
}

TEST_F(ToolTest, FormatOptionChangesFormatAndExtension)
{
    QImage uniform(16, 12, QImage::Format_RGB888);
    uniform.fill(QColor(40, 120, 200));
    SavePicture(uniform, In("flat.png"), "png");
    const ToolResult result =
        RunTool({"--size", "8", "--format", "jpg", "-o", OutFolder(), S(In("flat.png"))});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(OutputEntries(), QStringList({"flat.jpg"}));
    QByteArray format;
    const QImage written = LoadPicture(Out("flat.jpg"), &format);
    EXPECT_EQ(format, "jpeg");
    ASSERT_EQ(written.size(), QSize(8, 6));
    // JPEG is lossy; a flat colour at quality 90 stays within a few levels.
    for (int y = 0; y < written.height(); ++y) {
        for (int x = 0; x < written.width(); ++x) {
            const QRgb pixel = written.pixel(x, y);
            EXPECT_NEAR(qRed(pixel), 40, 4);
            EXPECT_NEAR(qGreen(pixel), 120, 4);
            EXPECT_NEAR(qBlue(pixel), 200, 4);
        }
    }
}

TEST_F(ToolTest, JpegInputIsRead)
{
    QImage uniform(20, 20, QImage::Format_RGB888);
    uniform.fill(QColor(200, 60, 30));
    SavePicture(uniform, In("photo.jpg"), "jpeg");
    const ToolResult result = RunTool({"--size", "x5", "-o", OutFolder(), S(In("photo.jpg"))});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    QByteArray format;
    const QImage written = LoadPicture(Out("photo.jpg"), &format);
    EXPECT_EQ(format, "jpeg");
    EXPECT_EQ(written.size(), QSize(5, 5));
}

// ---- Progress --------------------------------------------------------

TEST_F(ToolTest, NoProgressWhenStandardErrorIsNotATerminal)
{
    for (int i = 0; i < 3; ++i) {
        SavePicture(RandomImage(30, 30, QImage::Format_RGB888, 20 + i),
                    In(QStringLiteral("p%1.png").arg(i)), "png");
    }
    const ToolResult result = RunTool(
        {"--size", "10", "-o", OutFolder(), S(In("p0.png")), S(In("p1.png")), S(In("p2.png"))},
        ErrorStream::Pipe);
    EXPECT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
}

TEST_F(ToolTest, ProgressWithCountAndEstimateOnATerminal)
{
    // The counterpart of the test above: the same run with a terminal does
    // show the bar, so the silence there is the tool's choice.
    for (int i = 0; i < 3; ++i) {
        SavePicture(RandomImage(30, 30, QImage::Format_RGB888, 20 + i),
                    In(QStringLiteral("p%1.png").arg(i)), "png");
    }
    const ToolResult result = RunTool(
        {"--size", "10", "-o", OutFolder(), S(In("p0.png")), S(In("p1.png")), S(In("p2.png"))},
        ErrorStream::Terminal);
    EXPECT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_NE(result.err.find("3/3"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("ETA"), std::string::npos) << result.err;
}

// ---- Help and version ------------------------------------------------

TEST_F(ToolTest, HelpAndVersion)
{
    const ToolResult help = RunTool({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("--size"), std::string::npos);
    EXPECT_NE(help.out.find("premultiplied"), std::string::npos);
    const ToolResult version = RunTool({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_NE(version.out.find(VELORIN_PROJECT_VERSION), std::string::npos) << version.out;
}

}  // namespace
}  // namespace velorin::test

// The progress bar in a terminal: as wide as the terminal allows and never
// wider, so that no update scrolls, following size changes, and cleared at
// the end.
#include "progress.h"
#include "tool_fixture.h"

#include <sys/ioctl.h>

#include <csignal>
#include <filesystem>

namespace velorin::test {
namespace {

namespace fs = std::filesystem;

// The bar's drawings: what follows each carriage return, with the escape
// that clears the line taken out.
std::vector<std::string> Drawings(const std::string &text)
{
    std::vector<std::string> drawings;
    size_t at = 0;
    while ((at = text.find('\r', at)) != std::string::npos) {
        size_t end = text.find_first_of("\r\n", at + 1);
        std::string drawing = text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        const std::string clear = "\033[K";
        for (size_t found; (found = drawing.find(clear)) != std::string::npos;) {
            drawing.erase(found, clear.size());
        }
        drawings.push_back(drawing);
        at += 1;
    }
    return drawings;
}

TEST(ProgressLine, NeverFillsTheLastColumnAtAnyWidth)
{
    for (int columns = 0; columns <= 120; ++columns) {
        for (const auto &[done, total] : {std::pair{0, 1}, {7, 10}, {999, 100000}}) {
            const std::string line = cli::ProgressLine(done, total, "12:34", columns);
            EXPECT_LE(int(line.size()), std::max(columns - 1, 0)) << columns << ": " << line;
            if (columns >= 12) {
                EXPECT_NE(line.find(std::to_string(done) + "/"), std::string::npos) << line;
            }
        }
    }
    EXPECT_EQ(cli::ProgressLine(5, 10, "0:03", 80).find("[===="), 0u);
}

class ProgressTest : public ToolTest {
protected:
    std::vector<std::string> MakeInputs(int count)
    {
        WriteWithMagick(RandomRaster(700, 500, {Layout::Rgb, 8}, 81), In("p.jpg"));
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back(In("p" + std::to_string(10 + i) + ".jpg"));
            fs::create_symlink(In("p.jpg"), names.back());
        }
        return names;
    }
};

TEST_F(ProgressTest, FitsANarrowTerminalFollowsResizesAndIsClearedAtTheEnd)
{
    std::vector<std::string> arguments = {"--size", "50%", "-j", "1", "-o", OutFolder()};
    const std::vector<std::string> inputs = MakeInputs(16);
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    RunOptions options;
    options.stream = ErrorStream::Terminal;
    options.columns = 30;
    bool resized = false;
    options.onTick = [&](int, int terminal) {
        if (!resized && OutputEntries().size() >= 4) {
            winsize size = {};
            size.ws_col = 16;
            size.ws_row = 24;
            ioctl(terminal, TIOCSWINSZ, &size);
            resized = true;
        }
    };
    const ToolResult result = RunTool(arguments, options);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    ASSERT_TRUE(resized);
    // No line ends: nothing scrolled.
    EXPECT_EQ(result.err.find('\n'), std::string::npos) << result.err;
    const std::vector<std::string> drawings = Drawings(result.err);
    ASSERT_GE(drawings.size(), 3u);
    for (const std::string &drawing : drawings) {
        EXPECT_LE(drawing.size(), 29u) << drawing;
    }
    // After the resize the bar is drawn for 16 columns; at the end it is
    // cleared (the last drawing is empty).
    EXPECT_EQ(drawings.back(), "");
    const std::string &last = drawings[drawings.size() - 2];
    EXPECT_NE(last.find("16/16"), std::string::npos) << last;
    EXPECT_LE(last.size(), 15u) << last;
    EXPECT_NE(drawings.front().find("0/16"), std::string::npos) << drawings.front();
}

TEST_F(ProgressTest, FailuresAndTheStopMessageAreWholeLinesAboveTheBar)
{
    std::vector<std::string> arguments = {"--size",         "50%", "-j", "1", "-o", OutFolder(),
                                          In("missing.jpg")};
    const std::vector<std::string> inputs = MakeInputs(30);
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    RunOptions options;
    options.stream = ErrorStream::Terminal;
    options.columns = 30;
    bool sent = false;
    options.onTick = [&](int pid, int) {
        if (!sent && OutputEntries().size() >= 3) {
            kill(pid, SIGINT);
            sent = true;
        }
    };
    const ToolResult result = RunTool(arguments, options);
    EXPECT_EQ(result.exitStatus, 130) << Describe(result);
    // Exactly two lines end: the failure and the stop, each starting on a
    // cleared line; the bar is gone at the end.
    std::vector<std::string> ended;
    for (const std::string &line : Lines(result.err)) {
        const size_t drawn = line.rfind("\033[K");
        ended.push_back(drawn == std::string::npos ? line : line.substr(drawn + 3));
    }
    ASSERT_EQ(ended.size(), 2u) << result.err;
    EXPECT_NE(ended[0].find("missing.jpg"), std::string::npos) << ended[0];
    EXPECT_NE(ended[1].find("stopped by SIGINT"), std::string::npos) << ended[1];
    EXPECT_EQ(result.err.back(), '\n');
}

}  // namespace
}  // namespace velorin::test

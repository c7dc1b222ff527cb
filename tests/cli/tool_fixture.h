// A fresh folder for each test: inputs under in/, results under out/.
#ifndef VELORIN_TESTS_CLI_TOOL_FIXTURE_H
#define VELORIN_TESTS_CLI_TOOL_FIXTURE_H

#include "picture_support.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velorin::test {

// Each test gets its own temporary root, removed afterwards. Only in/ is made up front; out/ is
// left for the tool to create, so tests can check that a refused command made no output folder.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velorin-cli-XXXXXX");
        // mkdtemp replaces the XXXXXX in the string itself, which is why the pattern is a mutable
        // std::string.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::filesystem::create_directory(root_ / "in");
    }
    void TearDown() override
    {
        // Using the error_code overload, a failure to remove the root is ignored instead of thrown
        // from TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string Root(const std::string &name = {}) const { return (root_ / name).string(); }
    std::string In(const std::string &name) const { return (root_ / "in" / name).string(); }
    std::string Out(const std::string &name) const { return (root_ / "out" / name).string(); }
    std::string OutFolder() const { return (root_ / "out").string(); }

    // The entries of the output folder (hidden ones too), sorted.
    std::vector<std::string> OutputEntries() const
    {
        std::vector<std::string> names;
        std::error_code error;
        // With the error_code overload, a missing out/ gives no entries instead of an exception.
        for (const auto &entry : std::filesystem::directory_iterator(root_ / "out", error)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path root_;
};

inline std::string Describe(const ToolResult &result)
{
    return "exit " + std::to_string(result.exitStatus) + "\nstderr:\n" + result.err;
}

}  // namespace velorin::test

#endif

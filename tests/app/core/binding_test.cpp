// Binding a routine by library file and routine name: a missing file, a
// missing routine, and a second attempt once the file is in place.
#include "app_error.h"
#include "declared_routine.h"
#include "winmm_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velorin::app {
namespace {

namespace fs = std::filesystem;

using SumEntry = int32_t VELORIN_APP_ROUTINE_CALL(int32_t, int32_t);

// The routines' library as built, in the folder the tests run in.
const fs::path kRoutinesBuilt = VELORIN_TEST_ROUTINES_FILE;

// A fresh, empty folder of the test's own, removed with everything in it.
class Folder {
public:
    Folder()
    {
        static std::atomic<int> count{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = fs::temp_directory_path() /
                ("halvisto-core-" + std::to_string(stamp) + "-" + std::to_string(count++));
        fs::create_directories(path_);
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path &Path() const { return path_; }

private:
    fs::path path_;
};

// The number of the error a call raises, 0 when it raises none.
template <typename Call>
int ErrorOf(Call call)
{
    try {
        call();
    } catch (const AppError &e) {
        return e.Number();
    }
    return 0;
}

int BindError(DeclaredRoutine &record)
{
    return ErrorOf([&] { record.Address(); });
}

TEST(Binding, FailuresLeaveNothingBehind)
{
    Folder folder;
    // Under a name of its own, so that no earlier test has loaded it.
    const fs::path copy = folder.Path() / ("present" + kRoutinesBuilt.extension().string());
    fs::copy_file(kRoutinesBuilt, copy);
    const struct {
        const char *name;
        std::string library;
        std::string routine;
        int error;
        const char *message;
    } cases[] = {
        {"no such file", (folder.Path() / "absent.lib").string(), "coreTestSum", kFileNotFound,
         "ファイルが見つかりません。"},
        {"no such routine", copy.string(), "coreTestProduct", kEntryPointNotFound,
         "DLL エントリ ポイントが見つかりません。 coreTestProduct"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DeclaredRoutine record(c.library, c.routine);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                record.Address();
                ADD_FAILURE() << "bound a routine that is not there";
            } catch (const AppError &e) {
                EXPECT_EQ(e.Number(), c.error);
                if (c.error == kFileNotFound) {
                    EXPECT_EQ(e.Message(), std::string(c.message) + " " + c.library);
                } else {
                    EXPECT_EQ(e.Message(), c.message);
                }
            }
            EXPECT_FALSE(record.IsBound());
        }
    }
}

TEST(Binding, RetriesOnceTheFileIsThere)
{
    Folder folder;
    const fs::path library = folder.Path() / ("late" + kRoutinesBuilt.extension().string());
    DeclaredRoutine record(library.string(), "coreTestSum");
    EXPECT_EQ(record.LibraryFile(), library.string());
    EXPECT_EQ(record.RoutineName(), "coreTestSum");
    EXPECT_EQ(BindError(record), kFileNotFound);
    EXPECT_FALSE(record.IsBound());

    fs::copy_file(kRoutinesBuilt, library);
    EXPECT_EQ(RoutineAs<SumEntry>(record)(40, 2), 42);
    EXPECT_TRUE(record.IsBound());
    // Bound: the cell is used as it is, the file no longer looked at.
    void *bound = record.Address();
    EXPECT_EQ(RoutineAs<SumEntry>(record)(-7, 3), -4);
    EXPECT_EQ(record.Address(), bound);

    // Declared from another file, the cell starts empty again.
    record.RedeclareLibraryFile((folder.Path() / "gone.lib").string());
    EXPECT_FALSE(record.IsBound());
    EXPECT_EQ(BindError(record), kFileNotFound);
}

// The timer's routines are bound like any other: a file that is not there
// fails each call with 53, and each call tries again.
TEST(Binding, TimerRoutinesBoundByName)
{
    Folder folder;
    WinmmTimer missing((folder.Path() / "winmm-absent.dll").string());
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(ErrorOf([&] { missing.BeginPeriod(); }), kFileNotFound);
        EXPECT_EQ(ErrorOf([&] { missing.Milliseconds(); }), kFileNotFound);
        EXPECT_EQ(ErrorOf([&] { missing.EndPeriod(); }), kFileNotFound);
    }
#if defined(_WIN32)
    // The system's own: the period held around two readings that do not go
    // backwards.
    WinmmTimer timer;
    timer.BeginPeriod();
    const uint32_t first = timer.Milliseconds();
    const uint32_t second = timer.Milliseconds();
    EXPECT_LT(second - first, 60'000u);
    timer.EndPeriod();
#endif
}

}  // namespace
}  // namespace velorin::app

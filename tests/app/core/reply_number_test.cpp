// Replies to the size prompts, as numbers: rounding half to even into
// signed 16 bits, and the error for each reply that is no such number.
#include "reply_number.h"
#include "app_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

namespace velorin::app {
namespace {

// One reply and its expected outcome. A nonzero error means ReplyToInt16 must throw an AppError
// carrying that number, and the value is then ignored.
struct ReplyCase {
    const char *name;
    std::string reply;
    int value;  // when error is 0
    int error;
};

// Halves round to the even neighbour: 100.5 gives 100 and 101.5 gives 102. Blanks, including
// U+3000 and U+00A0, are trimmed. The range is checked after rounding, so 32767.5 rounds to 32768
// and overflows, while -32768.5 rounds to -32768 and fits. Text that is not a plain decimal, such
// as inf, nan, hex, a comma or full-width digits, is a type mismatch.
const ReplyCase kReplies[] = {
    {"whole", "200", 200, 0},
    {"half down to even", "100.5", 100, 0},
    {"half up to even", "101.5", 102, 0},
    {"2.5", "2.5", 2, 0},
    {"3.5", "3.5", 4, 0},
    {"just below half", "100.49", 100, 0},
    {"just above half", "100.51", 101, 0},
    {"negative half", "-0.5", 0, 0},
    {"negative 1.5", "-1.5", -2, 0},
    {"plus sign and blanks", "  +42 ", 42, 0},
    {"tab and line end", "\t42\r\n", 42, 0},
    {"ideographic spaces",
     "\u3000"
     "42\u3000",
     42, 0},
    {"no-break space",
     "\u00a0"
     "7",
     7, 0},
    {"leading point", ".5", 0, 0},
    {"trailing point", "7.", 7, 0},
    {"exponent", "1.5e2", 150, 0},
    {"capital exponent, signed", "25E-1", 2, 0},
    {"zero", "0", 0, 0},
    {"largest", "32767", 32767, 0},
    {"largest, rounds down", "32767.4", 32767, 0},
    {"smallest", "-32768", -32768, 0},
    {"smallest half, rounds to even", "-32768.5", -32768, 0},
    {"tiny exponent", "1e-999", 0, 0},
    {"long zero fraction", "0.0000000000000000000000000000001", 0, 0},
    {"zeros before the exponent's digits", "1e0000000000000000002", 100, 0},
    {"one past largest", "32768", 0, kOverflow},
    {"largest half, rounds up", "32767.5", 0, kOverflow},
    {"one past smallest", "-32769", 0, kOverflow},
    {"huge exponent", "1e999", 0, kOverflow},
    {"many digits", std::string(400, '9'), 0, kOverflow},
    {"empty", "", 0, kTypeMismatch},
    {"blanks", "   ", 0, kTypeMismatch},
    {"letters", "abc", 0, kTypeMismatch},
    {"number then letters", "12px", 0, kTypeMismatch},
    {"lone sign", "-", 0, kTypeMismatch},
    {"two signs", "+-1", 0, kTypeMismatch},
    {"lone point", ".", 0, kTypeMismatch},
    {"exponent without digits", "1e", 0, kTypeMismatch},
    {"blank inside", "1 2", 0, kTypeMismatch},
    {"infinity", "inf", 0, kTypeMismatch},
    {"not a number", "nan", 0, kTypeMismatch},
    {"hexadecimal", "0x10", 0, kTypeMismatch},
    {"comma", "1,5", 0, kTypeMismatch},
    {"full-width digits", "１２", 0, kTypeMismatch},
    {"not UTF-8", "4\xff", 0, kTypeMismatch},
    {"cut-off UTF-8 after a number", "4\xe3\x80", 0, kTypeMismatch},
};

TEST(ReplyNumber, Replies)
{
    for (const ReplyCase &c : kReplies) {
        SCOPED_TRACE(c.name);
        // A return with an error expected fails the first check; a throw compares the number. Any
        // exception other than AppError escapes and fails the test as an error.
        try {
            const int16_t got = ReplyToInt16(c.reply);
            EXPECT_EQ(c.error, 0) << "got " << got;
            EXPECT_EQ(int(got), c.value);
        } catch (const AppError &e) {
            EXPECT_EQ(e.Number(), c.error);
        }
    }
}

// Plain decimal replies against the C library's reading of the same text,
// rounded half to even: the same size or the same overflow.
TEST(ReplyNumber, AgreesWithStrtodOnRandomDecimals)
{
    // The fixed seed makes the 20000 replies the same on every run, so any failure can be
    // reproduced.
    std::mt19937 random(20261214);
    // The range reaches past both 16-bit limits, so the overflow branch is taken at both ends as
    // well as the in-range one.
    std::uniform_int_distribution<int> whole(-40000, 40000);
    std::uniform_int_distribution<int> fraction(0, 999);
    std::uniform_int_distribution<int> places(0, 3);
    for (int i = 0; i < 20000; ++i) {
        std::string text = std::to_string(whole(random));
        // The fraction is padded to three digits and then cut to p places: fraction 7 with p = 2
        // becomes "007" and then ".00".
        if (const int p = places(random); p > 0) {
            std::string digits = std::to_string(fraction(random));
            digits.insert(0, 3 - digits.size(), '0');
            text += '.';
            text += digits.substr(0, p);
        }
        SCOPED_TRACE(text);
        // Under the default rounding mode, nearbyint rounds halves to even, so "-2.5" becomes -2,
        // the same rule ReplyToInt16 follows.
        const double rounded = std::nearbyint(std::strtod(text.c_str(), nullptr));
        // Overflow is judged on the rounded value, so "32767.5" must overflow and "32767.4" must
        // not.
        if (rounded < -32768 || rounded > 32767) {
            try {
                ReplyToInt16(text);
                ADD_FAILURE() << "no overflow";
            } catch (const AppError &e) {
                EXPECT_EQ(e.Number(), kOverflow);
            }
        } else {
            EXPECT_EQ(ReplyToInt16(text), static_cast<int16_t>(rounded));
        }
    }
}

TEST(ReplyNumber, LayoutRoundingIsHalfToEven)
{
    const struct {
        double value;
        int expected;
    } cases[] = {{314.5, 314}, {315.5, 316}, {-0.5, 0}, {-1.5, -2}, {7.25, 7}, {7.75, 8}};
    for (const auto &c : cases) {
        EXPECT_EQ(RoundToInt(c.value), c.expected) << c.value;
    }
}

struct MessageCase {
    int number;
    const char *text;
};

// Number 5 is the one text that ends with its own number in brackets.
const MessageCase kMessages[] = {
    {53, "ファイルが見つかりません。"},
    {453, "DLL エントリ ポイントが見つかりません。"},
    {380, "プロパティの値が不正です。"},
    {7, "メモリが不足しています。"},
    {6, "オーバーフローしました。"},
    {13, "型が一致しません。"},
    {5, "アプリケーション定義またはオブジェクト定義のエラーです。(5)"},
};

TEST(ErrorTexts, EachNumberItsMessage)
{
    for (const MessageCase &c : kMessages) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(StandardErrorMessage(c.number), c.text);
        EXPECT_EQ(AppError(c.number).Message(), c.text);
        EXPECT_EQ(AppError(c.number).Number(), c.number);
        // A second argument is appended to the standard text after one space.
        EXPECT_EQ(AppError(c.number, "vlrStretchBlt").Message(),
                  std::string(c.text) + " vlrStretchBlt");
    }
}

}  // namespace
}  // namespace velorin::app

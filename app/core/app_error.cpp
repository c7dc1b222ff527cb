/*
 * Gives each known error number its fixed std::string text; AppError keeps the number and the
 * detail so that Message can build the full text when it is shown.
 */
#include "app_error.h"

#include <utility>

namespace velorin::app {

std::string StandardErrorMessage(int number)
{
    switch (number) {
    case kOverflow:
        return "オーバーフローしました。";
    case kOutOfMemory:
        return "メモリが不足しています。";
    case kTypeMismatch:
        return "型が一致しません。";
    case kFileNotFound:
        return "ファイルが見つかりません。";
    case kInvalidPropertyValue:
        return "プロパティの値が不正です。";
    case kEntryPointNotFound:
        return "DLL エントリ ポイントが見つかりません。";
    default:
        // An unknown number, say 91, stays visible at the end of the generic text.
        return "アプリケーション定義またはオブジェクト定義のエラーです。(" +
               std::to_string(number) + ")";
    }
}

AppError::AppError(int number, std::string detail)
    : std::runtime_error("halvisto error " + std::to_string(number)),
      number_(number),
      detail_(std::move(detail))
{
}

std::string AppError::Message() const
{
    std::string text = StandardErrorMessage(number_);
    return detail_.empty() ? text : text + ' ' + detail_;
}

}  // namespace velorin::app

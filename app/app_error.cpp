/*
 * Maps error numbers to the standard Japanese texts as QString and carries them in AppError, whose
 * Message joins that text with an optional detail.
 */
#include "app_error.h"

namespace velorin::app {

QString StandardErrorMessage(int number)
{
    switch (number) {
    case kOverflow:
        return QStringLiteral("オーバーフローしました。");
    case kOutOfMemory:
        return QStringLiteral("メモリが不足しています。");
    case kTypeMismatch:
        return QStringLiteral("型が一致しません。");
    case kFileNotFound:
        return QStringLiteral("ファイルが見つかりません。");
    case kInvalidPropertyValue:
        return QStringLiteral("プロパティの値が不正です。");
    case kEntryPointNotFound:
        return QStringLiteral("DLL エントリ ポイントが見つかりません。");
    default:
        return QStringLiteral("アプリケーション定義またはオブジェクト定義のエラーです。(%1)")
            .arg(number);
    }
}

// what() stays a plain ASCII line such as "halvisto error 53"; the text the user sees comes only
// from Message.
AppError::AppError(int number, const QString &detail)
    : std::runtime_error("halvisto error " + std::to_string(number)),
      number_(number),
      detail_(detail)
{
}

QString AppError::Message() const
{
    const QString text = StandardErrorMessage(number_);
    // An empty detail adds nothing, not even the space.
    return detail_.isEmpty() ? text : text + QLatin1Char(' ') + detail_;
}

}  // namespace velorin::app

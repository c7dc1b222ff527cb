// Converting the core's UTF-8 texts for a toolkit: the window API takes
// UTF-16, the Qt front end takes UTF-8 directly.
//
// A front end supplies nothing here.
#ifndef VELORIN_APP_CORE_TEXT_H
#define VELORIN_APP_CORE_TEXT_H

#include <optional>
#include <string>
#include <string_view>

namespace velorin::app {

// The code points of UTF-8 text; nothing when it is not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<std::u32string> DecodeUtf8(std::string_view text);

// UTF-8 to UTF-16 and back.  An invalid sequence becomes U+FFFD, so a
// reply read from a control always converts.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace velorin::app

#endif

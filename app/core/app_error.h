// Numbered errors with the standard Japanese texts users of this kind of
// program know from its original toolkit.  The transfer procedure turns any
// of them into a message box; nothing else catches them.
//
// A front end supplies nothing here: it shows Message() as it is (UTF-8),
// converting only to its toolkit's string type.  The texts are kept here
// rather than taken from the system, whose own wording would differ by
// platform and language.
#ifndef VELORIN_APP_CORE_APP_ERROR_H
#define VELORIN_APP_CORE_APP_ERROR_H

#include <stdexcept>
#include <string>

namespace velorin::app {

enum ErrorNumber : int {
    kOverflow = 6,
    kOutOfMemory = 7,
    kTypeMismatch = 13,
    kFileNotFound = 53,
    kInvalidPropertyValue = 380,
    kEntryPointNotFound = 453,
};

// The standard message for an error number, in UTF-8; an unknown number
// still gets a readable text rather than an empty box.
std::string StandardErrorMessage(int number);

class AppError : public std::runtime_error {
public:
    // detail is appended to the standard text (the routine name for 453).
    explicit AppError(int number, std::string detail = {});
    int Number() const noexcept { return number_; }
    // The text the user sees, in UTF-8.
    std::string Message() const;

private:
    int number_;
    std::string detail_;
};

}  // namespace velorin::app

#endif

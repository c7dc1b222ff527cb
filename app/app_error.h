// Numbered errors with the standard Japanese texts users of this kind of
// program know from its original toolkit.  The transfer procedure turns any
// of them into a message box; nothing else catches them.
#ifndef VELORIN_APP_APP_ERROR_H
#define VELORIN_APP_APP_ERROR_H

#include <QString>
#include <stdexcept>

namespace velorin::app {

enum ErrorNumber : int {
    kOverflow = 6,
    kOutOfMemory = 7,
    kTypeMismatch = 13,
    kFileNotFound = 53,
    kInvalidPropertyValue = 380,
    kEntryPointNotFound = 453,
};

// The standard message for an error number; an unknown number still gets a
// readable text rather than an empty box.
QString StandardErrorMessage(int number);

class AppError : public std::runtime_error {
public:
    // detail is appended to the standard text (the routine name for 453).
    explicit AppError(int number, const QString &detail = {});
    int Number() const noexcept { return number_; }
    // The text the user sees.
    QString Message() const;

private:
    int number_;
    QString detail_;
};

}  // namespace velorin::app

#endif

// Turning a prompt's reply into the signed 16-bit size the transfer takes.
#ifndef VELORIN_APP_REPLY_NUMBER_H
#define VELORIN_APP_REPLY_NUMBER_H

#include <QString>
#include <cstdint>
#include <optional>

namespace velorin::app {

// Rounds to the nearest whole number, a half to the even neighbour (100.5
// gives 100, 101.5 gives 102).  Throws AppError 6 (overflow) when the result
// lies outside -32768..32767 or the value is not finite.
int16_t RoundToInt16(double value);

// Reads a reply as a decimal number (optional sign, decimal point and
// exponent; blanks around it are ignored) and rounds it with roundToInt16.
// Throws AppError 13 (type mismatch) for an empty reply or one that is not a
// number, AppError 6 when the number does not fit.
int16_t ReplyToInt16(const QString &reply);

// Half-to-even rounding to int for the layout arithmetic (a half-pixel left
// edge lands on the even pixel).
int RoundToInt(double value);

}  // namespace velorin::app

#endif

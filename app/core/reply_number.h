// Turning a prompt's reply into the signed 16-bit size the transfer takes.
//
// A front end supplies the reply as UTF-8 text, exactly as typed; the
// rules of what counts as a number live here so both windows agree.
#ifndef VELORIN_APP_CORE_REPLY_NUMBER_H
#define VELORIN_APP_CORE_REPLY_NUMBER_H

#include <cstdint>
#include <string_view>

namespace velorin::app {

// Rounds to the nearest whole number, a half to the even neighbour (100.5
// gives 100, 101.5 gives 102).  Throws AppError 6 (overflow) when the result
// lies outside -32768..32767 or the value is not finite.
int16_t RoundToInt16(double value);

// Reads a UTF-8 reply as a decimal number (optional sign, decimal point and
// exponent; white space around it, Unicode's included, is ignored) and
// rounds it with RoundToInt16.  Throws AppError 13 (type mismatch) for an
// empty reply, one that is not a number or not valid UTF-8, AppError 6 when
// the number does not fit.
int16_t ReplyToInt16(std::string_view reply);

// Half-to-even rounding to int for the layout arithmetic (a half-pixel left
// edge lands on the even pixel).
int RoundToInt(double value);

}  // namespace velorin::app

#endif

#pragma once

#include <cstddef>
#include <string>

// Reading and writing real numbers as text, independent of the process locale.
//
// A host may set a comma-decimal LC_NUMERIC (setlocale) before it loads the
// plug-in; the C library's strtod, std::stod and std::to_string follow that
// setting, so "0.5" would read as 0 and 0.5 would print as "0,500000". The
// functions below behave exactly like their C/C++ library counterparts run in
// the "C" locale, whatever locale the process or the calling thread has:
//
// - accepted text is strtod's: optional leading white space, an optional sign,
//   a decimal number with optional exponent, a hexadecimal float ("0x1p-2"),
//   "inf"/"infinity" and "nan"/"nan(...)" in any case; the decimal point is
//   always '.';
// - reading stops at the first character that does not continue the number;
//   the rest of the text is ignored.
//
// All are thread-safe and never change the process or thread locale.

// strtod in the "C" locale: the number at the start of text (after leading
// white space); 0.0 when text does not begin with a number or is null.
// A value beyond the double range gives +-HUGE_VAL and one too small gives
// the nearest representable value or 0, as strtod does; nothing is reported.
double parseDoubleLenient(const char* text);

// strtof in the "C" locale, as scanf's "%f" reads: the float at the start of
// text; a value beyond the float range gives +-HUGE_VALF and one too small the
// nearest representable value or 0, without failing. *length receives the
// number of characters read (leading white space included), 0 when text does
// not begin with a number.
float parseFloatLenient(const char* text, std::size_t* length);

// std::stod in the "C" locale. Throws std::invalid_argument("stod") when text
// does not begin with a number (the empty text included) and
// std::out_of_range("stod") when the value overflows or underflows the double
// range, exactly where std::stod throws. When pos is not null it receives the
// number of characters read (leading white space included).
double stodClassic(const std::string& text, std::size_t* pos = nullptr);

// std::to_string(double) in the "C" locale: printf "%f", six decimals, '.' as
// the decimal point ("0.500000", "-2.000000", "inf", "nan").
std::string toStringClassic(double value);

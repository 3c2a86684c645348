// The tokenizer of CMOS definition text and the number conversions of the map
// formats. Blanks are space, line feed, carriage return and tab. A token is a
// run of characters ended by a blank or one of the caller's delimiters; it
// holds at most 255 characters (longer ones throw the map exception, code -17).
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "bios/cmoscfg/map/map_exception.h"

namespace cmoscfg {

constexpr std::size_t kMaxToken = 255;
constexpr int kTokenTooLong = -17;

bool is_blank(int c);

// The stream offset of the next character (also after the end was reached).
long stream_position(std::istream& in);

// Skips blanks, reads a token up to a blank or one of the n delimiters (the
// ending character is consumed, not stored). Returns the character that ended
// it: a delimiter; a blank only when n is 0 (otherwise everything up to the
// next delimiter is skipped and that delimiter returned); 0 at the end of the
// stream (the token stays in token).
int getNextToken(std::istream& in, std::string& token, const char* delims, int n);

// A token read as a number: hexadecimal when it ends in "h", else decimal as
// atoi reads it; the low 8 or 16 bits are kept; an empty token is 0.
int getNextByte(std::istream& in, std::uint8_t& value, const char* delims, int n);
int getNextWord(std::istream& in, std::uint16_t& value, const char* delims, int n);

// The next non-blank character (consumed), or 0 at the end.
int getNextNonWS(std::istream& in);

// A double-quoted text (no escapes, blanks kept). Throws code -14 when the
// first non-blank character is not a double quote. Returns the character
// after the closing quote (a blank leads on to the next delimiter as for
// tokens), or 0 at the end of the stream.
int getNextString(std::istream& in, std::string& text, const char* delims, int n);

// Up to 8 leading hexadecimal digits; no digits give 0.
std::uint32_t axtoi(const std::string& text);
// Decimal digits as atoi reads them, wrapping instead of overflowing.
std::int32_t decimal(const std::string& text);
// a.b.c as (a << 24) + (b << 12) + c.
std::uint32_t version2l(const std::string& text);
std::uint32_t version2l(std::uint8_t a, std::uint8_t b, std::uint8_t c);

}  // namespace cmoscfg

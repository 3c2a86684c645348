// Small text helpers of the controller connection.
#pragma once

// ftok(path, id) when the path is given and the id is not 0, else -1.
int derive_sem_key(const char* path, int id);
// The name of a control request, "Invalid request." for other numbers.
const char* WriteOPCTLRequest(short request);
// Tab, line feed, carriage return or blank.
bool iswhitespace(char c);
const char* skipLeadingSpaces(const char* text);
// After leading white space: "0x"/"0X" then hexadecimal, else decimal; text
// that is no number reads as 0, and values beyond the range saturate.
long HexStrToLong(const char* text);

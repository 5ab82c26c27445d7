// Text helpers of the class library's system utilities.
#pragma once

#include <string>

// Case-insensitive comparison: negative, zero or positive as A sorts before,
// with or after B. ASCII letters are folded to upper case; every other byte
// compares as an unsigned value; a prefix sorts first.
int CompareText(const std::string& A, const std::string& B);

#pragma once
// How a double is spelled, in reading errors and by the writers.
#include <cstddef>
#include <string>

namespace velquor::json {

// Shortest text that reads back as the same double: a decimal point and at
// least one digit after it from 1e-5 up to below 1e16 (1.5, 100.0, 0.001),
// else an exponent (1e21, 1.5e-7); 0.0 and -0.0 for zeros. Not-finite values
// give NaN, inf or -inf (the writers put null for them instead).
std::string format_double(double d);
// Appends format_double(d) to out without a temporary.
void append_double(std::string& out, double d);

// The longest text format_double gives.
inline constexpr std::size_t max_double_text = 32;
// Writes format_double(d) at p, which has max_double_text bytes of room;
// returns the end.
char* put_double(char* p, double d) noexcept;

}  // namespace velquor::json

#pragma once
// How a double is spelled, in reading errors and by the writers.
#include <string>

namespace velquor::json {

// Shortest text that reads back as the same double: a decimal point and at
// least one digit after it from 1e-5 up to below 1e16 (1.5, 100.0, 0.001),
// else an exponent (1e21, 1.5e-7); 0.0 and -0.0 for zeros. Not-finite values
// give NaN, inf or -inf (the writers put null for them instead).
std::string format_double(double d);
// Appends format_double(d) to out without a temporary.
void append_double(std::string& out, double d);

}  // namespace velquor::json

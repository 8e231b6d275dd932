#pragma once
// The text a learner sees of a failure: the outermost message only, without
// the causes that describe() adds.
//
//   catch (...) { send(outermost_message(std::current_exception())); }
#include <exception>
#include <string>

namespace velquor {

// A velquor::Error's own context, a std::exception's what(), else "unknown error".
std::string outermost_message(std::exception_ptr error);

}  // namespace velquor

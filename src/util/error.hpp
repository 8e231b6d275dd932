#pragma once
// The one failure type of the native side. A failure carries a context text
// (what the learner sees) and, optionally, the failure that caused it.
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace velquor {

class Error : public std::exception {
public:
    explicit Error(std::string context);
    Error(std::string context, std::exception_ptr cause);

    // The context text alone.
    const std::string& context() const noexcept { return context_; }
    // The failure underneath, or null.
    std::exception_ptr cause() const noexcept { return cause_; }
    // The cause's own text ("" when there is none). For a velquor::Error
    // cause this is its full_text().
    std::string cause_text() const;
    // "context (cause)" when there is a cause, else the context alone.
    std::string full_text() const;

    const char* what() const noexcept override { return context_.c_str(); }

private:
    std::string context_;
    std::exception_ptr cause_;
};

// Text of any exception pointer: velquor::Error gives full_text(), other
// std::exceptions their what(), anything else "unknown error".
std::string describe(std::exception_ptr e);

// Runs f; if it throws, rethrows as Error(context, cause = what was thrown).
template <typename F>
decltype(auto) with_context(std::string context, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        throw Error(std::move(context), std::current_exception());
    }
}

}  // namespace velquor

/*
 * Builds the text of a failure and its causes by mutual recursion: full_text reaches describe,
 * which calls full_text on a nested Error, giving "a (b (c))".
 */
#include "util/error.hpp"

namespace velquor {

Error::Error(std::string context) : context_(std::move(context)) {}

Error::Error(std::string context, std::exception_ptr cause)
    : context_(std::move(context)), cause_(std::move(cause)) {}

std::string Error::cause_text() const {
    return cause_ ? describe(cause_) : std::string();
}

std::string Error::full_text() const {
    if (!cause_) return context_;
    return context_ + " (" + cause_text() + ")";
}

std::string describe(std::exception_ptr e) {
    if (!e) return {};
    try {
        // Rethrowing reveals the type; Error must be caught before its base, whose what() omits
        // the cause.
        std::rethrow_exception(e);
    } catch (const Error& err) {
        return err.full_text();
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace velquor

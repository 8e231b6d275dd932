/*
 * Rethrows the stored exception to sort it by type, trying Error first so that its context() is
 * used.
 */
#include "util/outermost_message.hpp"

#include "util/error.hpp"

namespace velquor {

std::string outermost_message(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.context();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace velquor

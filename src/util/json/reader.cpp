/*
 * Reads one value, then lets finish check the text's end.
 */
#include "util/json/reader.hpp"

#include "util/json/source.hpp"

namespace velquor::json {

Value parse(std::string_view text) {
    TextSource src(text);
    Value v = src.read_value();
    src.finish();
    return v;
}

}  // namespace velquor::json

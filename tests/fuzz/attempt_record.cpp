// The record kit's text reader on a stored attempt (LocalAttempt, the vault's
// attempt file), from any bytes: it fails only with json::ReadError; what it
// accepts is valid JSON that the value reader reads as the same record; what
// it writes reads back as the same record and is written again byte for byte;
// where both readers refuse a well-formed text they give the same message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "types/attempts/local_attempt.hpp"
#include "util/json/reader.hpp"
#include "util/json/source.hpp"

namespace {

using namespace velquor;
using types::attempts::LocalAttempt;

std::string message_of(const std::optional<std::string>& m) { return m ? *m : "(accepted)"; }

// Whether some object of the (well-formed) text names a member twice.
bool repeats_a_key(json::TextSource& src) {
    switch (src.peek()) {
    case json::Token::array: {
        bool repeats = false;
        src.begin_array();
        while (src.next_element()) repeats = repeats_a_key(src) || repeats;
        src.end_array();
        return repeats;
    }
    case json::Token::object: {
        bool repeats = false;
        std::set<std::string> keys;
        src.begin_object();
        while (src.next_key()) {
            repeats = !keys.emplace(src.key()).second || repeats;
            src.member_value();
            repeats = repeats_a_key(src) || repeats;
        }
        src.end_object();
        return repeats;
    }
    default:
        src.skip_value();
        return false;
    }
}

bool repeats_a_key(std::string_view text) {
    json::TextSource src(text);
    return repeats_a_key(src);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::optional<LocalAttempt> from_text;
    std::optional<std::string> text_failure;
    try {
        from_text = types::attempts::parse_local_attempt(text);
    } catch (const json::ReadError& e) {
        text_failure = e.message();
        FUZZ_CHECK(e.has_position(), "a reading error from text carries its place: " + e.message());
    }

    std::optional<json::Value> value;
    std::optional<std::string> parse_failure;
    try {
        value = json::parse(text);
    } catch (const json::ReadError& e) {
        parse_failure = e.message();
    }

    if (from_text) {
        // Unknown members are skipped without a depth limit; nothing else may
        // let through what the reader refuses.
        FUZZ_CHECK(!parse_failure || *parse_failure == "recursion limit exceeded",
                   "the record reader accepted text the reader refuses: " + *parse_failure);
        if (value) {
            std::optional<LocalAttempt> from_value;
            std::string value_failure;
            try {
                from_value = json::read_value<LocalAttempt>(std::move(*value));
            } catch (const json::ReadError& e) {
                value_failure = e.message();
            }
            FUZZ_CHECK(from_value.has_value(), "the value reader refused what the text reader read: " + value_failure);
            FUZZ_CHECK(*from_value == *from_text, "the two readers read different records");
        }

        const std::string written = types::attempts::write_local_attempt(*from_text);
        std::optional<LocalAttempt> again;
        std::string again_failure;
        try {
            again = types::attempts::parse_local_attempt(written);
        } catch (const json::ReadError& e) {
            again_failure = e.context();
        }
        FUZZ_CHECK(again.has_value(), "a written record does not read back: " + again_failure + "\n  " + written);
        FUZZ_CHECK(*again == *from_text, "a written record reads back as another record: " + written);
        FUZZ_CHECK(types::attempts::write_local_attempt(*again) == written,
                   "a record read back is not written again byte for byte: " + written);
        return 0;
    }

    if (value) {
        // Well-formed text the text reader refused. A repeated member is seen
        // only in text (a value holds its last one, in the first one's place)
        // and an array with too many elements is worded differently for a
        // value; otherwise the value reader must refuse it with the same words.
        std::optional<std::string> value_failure;
        try {
            (void)json::read_value<LocalAttempt>(std::move(*value));
        } catch (const json::ReadError& e) {
            value_failure = e.message();
        }
        const bool text_only = *text_failure == "trailing characters" || repeats_a_key(text);
        if (!text_only) {
            FUZZ_CHECK(value_failure == text_failure, "the readers refuse alike: text " + *text_failure +
                                                          ", value " + message_of(value_failure));
        }
    }
    return 0;
}

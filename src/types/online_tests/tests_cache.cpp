#include "types/online_tests/tests_cache.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "types/online_tests/detail/record_descriptions.hpp"
#include "util/error.hpp"
#include "util/json/compact.hpp"
#include "util/json/error_text.hpp"
#include "util/json/read_error.hpp"
#include "util/json/reader.hpp"
#include "util/json/record.hpp"
#include "util/json/source.hpp"
#include "util/json/writer.hpp"

namespace velquor::types::online_tests {

std::vector<TestData> read_tests_data_member(json::Value&& answer) {
    json::Value* data = answer.find("data");
    json::Value list = data ? std::move(*data) : json::Value();
    return json::read_value<std::vector<TestData>>(std::move(list));
}

std::string_view tests_data_text(std::string_view answer) {
    json::TextSource src(answer);
    std::string_view data = "null";
    if (src.peek() == json::Token::object) {
        src.begin_object();
        while (src.next_key()) {
            const bool is_data = src.key() == "data";
            src.member_value();
            // Checked where it stands, the reader's depth limit included.
            (void)src.peek();  // past the blanks before it
            const char* from = src.mark().at;
            json::check_value(src);
            if (is_data) data = std::string_view(from, static_cast<std::size_t>(src.mark().at - from));
        }
        src.end_object();
    } else {
        json::check_value(src);
    }
    src.finish();
    return data;
}

namespace {

// The text's reader with a too-long array refused in a value reader's words
// ("invalid length 4, expected fewer elements in array", not "trailing
// characters"): a test read straight from its text then fails with the
// texts of one read from its value tree.
class TestTextSource : public json::TextSource {
public:
    using TextSource::TextSource;

    void begin_array() {
        TextSource::begin_array();
        counts_.push_back(0);
    }
    bool next_element() {
        const bool more = TextSource::next_element();
        if (more) ++counts_.back();
        return more;
    }
    void end_array() {
        const std::size_t taken = counts_.back();
        std::size_t all = taken;
        // Already checked whole: the rest is only counted.
        for (; TextSource::next_element(); ++all) skip_value();
        counts_.pop_back();
        TextSource::end_array();
        if (all != taken) fail(json::invalid_length(all, json::fewer_elements_in_array));
    }

    // What the elements of the test's record lists may take, and take.
    void allow_element_room(std::size_t bytes) {
        allowed_ = bytes;
        taken_ = 0;
    }
    void take_element_room(std::size_t bytes) {
        taken_ += bytes;
        if (taken_ > allowed_) throw RecordsTooLarge();
    }
    // Standing at an element: it and those after it in its list, counted
    // without reading them, but no more than the room left lets in (the
    // first past it is refused). Nothing is read.
    std::size_t elements_to_hold(std::size_t bytes_each) {
        const std::size_t room = (allowed_ - std::min(taken_, allowed_)) / bytes_each + 1;
        const Mark at = mark();
        std::size_t n = 1;
        for (skip_value(); n < room && TextSource::next_element(); ++n) skip_value();
        restore(at);
        return n;
    }

    struct Mark {
        TextSource::Mark text;
        std::size_t open_arrays;
    };
    Mark mark() const noexcept { return {TextSource::mark(), counts_.size()}; }
    void restore(const Mark& m) {
        TextSource::restore(m.text);
        counts_.resize(m.open_arrays);
    }

private:
    std::vector<std::size_t> counts_;
    std::size_t allowed_ = 0;
    std::size_t taken_ = 0;
};

constexpr std::size_t kRecordRoomAlways = 4u << 20;

}  // namespace

void read_tests_list_each(std::string_view data, const std::function<void(TestData&&)>& each) {
    TestTextSource src(data);
    if (src.peek() != json::Token::array) src.fail_invalid_type("a sequence");
    src.begin_array();
    while (src.next_element()) {
        // A fault anywhere in a test is told before its records' faults, as
        // when the test is parsed before it is read: it is checked whole, then
        // read from the same place.
        const TestTextSource::Mark at = src.mark();
        json::check_value(src);
        const auto text_size = static_cast<std::size_t>(src.mark().text.at - at.text.at);
        src.restore(at);
        src.allow_element_room(text_size + text_size / 2 + kRecordRoomAlways);
        TestData test{};
        json::Codec<TestData>::read(src, test);
        each(std::move(test));
    }
    src.end_array();
    src.finish();
}

std::vector<TestData> read_tests_list_text(std::string_view data) {
    std::vector<TestData> tests;
    read_tests_list_each(data, [&](TestData&& test) { tests.push_back(std::move(test)); });
    return tests;
}

RecordsTooLarge::RecordsTooLarge()
    : Error("a test's records would take more than one and a half times its text's size in memory") {}

ListTooLarge::ListTooLarge(std::size_t limit)
    : Error("the tests list written out is larger than " + std::to_string(limit) + " bytes"), limit_(limit) {}

std::string write_tests_list_text(std::string_view data, std::size_t max_bytes,
                                  const std::function<void(const TestData&)>& look) {
    // Each test is written with every field, so a list of sparse tests can
    // outgrow its text many times over. The list is written into room for
    // about the text, so that it is not copied as it grows; a list that
    // outgrows it is measured to its end instead (nothing kept but the
    // size), refused past the limit, or else written again into room of its
    // exact size. Tests are written straight into the list: only the one
    // that outgrows the room has it copied, once, before it is let go.
    // Room is left for the answer's or the cache file's text around the
    // list, put there without copying it.
    constexpr std::size_t room_around = 128;
    std::string out;
    const std::size_t room = std::min(max_bytes, data.size() + data.size() / 8 + 2) + room_around;
    // Beyond the room, what the test that outgrows it can be written into
    // (no more than its records take, as the bound lets them): grown while
    // it is written, the list would be copied into twice its room. Room
    // never written costs address space, not memory.
    out.reserve(room + data.size() + data.size() / 2 + kRecordRoomAlways);
    out += '[';
    std::size_t size = 1;
    bool measuring = false;
    std::string one;
    read_tests_list_each(data, [&](TestData&& test) {
        if (look) look(test);
        if (!measuring) {
            if (size > 1) out += ',';
            json::write_text(out, test);
            size = out.size();
        } else {
            one.clear();
            if (size > 1) one += ',';
            json::write_text(one, test);
            size += one.size();
        }
        if (size + 1 > max_bytes) throw ListTooLarge(max_bytes);
        if (!measuring && size + 1 + room_around > room) {
            measuring = true;
            std::string().swap(out);  // the room given back: a move from an empty text keeps it
        }
    });
    if (measuring) {
        out.reserve(size + 1 + room_around);
        out += '[';
        read_tests_list_each(data, [&](TestData&& test) {
            if (out.size() > 1) out += ',';
            json::write_text(out, test);
        });
    }
    out += ']';
    return out;
}

std::optional<json::Value> first_list_element(std::string_view data) {
    try {
        json::TextSource src(data);
        if (src.peek() != json::Token::array) return std::nullopt;
        src.begin_array();
        if (!src.next_element()) return std::nullopt;
        return src.read_value();
    } catch (const json::ReadError&) {
        return std::nullopt;
    }
}

std::string first_element_outline(std::string_view data) {
    try {
        json::TextSource src(data);
        if (src.peek() != json::Token::array) return "null";
        src.begin_array();
        if (!src.next_element()) return "null";
        switch (src.peek()) {
        case json::Token::null: return "null";
        case json::Token::boolean: return "a boolean";
        case json::Token::string: return "a string";
        case json::Token::number: return "a number";
        case json::Token::array: {
            std::size_t n = 0;
            src.begin_array();
            for (; src.next_element(); ++n) src.skip_value();
            src.end_array();
            return "an array of " + std::to_string(n);
        }
        case json::Token::object: {
            // Keys in the order first met, a repeated one once, as the reader keeps them.
            std::string out = "an object with keys [";
            std::unordered_set<std::string> seen;
            src.begin_object();
            while (src.next_key()) {
                if (seen.insert(std::string(src.key())).second) {
                    if (seen.size() > 1) out += ", ";
                    json::append_string(out, src.key());
                }
                src.member_value();
                src.skip_value();
            }
            src.end_object();
            return out + "]";
        }
        default: return "null";
        }
    } catch (const json::ReadError&) {
        return "null";
    }
}

std::string cache_wrapper_parse_error(std::string_view reader_text) {
    return "Failed to parse cache wrapper: " + std::string(reader_text);
}

std::string cached_tests_parse_error(std::string_view reader_text) {
    return "Failed to parse cached tests: " + std::string(reader_text);
}

json::Value parse_tests_cache(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::ReadError& e) {
        throw Error(cache_wrapper_parse_error(e.context()));
    }
}

void append_tests_list_json(const std::vector<TestData>& tests, std::string& out) {
    // Reserving touches no pages, while each doubling of a text of many MiB
    // copies it into fresh ones: after 1, 2, 4… records the room for the rest
    // is reserved from their average size, with an eighth to spare.
    const std::size_t start = out.size();
    out += '[';
    for (std::size_t i = 0; i < tests.size(); ++i) {
        if (i) out += ',';
        json::write_text(out, tests[i]);
        const std::size_t done = i + 1;
        if ((done & (done - 1)) == 0 && done < tests.size()) {
            const std::size_t average = (out.size() - start) / done;
            const std::size_t wanted = out.size() + (tests.size() - done) * (average + average / 8) + 2;
            if (wanted > out.capacity()) out.reserve(wanted);
        }
    }
    out += ']';
}

std::string write_tests_cache(std::int64_t timestamp, const std::vector<TestData>& tests) {
    std::string out = "{\"timestamp\":";
    json::append_i64(out, timestamp);
    out += ",\"data\":";
    append_tests_list_json(tests, out);
    out += '}';
    return out;
}

std::vector<TestData> read_cached_tests(json::Value&& cache) {
    try {
        return read_tests_data_member(std::move(cache));
    } catch (const json::ReadError& e) {
        throw Error(cached_tests_parse_error(e.message()));
    }
}

namespace {

template <class Read>
auto from_cache_text(std::string_view text, const Read& read) {
    std::string_view data;
    try {
        data = tests_data_text(text);
    } catch (const json::ReadError& e) {
        throw Error(cache_wrapper_parse_error(e.context()));
    }
    try {
        return read(data);
    } catch (const json::ReadError& e) {
        throw Error(cached_tests_parse_error(e.message()));
    } catch (const RecordsTooLarge& e) {
        throw Error(cached_tests_parse_error(e.context()));
    }
}

}  // namespace

std::vector<TestData> read_cached_tests_text(std::string_view text) {
    return from_cache_text(text, [](std::string_view data) { return read_tests_list_text(data); });
}

std::string rewrite_cached_tests_text(std::string_view text, std::size_t max_bytes) {
    return from_cache_text(text, [&](std::string_view data) { return write_tests_list_text(data, max_bytes); });
}

}  // namespace velquor::types::online_tests

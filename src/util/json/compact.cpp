#include "util/json/compact.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "util/json/source.hpp"
#include "util/json/writer.hpp"

namespace velquor::json {
namespace {

struct RepeatedKey {};

class Compactor {
public:
    Compactor(std::string& out, std::string_view text) : out_(out), src_(text) {}

    void run() {
        value();
        src_.finish();
    }

private:
    void value() {
        switch (src_.peek()) {
        case Token::null: src_.read_null(); append_null(out_); return;
        case Token::boolean: append_bool(out_, src_.read_bool()); return;
        case Token::number: {
            const Number n = src_.read_number();
            if (n.kind == Kind::u64) append_u64(out_, n.u);
            else if (n.kind == Kind::i64) append_i64(out_, n.i);
            else append_f64(out_, n.d);
            return;
        }
        case Token::string:
            src_.read_string(text_);
            append_string(out_, text_);
            return;
        case Token::array: {
            src_.begin_array();
            out_.push_back('[');
            bool first = true;
            while (src_.next_element()) {
                if (!first) out_.push_back(',');
                first = false;
                value();
            }
            src_.end_array();
            out_.push_back(']');
            return;
        }
        case Token::object: object(); return;
        default: (void)src_.read_value();  // fails as the reader does
        }
    }

    // Keys are told apart by their hashes, sorted when the object closes; two
    // equal hashes count as a repeat (a false one only costs the caller's
    // slower way).
    void object() {
        src_.begin_object();
        out_.push_back('{');
        const std::size_t mark = key_hashes_.size();
        bool first = true;
        while (src_.next_key()) {
            if (!first) out_.push_back(',');
            first = false;
            key_hashes_.push_back(std::hash<std::string_view>{}(src_.key()));
            append_string(out_, src_.key());
            out_.push_back(':');
            src_.member_value();
            value();
        }
        src_.end_object();
        out_.push_back('}');
        const auto begin = key_hashes_.begin() + static_cast<std::ptrdiff_t>(mark);
        std::sort(begin, key_hashes_.end());
        if (std::adjacent_find(begin, key_hashes_.end()) != key_hashes_.end()) throw RepeatedKey{};
        key_hashes_.resize(mark);
    }

    std::string& out_;
    TextSource src_;
    std::string text_;
    std::vector<std::uint64_t> key_hashes_;
};

}  // namespace

bool write_compact(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    try {
        Compactor(out, text).run();
        return true;
    } catch (const RepeatedKey&) {
        out.resize(start);
        return false;
    } catch (...) {
        out.resize(start);
        throw;
    }
}

}  // namespace velquor::json

#include "util/json/compact.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/json/writer.hpp"

namespace velquor::json {
namespace {

struct RepeatedKey {};

// Takes one value through the source's protocol, which checks it as
// read_value does (faults, places, depth); writes it compactly when given
// somewhere to write.
class Compactor {
public:
    Compactor(TextSource& src, std::string* out) : src_(src), out_(out) {}

    void value() {
        switch (src_.peek()) {
        case Token::null:
            src_.read_null();
            if (out_) append_null(*out_);
            return;
        case Token::boolean: {
            const bool b = src_.read_bool();
            if (out_) append_bool(*out_, b);
            return;
        }
        case Token::number: {
            const Number n = src_.read_number();
            if (!out_) return;
            if (n.kind == Kind::u64) append_u64(*out_, n.u);
            else if (n.kind == Kind::i64) append_i64(*out_, n.i);
            else append_f64(*out_, n.d);
            return;
        }
        case Token::string:
            src_.read_string(text_);
            if (out_) append_string(*out_, text_);
            return;
        case Token::array: {
            src_.begin_array();
            put('[');
            bool first = true;
            while (src_.next_element()) {
                if (!first) put(',');
                first = false;
                value();
            }
            src_.end_array();
            put(']');
            return;
        }
        case Token::object: object(); return;
        default: (void)src_.read_value();  // fails as the reader does
        }
    }

private:
    void put(char c) {
        if (out_) out_->push_back(c);
    }

    // Keys are told apart by their hashes, sorted when the object closes; two
    // equal hashes count as a repeat (a false one only costs a rewrite that
    // changes nothing).
    void object() {
        src_.begin_object();
        const std::size_t start = out_ ? out_->size() : 0;
        put('{');
        const std::size_t mark = key_hashes_.size();
        bool first = true;
        while (src_.next_key()) {
            if (!first) put(',');
            first = false;
            key_hashes_.push_back(std::hash<std::string_view>{}(src_.key()));
            if (out_) {
                append_string(*out_, src_.key());
                out_->push_back(':');
            }
            src_.member_value();
            value();
        }
        src_.end_object();
        put('}');
        const auto begin = key_hashes_.begin() + static_cast<std::ptrdiff_t>(mark);
        std::sort(begin, key_hashes_.end());
        const bool repeats = std::adjacent_find(begin, key_hashes_.end()) != key_hashes_.end();
        key_hashes_.resize(mark);
        if (!repeats) return;
        if (!out_) throw RepeatedKey{};
        keep_last_values(start);
    }

    // The object just written from `start` on, rewritten as json::parse keeps
    // it: each key once, at its first place, with its last value. Its values
    // are already compact and free of repeats.
    void keep_last_values(std::size_t start) {
        const std::string written = out_->substr(start);
        TextSource src(written);
        std::vector<std::pair<std::string, std::string_view>> members;
        std::unordered_map<std::string, std::size_t> index;
        src.begin_object();
        while (src.next_key()) {
            std::string key(src.key());
            src.member_value();
            const std::string_view value = src.skip_value_text();
            const auto [at, fresh] = index.try_emplace(key, members.size());
            if (fresh) members.emplace_back(std::move(key), value);
            else members[at->second].second = value;
        }
        src.end_object();
        out_->resize(start);
        out_->push_back('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i) out_->push_back(',');
            append_string(*out_, members[i].first);
            out_->push_back(':');
            out_->append(members[i].second);
        }
        out_->push_back('}');
    }

    TextSource& src_;
    std::string* out_;
    std::string text_;
    std::vector<std::uint64_t> key_hashes_;
};

}  // namespace

void write_compact(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    // Room for about the text at once: growing by doubling would copy it.
    out.reserve(start + text.size());
    try {
        TextSource src(text);
        Compactor(src, &out).value();
        src.finish();
    } catch (...) {
        out.resize(start);
        throw;
    }
}

bool skip_value_unless_repeated(TextSource& src) {
    try {
        Compactor(src, nullptr).value();
        return true;
    } catch (const RepeatedKey&) {
        return false;
    }
}

}  // namespace velquor::json

/*
 * Writes the status answers as compact JSON text. A model list reaches the entry codec below,
 * which makes one flat object from two records: the entry's status and its extras. The codec joins
 * them either as text or as values, and both ways put the status keys first.
 */
#include "types/ai/status_records.hpp"

namespace velquor::types::ai {
namespace {

// The keys that only a list entry has.
struct ListExtras {
    std::string name;
    std::optional<std::string> description;
    std::uint32_t rank = 0;
    bool eligible = false;
    std::optional<std::string> reason;
};

constexpr auto json_record(json::Tag<ListExtras>) {
    using json::field;
    return json::record("AiModelListEntry",
                        field("name", &ListExtras::name),
                        field("description", &ListExtras::description).or_default().omit_when_none(),
                        field("rank", &ListExtras::rank),
                        field("eligible", &ListExtras::eligible),
                        field("reason", &ListExtras::reason).or_default().omit_when_none());
}

// Filled by position, so the order must follow the struct: `description` and `reason` have the
// same type, and swapping them would still compile.
ListExtras extras_of(const AiModelListEntry& e) { return {e.name, e.description, e.rank, e.eligible, e.reason}; }

}  // namespace

std::string serialize_capability_report(const CapabilityReport& report) { return json::write_text(report); }
std::string serialize_model_list(const AiModelList& list) { return json::write_text(list); }
std::string serialize_model_status(const AiModelStatus& status) { return json::write_text(status); }
std::string serialize_server_status(const AiServerStatus& status) { return json::write_text(status); }

}  // namespace velquor::types::ai

namespace velquor::json {

void Codec<types::ai::AiModelListEntry>::write(std::string& out, const types::ai::AiModelListEntry& e) {
    // Both halves are objects with at least one key: "{a…}" + "{b…}" -> "{a…,b…}".
    json::write_text(out, e.status);
    // The status's closing brace becomes the comma, and `at` marks where the second object's
    // opening brace lands, to be erased: {"a":1} and {"b":2} give {"a":1,"b":2}.
    out.back() = ',';
    const std::size_t at = out.size();
    json::write_text(out, types::ai::extras_of(e));
    out.erase(at, 1);
}

Value Codec<types::ai::AiModelListEntry>::to_value(const types::ai::AiModelListEntry& e) {
    Value v = json::write_value(e.status);
    Object& o = v.as_object();
    Value rest = json::write_value(types::ai::extras_of(e));
    // Keep the two key sets apart: a shared key would be overwritten here but appear twice in the
    // text form.
    for (Member& m : std::move(rest.as_object()).release()) o.insert_or_assign(std::move(m.key), std::move(m.value));
    return v;
}

}  // namespace velquor::json

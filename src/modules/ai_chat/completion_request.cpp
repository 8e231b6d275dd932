/*
 * Writes the completion request as JSON text by hand, which keeps the key order fixed; only the
 * prompt, token count, temperature and optional schema vary.
 */
#include "modules/ai_chat/completion_request.hpp"

#include "util/json/writer.hpp"

namespace velquor::ai_chat {

std::string completion_request_body(std::string_view prompt, std::uint32_t n_predict, float temperature,
                                    const json::Value* json_schema) {
    std::string out;
    // A sixteenth extra allows for escapes: 1,600 prompt bytes reserve 1,900. A schema or heavy
    // escaping merely makes the string grow.
    out.reserve(prompt.size() + prompt.size() / 16 + 200);
    out += "{\"prompt\":";
    json::append_string(out, prompt);
    out += ",\"n_predict\":";
    json::append_u64(out, n_predict);
    out += ",\"temperature\":";
    json::append_f64(out, static_cast<double>(temperature));
    out +=
        ",\"top_p\":0.9,\"stream\":true,\"cache_prompt\":true,\"dry_multiplier\":0.8,\"dry_base\":1.75,"
        "\"dry_allowed_length\":4,\"dry_penalty_last_n\":256";
    if (json_schema) {
        out += ",\"json_schema\":";
        json::write(out, *json_schema);
    }
    out.push_back('}');
    return out;
}

}  // namespace velquor::ai_chat

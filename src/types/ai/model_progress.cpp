/*
 * Turns one progress step into JSON text or a value, both from one field list.
 */
#include "types/ai/model_progress.hpp"

namespace velquor::types::ai {

std::string model_progress_json(const ModelProgress& p) { return json::write_text(p); }

json::Value model_progress_value(const ModelProgress& p) { return json::write_value(p); }

}  // namespace velquor::types::ai

#pragma once
// The address of the assistant's signed download list: the host set by the
// build, the fixed path. Its signature lies at the same address + ".sig".
#include <string>

namespace velquor::config {

std::string ai_manifest_url();

}  // namespace velquor::config

#pragma once
// A content security policy as directive name -> sources, read from and
// rendered back to policy text. Directives keep the order they came in.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquor::config {

class PolicyDirectives {
public:
    // Splits at ";" into directives and each at blanks into its name and
    // sources; empty directives are skipped.
    static PolicyDirectives parse(std::string_view text);

    // The directive's sources, or null when the policy lacks it.
    const std::vector<std::string>* find(std::string_view name) const;
    // The directive's sources, created empty when missing.
    std::vector<std::string>& at(std::string_view name);

    // "name src src; name src;"
    std::string render() const;

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> directives_;
};

}  // namespace velquor::config

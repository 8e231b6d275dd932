#pragma once
// One HTML page as the table stores it: a nonce placeholder attribute on
// every script element loading from an "http..." address and on every style
// element, inserted into the original bytes, and the text of every script
// element in document order (empty for one that only names a file).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::asset_table {

struct RewrittenPage {
    std::string text;
    std::vector<std::string> script_texts;
    std::size_t script_nonces = 0;
    std::size_t style_nonces = 0;
};

RewrittenPage rewrite_page(std::string_view html);

}  // namespace velquor::asset_table

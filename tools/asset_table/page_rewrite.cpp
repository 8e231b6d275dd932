/*
 * Parses a page with Gumbo to find its script and style elements, but edits the original text and
 * never writes the tree back out. The walk collects script texts and notes where nonce attributes
 * belong; the final step splices those into a copy of the source. All other bytes of the page stay
 * as they were.
 */
#include "page_rewrite.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "config/nonce_placeholders.hpp"
#include "util/error.hpp"

namespace velquor::asset_table {
namespace {

struct OutputFree {
    // The tree must be freed with the same options, and so the same allocator, that the parse
    // used.
    void operator()(GumboOutput* out) const noexcept { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

struct Insertion {
    std::size_t offset;
    std::string text;
};

std::string element_text(const GumboElement& el) {
    std::string text;
    for (unsigned i = 0; i < el.children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(el.children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA) {
            text += child->v.text.text;
        }
    }
    return text;
}

class Walker {
public:
    // Must be given the very view that was parsed, because offsets are worked out from the
    // parser's pointers into it.
    explicit Walker(std::string_view html) : html_(html) {}

    void visit(const GumboNode* node) {
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE && node->type != GUMBO_NODE_DOCUMENT) {
            return;
        }
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        } else {
            const GumboElement& el = node->v.element;
            if (el.tag == GUMBO_TAG_SCRIPT) {
                // Recorded for every script, with or without a src.
                page.script_texts.push_back(element_text(el));
                const GumboAttribute* src = gumbo_get_attribute(&el.attributes, "src");
                if (src && std::string_view(src->value).starts_with("http") && mark(el, config::kScriptNoncePlaceholder)) {
                    ++page.script_nonces;
                }
            } else if (el.tag == GUMBO_TAG_STYLE) {
                if (mark(el, config::kStyleNoncePlaceholder)) ++page.style_nonces;
            }
            children = &el.children;
        }
        for (unsigned i = 0; i < children->length; ++i) visit(static_cast<const GumboNode*>(children->data[i]));
    }

    RewrittenPage finish() && {
        // The parser can move elements, so tree order need not be source order, and the splice
        // below needs rising offsets.
        std::sort(insertions_.begin(), insertions_.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
        std::size_t added = 0;
        for (const auto& ins : insertions_) added += ins.text.size();
        page.text.reserve(html_.size() + added);
        std::size_t at = 0;
        for (const auto& ins : insertions_) {
            // Copies the source up to the insertion point. For a page that starts with a style tag
            // the offset is 6: "<style", then the attribute, then the rest from ">" on.
            page.text.append(html_.substr(at, ins.offset - at));
            page.text.append(ins.text);
            at = ins.offset;
        }
        page.text.append(html_.substr(at));
        return std::move(page);
    }

    RewrittenPage page;

private:
    // Puts ` nonce="PLACEHOLDER"` right after the tag name of the element's
    // start tag in the source; false for an element the parser made up.
    bool mark(const GumboElement& el, std::string_view placeholder) {
        // Elements that HTML implies but the source leaves out have no original tag, hence no
        // place for an attribute.
        if (el.original_tag.length == 0 || el.original_tag.data == nullptr) return false;
        std::size_t start = static_cast<std::size_t>(el.original_tag.data - html_.data());
        std::size_t end = start + el.original_tag.length;
        if (start >= html_.size() || html_[start] != '<') return false;
        // Steps over the "<" and then the letters and digits of the name: a script tag at 10 gives
        // 17, just before its first attribute or ">".
        std::size_t name_end = start + 1;
        while (name_end < end && std::isalnum(static_cast<unsigned char>(html_[name_end]))) ++name_end;
        insertions_.push_back({name_end, " nonce=\"" + std::string(placeholder) + "\""});
        return true;
    }

    std::string_view html_;
    std::vector<Insertion> insertions_;
};

}  // namespace

RewrittenPage rewrite_page(std::string_view html) {
    std::unique_ptr<GumboOutput, OutputFree> out(gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    if (!out) throw Error("the HTML parser failed");
    Walker walker(html);
    // The tree and the source must both outlive the walk; the finished page owns its own text.
    walker.visit(out->document);
    return std::move(walker).finish();
}

}  // namespace velquor::asset_table

/*
 * Builds the content security policy as one line of text from fixed keywords, the app's own
 * origins and a set of outside hosts. The hosts come in as a parameter, with
 * built_in_policy_hosts() supplying the usual set, and each directive is appended in turn to the
 * same string.
 */
#include "config/policy_text.hpp"

#include <initializer_list>

#include "config/app_origins.hpp"

namespace velquor::config {

const PolicyHosts& built_in_policy_hosts() {
    // The values are matched to the fields of PolicyHosts by position. All are strings, so a
    // swapped pair would still compile and put a host in the wrong directives.
    static const PolicyHosts hosts{
        "https://cdn.scriptshelf.example",       "https://www.clipstream.example",
        "https://static.clipstream.example",     "https://img.clipstream.example",
        "https://www.clipstream-nocookie.example", "https://clipstream.example",
        "https://checkout.paylane.example",      "https://brindlemark.example",
    };
    return hosts;
}

namespace {

void directive(std::string& out, std::string_view name, std::initializer_list<std::string_view> sources) {
    // The blank goes before every directive but the first, so the text ends in ";" with no blank
    // after it.
    if (!out.empty()) out += ' ';
    out += name;
    for (auto s : sources) {
        out += ' ';
        out += s;
    }
    out += ';';
}

}  // namespace

std::string render_policy_text(const PolicyHosts& h) {
    const std::string_view bare = kAppSchemeBare, scheme = kAppSchemeOrigin, http = kAppHttpOrigin;
    std::string p;
    // Browsers use this list only for kinds of content without a directive of their own. A more
    // specific directive replaces it and does not add to it, which is why the lists below repeat
    // the app's origins.
    directive(p, "default-src",
              {"'self'", "'unsafe-inline'", "'unsafe-eval'", "https:", "http:", bare, scheme, http, "data:", "blob:",
               "ws:", "wss:", "asset:", "http://asset.localhost"});
    directive(p, "script-src",
              {"'self'", "'unsafe-inline'", "'unsafe-eval'", h.script_cdn, h.video_main, h.video_static,
               h.payment_checkout, http, scheme});
    // For script elements this list takes the place of script-src, so a host that serves script
    // files must be named here too.
    directive(p, "script-src-elem",
              {"'self'", "'unsafe-inline'", "blob:", h.script_cdn, h.maker_site, h.video_main, h.video_static,
               h.payment_checkout, http, scheme});
    directive(p, "style-src", {"'self'", "'unsafe-inline'", "https:", "http:", http, scheme, "data:", "blob:"});
    directive(p, "style-src-elem", {"'self'", "'unsafe-inline'", "https:", "http:", http, scheme, "data:", "blob:"});
    directive(p, "worker-src", {"'self'", "blob:", h.script_cdn});
    directive(p, "img-src",
              {"'self'", "https:", "http:", bare, scheme, http, "data:", "blob:", "asset:", "http://asset.localhost",
               h.video_images});
    directive(p, "media-src",
              {"'self'", "https:", "http:", bare, scheme, http, "data:", "blob:", "asset:", "http://asset.localhost"});
    directive(p, "font-src", {"'self'", "data:", http, scheme, "https:", "http:"});
    directive(p, "frame-src",
              {"'self'", bare, scheme, http, "mivolab:", "http://mivolab.localhost", h.maker_site, h.video_main,
               h.video_embed, h.video_bare});
    directive(p, "connect-src", {"'self'", "blob:", "https:", "http:", "ws:", "wss:"});
    return p;
}

}  // namespace velquor::config

/*
 * Builds the context on a data manager picked by the path: in memory for an empty one, on disk
 * otherwise.
 */
#include "shell/gtk/web_context.hpp"

namespace velquor::shell::gtk {

WebKitWebContext* make_web_context(const std::filesystem::path& web_data_dir) {
    WebKitWebsiteDataManager* data = nullptr;
    if (web_data_dir.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        // Named strings keep the text behind c_str() alive until the call below has read it.
        const std::string base_data = (web_data_dir / "data").string();
        const std::string base_cache = (web_data_dir / "cache").string();
        data = webkit_website_data_manager_new("base-data-directory", base_data.c_str(), "base-cache-directory",
                                               base_cache.c_str(), nullptr);
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);  // the context keeps its own reference
    return context;
}

}  // namespace velquor::shell::gtk

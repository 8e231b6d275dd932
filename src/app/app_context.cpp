/*
 * Fills the start-up record from what is built into the program, taking the identifier from the
 * configuration and the icon from the assets, so those two are set first.
 */
#include "app/app_context.hpp"

#include "config/embedded_front_end.hpp"

namespace velquor::app {

AppContext build_app_context() {
    AppContext context;
    context.configuration = config::built_in_configuration();
    context.identifier = context.configuration.identifier;
    context.package = config::built_in_package_info();
    context.assets = config::FrontEndAssets(config::embedded_front_end_table());
    context.default_icon = context.assets.default_icon();
    context.access_rules = config::AccessRules::built_in();
    return context;
}

}  // namespace velquor::app

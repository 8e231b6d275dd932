#include "app/app_context.hpp"

namespace velquor::app {

AppContext build_app_context() {
    AppContext context;
    context.identifier = "app.velquor.desk";
    return context;
}

}  // namespace velquor::app

/*
 * Takes the app's own embedded front end through one request: the table goes into FrontEndAssets,
 * and the root address must answer with the start page, while the script, the page's hashes and
 * the icon are read from the same object.
 */
#include "config/embedded_front_end.hpp"

#include <gtest/gtest.h>

#include "config/app_configuration.hpp"
#include "config/asset_request.hpp"
#include "config/front_end_assets.hpp"

namespace velquor::config {
namespace {

TEST(EmbeddedFrontEnd, OwnPageIsServedWithItsScriptHash) {
    FrontEndAssets assets(embedded_front_end_table());
    auto answer = answer_asset_request(assets, built_in_configuration().security, "velquor://localhost/");
    EXPECT_EQ(answer.status, 200);
    std::string body(answer.body.begin(), answer.body.end());
    EXPECT_NE(body.find("Velquor is running"), std::string::npos);
    EXPECT_TRUE(assets.get("/app.js").has_value());
    EXPECT_FALSE(assets.page_hashes("/index.html").empty());
    EXPECT_EQ(assets.default_icon().rgba.size(), 4096u);
}

}  // namespace
}  // namespace velquor::config

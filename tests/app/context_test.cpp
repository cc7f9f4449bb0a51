#include "config/context.hpp"

#include <gtest/gtest.h>

#include "config/embedded.hpp"

namespace {

using namespace tamsel;

TEST(Context, CompiledInDocumentGivesTheProgramsIdentityAndAddresses) {
    auto context = config::build_context(config::embedded_data());
    ASSERT_TRUE(context) << context.error();
    const config::Config& c = context->config;
    EXPECT_EQ(c.product_name, "Tamsel");
    EXPECT_EQ(c.version, "0.1.0");
    EXPECT_TRUE(c.identifier.ends_with(".tamsel.desktop")) << c.identifier;
    ASSERT_TRUE(c.dev_url);
    EXPECT_EQ(c.dev_url->href(), "http://localhost:5173/");
    ASSERT_TRUE(c.frontend_dist && std::holds_alternative<url::Url>(*c.frontend_dist));
    const auto& production = std::get<url::Url>(*c.frontend_dist);
    EXPECT_EQ(production.scheme(), "https");
    EXPECT_EQ(production.pathname(), "/");
    EXPECT_TRUE(c.windows.empty());
    EXPECT_FALSE(c.tray_icon);
    EXPECT_FALSE(c.global_script_object);
    EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                        "icons/icon.icns", "icons/icon.ico"}));

    ASSERT_EQ(c.plugins.size(), 1u);
    const config::PluginConfig* updater = c.plugin("updater");
    ASSERT_NE(updater, nullptr);
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater->value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"checkInterval", "endpoints", "pubkey"}));
    EXPECT_EQ(updater->value["checkInterval"], 24);
    EXPECT_EQ(updater->value["pubkey"].get<std::string>().size(), 152u);

    const config::PackageInfo& package = context->package_info;
    EXPECT_EQ(package.name, "Tamsel");
    EXPECT_EQ(package.version.to_string(), "0.1.0");
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "Tamsel \u2014 the Tamsel web app in a native desktop window");
    EXPECT_EQ(package.package_name, "tamsel-desktop");

    EXPECT_TRUE(context->acl.allowed_commands.empty());
}

TEST(Context, DefaultWindowIconIsThe32PixelPngWithTransparentCorners) {
    const config::Icon icon = config::embedded_data().default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    for (std::size_t corner : {0u, 31u, 32u * 31u, 32u * 32u - 1u}) EXPECT_EQ(icon.rgba[corner * 4 + 3], 0);
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(Context, DocumentErrorsEndContextCreation) {
    const std::string valid = R"({"productName": "Tamsel", "version": "0.1.0", "identifier": "a.b"})";
    auto build = [](std::string document) { return config::build_context({document, {}}); };
    EXPECT_TRUE(build(valid));
    struct Case {
        std::string document;
        std::string error;
    };
    const Case cases[] = {
        {"{", "the configuration is not JSON"},
        {R"({"version": "0.1.0", "identifier": "a.b"})", "missing field `productName`"},
        {R"({"productName": "Tamsel", "version": "1.0", "identifier": "a.b"})", "not a semantic version"},
        {R"({"productName": "Tamsel", "version": "0.1.0", "identifier": "a.b", "build": {"devUrl": "localhost"}})",
         "devUrl is not a URL"},
        {R"({"productName": "Tamsel", "productName": "T", "version": "0.1.0", "identifier": "a.b"})",
         "duplicate field `productName`"},
        {R"({"productName": 1, "version": "0.1.0", "identifier": "a.b"})", "expected a string, found a number"},
        // A repeat inside the updater's settings does not hide a later one of the program's own.
        {R"({"plugins": {"updater": {"pubkey": "K", "pubkey": "L"}}, "productName": "T", "version": "0.1.0",)"
         R"( "identifier": "a.b", "identifier": "c.d"})",
         "duplicate field `identifier`"},
    };
    for (const auto& c : cases) {
        auto context = build(c.document);
        ASSERT_FALSE(context) << c.document;
        EXPECT_NE(context.error().find(c.error), std::string::npos) << context.error();
    }
}

TEST(Context, FrontendDistIsAUrlOrAFolder) {
    auto parse = [](std::string dist) {
        return config::parse_config(R"({"productName": "T", "version": "0.1.0", "identifier": "a.b", "build": )"
                                    R"({"frontendDist": ")" +
                                    dist + R"("}})");
    };
    auto url = parse("https://app.tamsel.example");
    ASSERT_TRUE(url);
    EXPECT_EQ(std::get<tamsel::url::Url>(*url->frontend_dist).href(), "https://app.tamsel.example/");
    auto folder = parse("../dist");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(std::holds_alternative<std::filesystem::path>(*folder->frontend_dist));
}

TEST(Acl, PagesAreRefusedEveryCommand) {
    config::Acl acl;
    struct Case {
        std::string_view command, origin, error;
    };
    const Case cases[] = {
        {"plugin:opener|open_url", "https://app.tamsel.example", "Command plugin:opener|open_url not allowed by ACL"},
        {"plugin:updater|check", "http://localhost:5173", "Command plugin:updater|check not allowed by ACL"},
        {"plugin:webview|print", "http://127.0.0.1:5173", "Command plugin:webview|print not allowed by ACL"},
        {"greet", "https://app.tamsel.example", "Command greet not found"},
        {"download_and_install", "http://localhost:5173", "Command download_and_install not found"},
    };
    for (const auto& c : cases) {
        auto decision = config::authorize_command(acl, {c.command, "main", "main", c.origin});
        ASSERT_FALSE(decision);
        EXPECT_EQ(decision.error(), c.error);
    }
    acl.allowed_commands["plugin:opener|open_url"] = {{{"main"}, {"*"}, {"*"}}};
    EXPECT_TRUE(config::authorize_command(acl, {"plugin:opener|open_url", "main", "main", "x"}));
    EXPECT_FALSE(config::authorize_command(acl, {"plugin:opener|open_url", "other", "main", "x"}));
}

}  // namespace

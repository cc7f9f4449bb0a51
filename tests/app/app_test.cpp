// The program's own behaviour on the window shell's test double: address
// choice, the menu and its commands, and new-window requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "config/context.hpp"
#include "config/embedded.hpp"
#include "lib/check_schedule.hpp"
#include "lib/links.hpp"
#include "lib/menu.hpp"
#include "lib/new_window.hpp"
#include "lib/opener.hpp"
#include "lib/run.hpp"
#include "lib/web_app.hpp"
#include "support/fake_backend.hpp"

namespace {

using namespace tamsel;
using fakes::make_fake_app;

config::AppContext context_with(std::optional<config::FrontendDist> frontend_dist) {
    auto context = config::build_context(config::embedded_data());
    context->config.frontend_dist = std::move(frontend_dist);
    return std::move(*context);
}

url::Url parse(std::string_view text) { return *url::Url::parse(text); }

TEST(ResolveAppUrl, SourcesInTurn) {
    const auto config = context_with(parse("https://app.tamsel.example/")).config;
    struct Case {
        std::optional<std::string> variable;
        std::vector<std::string> arguments;
        std::string expected;
    };
    const std::string production = "https://app.tamsel.example/";
    const std::string dev = "http://localhost:5173/";
    const Case cases[] = {
        {"https://Staging.Tamsel.example/start?x=1", {"prog", "--dev"}, "https://staging.tamsel.example/start?x=1"},
        {std::nullopt, {"prog", "--dev"}, dev},
        {std::nullopt, {"--dev"}, dev},  // the program's own path counts too
        {"", {"prog", "--dev"}, dev},
        {"/just/a/path", {"prog", "--dev"}, dev},
        {"tamsel.example", {"prog"}, production},
        {std::string("https://a.example/\xFF"), {"prog"}, production},  // not Unicode
        {std::nullopt, {"prog", "--DEV", "-dev", "--dev=1", "--devx", " --dev"}, production},
        {std::nullopt, {"prog"}, production},
    };
    for (const auto& c : cases) {
        auto address = lib::resolve_app_url(c.variable, c.arguments, config);
        ASSERT_TRUE(address) << address.error();
        EXPECT_EQ(address->href(), c.expected) << c.variable.value_or("(unset)");
    }
}

TEST(ResolveAppUrl, NoUsableProductionAddressIsAnError) {
    for (auto dist : {std::optional<config::FrontendDist>(std::filesystem::path("../dist")),
                      std::optional<config::FrontendDist>()}) {
        auto config = context_with(dist).config;
        auto address = lib::resolve_app_url(std::nullopt, std::vector<std::string>{"prog"}, config);
        ASSERT_FALSE(address);
        EXPECT_EQ(address.error(), "frontendDist must be the URL of the Tamsel web app");
    }
}

struct ItemRow {
    std::string kind;  // "own", "standard" or "separator"
    std::string label;
    std::string id;
    std::string accelerator;
};

std::vector<ItemRow> rows(const shell::Submenu& submenu) {
    std::vector<ItemRow> out;
    for (const auto& item : submenu.items) {
        if (const auto* own = std::get_if<shell::OwnMenuItem>(&item)) {
            EXPECT_EQ(own->enabled, !own->hidden_until_enabled) << own->label;  // an offer shows when it comes
            out.push_back({"own", own->label, own->id, own->accelerator});
        } else if (const auto* standard = std::get_if<shell::StandardMenuItem>(&item)) {
            out.push_back({"standard", standard->label.value_or(shell::standard_label(standard->kind, "Tamsel")), "",
                           std::string(shell::standard_accelerator(standard->kind, shell::KeyPlatform::macos))});
        } else {
            out.push_back({"separator", "", "", ""});
        }
    }
    return out;
}

bool operator==(const ItemRow& a, const ItemRow& b) {
    return a.kind == b.kind && a.label == b.label && a.id == b.id && a.accelerator == b.accelerator;
}

void PrintTo(const ItemRow& row, std::ostream* out) {
    *out << row.kind << " '" << row.label << "' id '" << row.id << "' " << row.accelerator;
}

TEST(Menu, BuiltMenuMatchesItsTables) {
    const shell::Menu menu = lib::build_menu("Tamsel");
    ASSERT_EQ(menu.submenus.size(), 4u);
    const std::vector<std::string> titles = {"Tamsel", "Edit", "View", "Window"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(menu.submenus[i].title, titles[i]);
        EXPECT_TRUE(menu.submenus[i].enabled);
    }
    const ItemRow separator{"separator", "", "", ""};
    // clang-format off
    EXPECT_EQ(rows(menu.submenus[0]), (std::vector<ItemRow>{
                                          {"standard", "About Tamsel", "", ""},
                                          separator,
                                          {"own", "Settings\u2026", "settings", "CmdOrCtrl+,"},
                                          separator,
                                          {"standard", "Hide Tamsel", "", "CmdOrCtrl+H"},
                                          {"standard", "Hide Others", "", "Alt+CmdOrCtrl+H"},
                                          {"standard", "Show All", "", ""},
                                          separator,
                                          {"own", "Restart to Update", "restart-to-update", ""},
                                          {"standard", "Quit Tamsel", "", "CmdOrCtrl+Q"},
                                      }));
    EXPECT_EQ(rows(menu.submenus[1]), (std::vector<ItemRow>{
                                          {"standard", "Undo", "", "CmdOrCtrl+Z"},
                                          {"standard", "Redo", "", "Shift+CmdOrCtrl+Z"},
                                          separator,
                                          {"standard", "Cut", "", "CmdOrCtrl+X"},
                                          {"standard", "Copy", "", "CmdOrCtrl+C"},
                                          {"standard", "Paste", "", "CmdOrCtrl+V"},
                                          {"standard", "Select All", "", "CmdOrCtrl+A"},
                                      }));
    EXPECT_EQ(rows(menu.submenus[2]), (std::vector<ItemRow>{
                                          {"own", "Reload", "reload", "CmdOrCtrl+R"},
                                          separator,
                                          {"own", "Back", "back", "CmdOrCtrl+["},
                                          {"own", "Forward", "forward", "CmdOrCtrl+]"},
                                          {"own", "Projects", "home", "CmdOrCtrl+Shift+H"},
                                          separator,
                                          {"standard", "Zoom In", "", "CmdOrCtrl++"},
                                          {"standard", "Zoom Out", "", "CmdOrCtrl+-"},
                                          {"standard", "Actual Size", "", "CmdOrCtrl+0"},
                                          separator,
                                          {"standard", "Toggle Full Screen", "", "Ctrl+CmdOrCtrl+F"},
                                      }));
    EXPECT_EQ(rows(menu.submenus[3]), (std::vector<ItemRow>{
                                          {"standard", "Minimize", "", "CmdOrCtrl+M"},
                                          {"standard", "Zoom", "", ""},
                                          separator,
                                          {"standard", "Close Window", "", "CmdOrCtrl+W"},
                                      }));
    // clang-format on
    EXPECT_EQ(shell::standard_label(shell::StandardItem::quit, ""), "Quit");
    EXPECT_EQ(shell::standard_label(shell::StandardItem::hide, "Tamsel", shell::KeyPlatform::linux), "Minimise");
}

// A link into the app changes the path, query and fragment of the base
// address and nothing else; every other shape opens nothing.
TEST(Links, OpenPagesOfTheWebAppAndNothingElse) {
    const url::Url base = parse("https://app.tamsel.example/start?x=1#y");
    const std::vector<std::string> schemes = {"tamsel"};
    struct Case {
        std::string link;
        std::string opens;  // the page, or "" for none
    };
    const Case cases[] = {
        {"tamsel://open/app", "https://app.tamsel.example/app"},
        {"tamsel://open/app?tab=2#notes", "https://app.tamsel.example/app?tab=2#notes"},
        {"tamsel://open", "https://app.tamsel.example/"},
        {"tamsel://open/files/a%2Fb", "https://app.tamsel.example/files/a%2Fb"},  // a slash that stays a name's
        {"https://app.tamsel.example/app?q", "https://app.tamsel.example/app?q"},   // the app's own address
        {"tamsel://open//evil.example/x", ""},
        {"tamsel://open/a/../b", ""},
        {"tamsel://open/a/%2e%2E/b", ""},
        {"tamsel://open/a\\b", ""},
        {"tamsel://user:secret@open/x", ""},
        {"tamsel://open:8080/x", ""},
        {"tamsel://other/x", ""},
        {"tamsel:open/x", ""},
        {"javascript:alert(1)", ""},
        {"other://open/x", ""},
        {"https://evil.example/app", ""},
        {"tamsel://open/" + std::string(lib::link_limit, 'a'), ""},
    };
    for (const auto& c : cases) {
        auto page = lib::page_for_link(c.link, base, schemes);
        EXPECT_EQ(page ? page->href() : "", c.opens) << c.link << (page ? "" : ": " + page.error());
    }
}

// Checks follow the wall clock: a wait is the interval plus up to a tenth,
// a clock set back past the wait does not stop the checks, and the clock is
// looked at often enough to notice a wake soon.
TEST(CheckSchedule, WaitsTheIntervalOnTheWallClock) {
    using namespace std::chrono_literals;
    const lib::CheckSchedule::Clock::time_point start{std::chrono::hours(500000)};
    lib::CheckSchedule schedule(24h, start, 0.5);
    const std::pair<std::chrono::seconds, bool> cases[] = {
        {0s, false}, {24h, false}, {25h, false}, {std::chrono::seconds(25h + 12min), true}, {2400h, true},
        {-1s, false}, {-1h, false}, {-90min, true},  // set back by more than the longest wait is long
    };
    for (const auto& [after, due] : cases) EXPECT_EQ(schedule.due(start + after), due) << after.count();

    for (double spread : {0.0, 0.999, 7.0}) {
        schedule.checked(start, spread);
        EXPECT_FALSE(schedule.due(start + 24h - 1s)) << spread;
        EXPECT_TRUE(schedule.due(start + std::chrono::seconds(26h + 24min))) << spread;
    }
    EXPECT_EQ(schedule.tick(), 5min);
    EXPECT_EQ(lib::CheckSchedule(10s, start, 0).tick(), 1s);
    EXPECT_EQ(lib::CheckSchedule(1h, start, 0).tick(), 3min);
}

// Runs set-up on the fake backend with the given base address.
fakes::FakeApp set_up(const std::string& base) {
    shell::Builder builder;
    builder.service(std::make_unique<lib::OpenerService>());
    auto fake = make_fake_app(context_with(parse(base)), std::move(builder));
    setenv("TAMSEL_APP_URL", base.c_str(), 1);
    auto ok = lib::setup(*fake.app);
    unsetenv("TAMSEL_APP_URL");
    EXPECT_TRUE(ok);
    return fake;
}

// Failures at start end the process with status 101 and a message that
// says where: the context's thread, the context itself, the set-up hook.
TEST(StartUp, FailuresEndTheProgramWithTheirMessages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto good = [] { return config::build_context(config::embedded_data()); };
    EXPECT_EXIT(lib::build_context_on_thread(good, SIZE_MAX), testing::ExitedWithCode(101),
                "^unable to create thread with 8MiB stack: ");
    EXPECT_EXIT(lib::build_context_on_thread([] { return std::expected<config::AppContext, std::string>(
                                                      std::unexpected(std::string("no icon"))); }),
                testing::ExitedWithCode(101), "^the creation of the application context panicked: no icon\n");
    EXPECT_EXIT(lib::build_context_on_thread([]() -> std::expected<config::AppContext, std::string> {
                    throw std::runtime_error("thrown");
                }),
                testing::ExitedWithCode(101), "^the creation of the application context panicked: thrown\n");
    EXPECT_EQ(lib::build_context_on_thread(good).config.product_name, "Tamsel");

    shell::Builder builder;
    builder.setup([](shell::App&) -> std::expected<void, std::string> { return std::unexpected("no window"); });
    auto fake = make_fake_app(*good(), std::move(builder));
    EXPECT_EXIT(fake.app->run(), testing::ExitedWithCode(101), "^Failed to setup app: no window\n");
}

TEST(SetUp, OpensTheMainWindowOnTheBaseAddress) {
    auto fake = set_up("https://app.tamsel.example/start");
    ASSERT_EQ(fake.backend->specs.size(), 1u);
    const shell::WindowSpec& spec = fake.backend->specs[0];
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.url.href(), "https://app.tamsel.example/start");
    EXPECT_EQ(spec.title, "Tamsel");
    EXPECT_EQ(spec.inner_size.width, 1440);
    EXPECT_EQ(spec.inner_size.height, 900);
    EXPECT_EQ(spec.min_inner_size.width, 960);
    EXPECT_EQ(spec.min_inner_size.height, 600);
    EXPECT_FALSE(spec.devtools);
    EXPECT_EQ(fake.app->try_state<lib::WebApp>()->base_url.href(), "https://app.tamsel.example/start");
    EXPECT_EQ(fake.backend->menu.submenus.size(), 4u);
    EXPECT_EQ(fake.backend->spawned, 1);  // the background update, started once

    // The window's hooks and the menu belong to the application and do not keep it alive.
    std::weak_ptr<shell::App> weak = fake.app;
    fake.app.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(MenuCommands, ActOnTheMainWindow) {
    auto fake = set_up("https://app.tamsel.example:8443/base/page?q=1#frag");
    fakes::FakeWindow* window = fake.backend->fake_window("main");
    for (const char* id : {"settings", "home", "back", "forward", "reload", "Reload", "HOME", "quit", ""}) {
        fake.backend->select(id);
    }
    EXPECT_EQ(window->navigations, (std::vector<std::string>{"https://app.tamsel.example:8443/user-settings",
                                                             "https://app.tamsel.example:8443/app"}));
    EXPECT_EQ(window->scripts, (std::vector<std::string>{"history.back()", "history.forward()"}));
    EXPECT_EQ(window->reloads, 1);
}

TEST(MenuCommands, BaseThatCannotBeABaseStillAllowsHistoryAndReload) {
    auto fake = set_up("mailto:team@tamsel.example");
    fakes::FakeWindow* window = fake.backend->fake_window("main");
    for (const char* id : {"settings", "home", "back", "forward", "reload"}) fake.backend->select(id);
    EXPECT_TRUE(window->navigations.empty());
    EXPECT_EQ(window->scripts.size(), 2u);
    EXPECT_EQ(window->reloads, 1);
}

TEST(MenuCommands, WithoutAMainWindowNothingHappens) {
    auto fake = set_up("https://app.tamsel.example/");
    auto main = std::move(fake.backend->windows["main"]);
    fake.backend->windows.erase("main");
    for (const char* id : {"settings", "home", "back", "forward", "reload"}) fake.backend->select(id);
    lib::go_to(fake.app, "/app");
    EXPECT_TRUE(main->navigations.empty());
    EXPECT_TRUE(main->scripts.empty());
    EXPECT_EQ(main->reloads, 0);
}

TEST(NewWindow, WebAndMailAddressesGoToTheSystemAndNoWindowIsMade) {
    shell::Builder builder;
    builder.service(std::make_unique<lib::OpenerService>());
    auto fake = make_fake_app(context_with(parse("https://app.tamsel.example/")), std::move(builder));
    std::vector<std::string>& opened = fake.backend->opened;
    struct Case {
        std::string requested;
        std::optional<std::string> handed_over;
    };
    const Case cases[] = {
        {"HTTPS://Example.COM", "https://example.com/"},
        {"http://example.com:80/a/../b", "http://example.com/b"},
        {"mailto:Hello@Tamsel.example?subject=Hi there", "mailto:Hello@Tamsel.example?subject=Hi%20there"},
        {"tel:+15550100", std::nullopt},
        {"about:blank", std::nullopt},
        {"data:text/html,hi", std::nullopt},
        {"blob:https://app.tamsel.example/1", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
    };
    for (const auto& c : cases) {
        opened.clear();
        auto response = lib::on_new_window(fake.app, parse(c.requested), {});
        EXPECT_EQ(response, shell::NewWindowResponse::deny) << c.requested;
        EXPECT_EQ(opened, c.handed_over ? std::vector<std::string>{*c.handed_over} : std::vector<std::string>{})
            << c.requested;
    }
}

TEST(Navigation, MailGoesToTheMailProgramAndOtherProgramsAddressesKeepThePage) {
    shell::Builder builder;
    builder.service(std::make_unique<lib::OpenerService>());
    auto fake = make_fake_app(context_with(parse("https://app.tamsel.example/")), std::move(builder));
    using enum shell::NavigationResponse;
    struct Case {
        std::string address;
        shell::NavigationResponse response;
        bool handed_over;
    };
    const Case cases[] = {
        {"https://elsewhere.example/page", allow, false},
        {"http://app.tamsel.example/app", allow, false},
        {"about:blank", allow, false},
        {"data:text/html,hi", allow, false},
        {"blob:https://app.tamsel.example/1", allow, false},
        {"mailto:hello@tamsel.example", deny, true},
        {"tel:+15550100", deny, false},
        {"zoommtg://meet.example/join", deny, false},
    };
    for (const auto& c : cases) {
        fake.backend->opened.clear();
        EXPECT_EQ(lib::on_navigation(fake.app, parse(c.address)), c.response) << c.address;
        EXPECT_EQ(fake.backend->opened.size(), c.handed_over ? 1u : 0u) << c.address;
    }
}

}  // namespace

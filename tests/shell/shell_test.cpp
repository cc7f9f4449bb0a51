// What the window keeps and decides without GTK: zoom steps and the zoom of
// each site, the first size on a small screen, the saved state, the answers
// given to sites, its own files, and the page shown when a load fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "json/state_file.hpp"
#include "shell/own_page.hpp"
#include "shell/site_permissions.hpp"
#include "shell/window_state.hpp"
#include "shell/zoom.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tamsel::shell;
using tamsel::json::Json;

TEST(Zoom, StepsLikeBrowsersAndStopsAtTheEnds) {
    EXPECT_DOUBLE_EQ(zoom_in(1.0), 1.1);
    EXPECT_DOUBLE_EQ(zoom_out(1.0), 0.9);
    EXPECT_DOUBLE_EQ(zoom_in(1.17), 1.25);  // between steps: the next one
    // From 1.17, zoom_out goes to 1.1, the step just below, just as zoom_in goes to 1.25, the step
    // just above.
    EXPECT_DOUBLE_EQ(zoom_out(1.17), 1.1);
    // 3.0 and 0.5 are the ends of the steps; stepping past them returns them unchanged.
    EXPECT_DOUBLE_EQ(zoom_in(3.0), 3.0);
    EXPECT_DOUBLE_EQ(zoom_out(0.5), 0.5);
}

TEST(Zoom, EachSiteKeepsItsLevelAndTheOldestGoFirst) {
    SiteZoom zoom;
    zoom.set("https://a.example", 1.25);
    zoom.set("https://b.example", 1.0);  // the default is not kept
    EXPECT_DOUBLE_EQ(zoom.level("https://a.example"), 1.25);
    EXPECT_DOUBLE_EQ(zoom.level("https://unknown.example"), 1.0);
    // Only a.example is stored, because a level of 1.0 is not kept.
    EXPECT_EQ(zoom.to_json().size(), 1u);

    // A file of 100,000 sites keeps the most recent, within the limit.
    Json many = Json::array();
    // Later entries count as more recent, so trimming to the limit keeps the tail of the array.
    for (int i = 0; i < 100000; ++i) many.push_back({"https://site" + std::to_string(i) + ".example", 1.5});
    const SiteZoom read = SiteZoom::from_json(many);
    // The other 100000 - site_limit sites are dropped, and site0 falls back to the default.
    EXPECT_EQ(read.to_json().size(), SiteZoom::site_limit);
    EXPECT_DOUBLE_EQ(read.level("https://site99999.example"), 1.5);
    EXPECT_DOUBLE_EQ(read.level("https://site0.example"), 1.0);
    const SiteZoom odd = SiteZoom::from_json(Json::parse(
        R"([["https://odd.example", "large"], ["https://huge.example", 1e9], "x", ["https://nan.example", 1, 2]])"));
    // Drops a non-numeric level, an entry that is not a pair and a three-element entry; 1e9 is
    // kept but clamped to 3.0, the top step.
    EXPECT_EQ(odd.to_json(), Json::parse(R"([["https://huge.example", 3.0]])"));
    // Input that is not an array gives an empty table, so every site reads 1.0.
    EXPECT_DOUBLE_EQ(SiteZoom::from_json(Json("not a list")).level("https://a.example"), 1.0);
}

TEST(WindowSize, FirstSizeFitsTheScreen) {
    const Size wanted{1440, 900}, minimum{960, 600};
    struct Case {
        std::string name;
        Size room;
        Size size, lowest;
    };
    // The expected sizes keep the 1440:900 ratio: 688 * 1440 / 900 = 1100.8 gives 1100, and 1000 *
    // 900 / 1440 = 625. When the room is below 960x600, both the size and the minimum shrink to
    // the room.
    const Case cases[] = {
        {"room enough", {1912, 1000}, {1440, 900}, {960, 600}},
        {"a laptop", {1358, 688}, {1100, 688}, {960, 600}},
        {"a scaled 1920x1080 screen", {952, 460}, {952, 460}, {952, 460}},
        {"narrow and tall", {1000, 2000}, {1000, 625}, {960, 600}},
    };
    for (const auto& c : cases) {
        const FirstSize first = fit_first_size(wanted, minimum, c.room);
        EXPECT_EQ(std::pair(first.size.width, first.size.height), std::pair(c.size.width, c.size.height)) << c.name;
        EXPECT_EQ(std::pair(first.minimum.width, first.minimum.height), std::pair(c.lowest.width, c.lowest.height))
            << c.name;
    }
}

// Where the work area is unknown (Wayland), a usual desktop's panels are
// allowed for, and a screen too small for the page opens the window maximised.
TEST(WindowSize, AnUnknownWorkAreaAllowsForPanels) {
    const Rectangle laptop = less_panels({0, 0, 1366, 768});
    // These numbers take 72 pixels off each dimension of a 1366x768 screen.
    EXPECT_EQ(std::pair(laptop.width, laptop.height), std::pair(1294, 696));
    const Size wanted{1440, 900};
    // 1286x640 is smaller than the wanted 1440x900, and with the third argument false the window
    // opens maximised. 1840x960 holds the wanted size, so it does not.
    EXPECT_TRUE(opens_maximized(wanted, {1286, 640}, false));
    EXPECT_FALSE(opens_maximized(wanted, {1286, 640}, true));  // X11 says; the window is fitted instead
    EXPECT_FALSE(opens_maximized(wanted, {1840, 960}, false));
}

TEST(WindowSize, SavedStateIsRestoredOnlyWhereItFits) {
    const Rectangle screens[] = {{0, 0, 1920, 1050}, {1920, 0, 1280, 1024}};
    auto state = WindowState::from_json(
        Json::parse(R"({"width": 1200, "height": 800, "maximized": true, "frame": [1940, 10, 1202, 825]})"));
    ASSERT_TRUE(state);
    // The frame spans x 1940 to 3142 and y 10 to 835, inside the second screen's 1920 to 3200 by 0
    // to 1024, so it is kept.
    auto restored = restorable(*state, screens);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->maximized);
    EXPECT_TRUE(restored->frame);  // on the second screen

    // Off every screen, the frame is dropped while the size and maximised flag are kept.
    state->frame = Rectangle{5000, 10, 1202, 825};  // a screen that is gone
    restored = restorable(*state, screens);
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->frame);
    EXPECT_EQ(restored->size.width, 1200);

    // 2500 is wider than either screen, so the whole state is refused.
    state->size = {2500, 800};
    EXPECT_FALSE(restorable(*state, screens));
    for (const char* bad :
         {R"({"width": -3, "height": 800})", R"({"width": "wide", "height": 800})", "[1, 2]", R"({"width": 1200})"}) {
        EXPECT_FALSE(WindowState::from_json(Json::parse(bad))) << bad;
    }
    // Members of the wrong type are ignored, never the end of the program.
    auto odd = WindowState::from_json(
        Json::parse(R"({"width": 1200, "height": 800, "maximized": "yes", "frame": [1, 2, 3, 1e300]})"));
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->maximized);
    EXPECT_FALSE(odd->frame);
}

TEST(SitePermissions, OnlyNotificationsOfRealSitesAreKept) {
    SitePermissions answers;
    answers.remember("https://a.example", Permission::notifications, Answer::allow);
    // Only notifications are stored; clipboard_read stays unanswered.
    answers.remember("https://a.example", Permission::clipboard_read, Answer::allow);  // asked each time
    answers.remember("https://b.example", Permission::notifications, Answer::deny);
    // Answering ask removes b.example's stored deny.
    answers.remember("https://b.example", Permission::notifications, Answer::ask);  // forgotten
    // What WebKit's permission set-up would refuse, or end the program with.
    for (const char* opaque : {"null", "", "not a url", "file:///tmp/page.html", "https://c.example/path"}) {
        answers.remember(opaque, Permission::notifications, Answer::deny);
    }
    const SitePermissions read = SitePermissions::from_json(answers.to_json());
    EXPECT_EQ(read.answer("https://a.example", Permission::notifications), Answer::allow);
    EXPECT_EQ(read.answer("https://a.example", Permission::clipboard_read), Answer::ask);
    EXPECT_EQ(read.answer("https://b.example", Permission::notifications), Answer::ask);
    EXPECT_EQ(read.to_json(), Json::parse(R"({"https://a.example": {"notifications": "allow"}})"));

    // Drops the unknown answer "always", the clipboard entry, a non-object value and keys that are
    // not origins, leaving nothing.
    const SitePermissions odd = SitePermissions::from_json(Json::parse(
        R"({"https://c.example": {"notifications": "always", "clipboard-read": "allow"}, "d": 3,
            "null": {"notifications": "deny"}, "": {"notifications": "allow"}, "x": {"notifications": "deny"}})"));
    EXPECT_EQ(odd.to_json(), Json::object());
    Json many = Json::object();
    // 5000 sites exceed the limit and are trimmed to site_limit.
    for (int i = 0; i < 5000; ++i) many["https://site" + std::to_string(i) + ".example"] = {{"notifications", "deny"}};
    EXPECT_EQ(SitePermissions::from_json(many).to_json().size(), SitePermissions::site_limit);
}

TEST(StateFile, AnythingButItsOwnVersionIsIgnoredAndThenRewritten) {
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    const auto file = dir / "state.json";
    EXPECT_FALSE(tamsel::json::read_state_file(file, 1));  // not written yet
    // Unparseable text, another version, a missing version, an array and an empty file are each
    // read as nothing.
    for (const char* text : {"{", R"({"version": 2, "data": {}})", R"({"data": {}})", "[]", ""}) {
        tamsel::fakes::write_file(file, text);
        EXPECT_FALSE(tamsel::json::read_state_file(file, 1)) << text;
    }
    // Writing and reading with the same version returns the data object as written.
    tamsel::json::write_state_file(file, 1, Json{{"width", 1000}});
    auto read = tamsel::json::read_state_file(file, 1);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["width"], 1000);
}

// A state file is the user's alone; any other, or what stands in its place,
// is ignored, never waited on, and a leftover of a stopped save stops none.
TEST(StateFile, OnlyTheUsersOwnFileIsReadAndALeftoverStopsNoSave) {
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    const auto file = dir / "data" / "state.json";
    // The write creates the missing data folder as 0700 and the file as 0600.
    tamsel::json::write_state_file(file, 1, Json{{"width", 1000}});
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions(), std::filesystem::perms(0700));
    const std::string written = tamsel::fakes::read_file(file);

    struct Case {
        std::string name;
        std::function<bool()> make;  // false: cannot be made here
    };
    // Each case turns the file into something the reader must refuse; the loop then checks that a
    // write restores it.
    const Case cases[] = {
        {"writable by others", [&] { return ::chmod(file.c_str(), 0666) == 0; }},
        {"another user's", [&] { return ::geteuid() == 0 && ::chown(file.c_str(), 65534, 65534) == 0; }},
        {"a FIFO", [&] { return std::filesystem::remove(file) && ::mkfifo(file.c_str(), 0600) == 0; }},
        {"a link to the user's own file", [&] {
             tamsel::fakes::write_file(dir / "elsewhere.json", written);
             return std::filesystem::remove(file) && ::symlink((dir / "elsewhere.json").c_str(), file.c_str()) == 0;
         }},
        {"in a folder others may change", [&] { return ::chmod(file.parent_path().c_str(), 0777) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips cases this process cannot set up, such as chown when not root.
        if (!c.make()) continue;
        EXPECT_FALSE(tamsel::json::read_state_file(file, 1));
        tamsel::fakes::write_file(file.string() + ".partial", "");  // what a stopped save leaves
        // The write must replace whatever stands at the path despite the leftover .partial, and
        // the read after it must succeed, so each later case starts from a good file and folder.
        tamsel::json::write_state_file(file, 1, Json{{"width", 1000}});
        EXPECT_TRUE(tamsel::json::read_state_file(file, 1));
    }
}

TEST(OwnPage, EscapesWhatItShowsAndWaitsLongerEachTime) {
    const std::string page = own_page({.title = "Cannot <load>",
                                       .heading = "Tamsel",
                                       .sentence = "It <failed> & \"broke\".",
                                       .address = "http://x.example/?a=1&b=<2>",
                                       .button = "Retry",
                                       .note = ""});
    // Angle brackets, ampersands and double quotes are escaped wherever text appears on the page,
    // including the title and the address.
    EXPECT_NE(page.find("<title>Cannot &lt;load&gt;</title>"), std::string::npos);
    EXPECT_NE(page.find("It &lt;failed&gt; &amp; &quot;broke&quot;."), std::string::npos);
    EXPECT_NE(page.find("http://x.example/?a=1&amp;b=&lt;2&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<failed>"), std::string::npos);
    // The page retries by reloading itself.
    EXPECT_NE(page.find("location.reload()"), std::string::npos);
    std::vector<long> waits;
    for (unsigned attempt = 0; attempt < 8; ++attempt) waits.push_back(retry_delay(attempt).count());
    // The delay doubles from 2 with each attempt and is capped at 60, so the sixth attempt gives
    // 60 rather than 64.
    EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60}));
}

}  // namespace

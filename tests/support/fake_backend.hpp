// A window-shell backend for unit tests: records what the program asks of its
// windows and lets a test deliver menu events, all without a display.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace tamsel::fakes {

class FakeWindow : public shell::Window {
public:
    std::expected<void, std::string> navigate(const url::Url& url) override {
        navigations.push_back(url.href());
        return {};
    }
    std::expected<void, std::string> eval(std::string_view script) override {
        scripts.emplace_back(script);
        return {};
    }
    std::expected<void, std::string> reload() override {
        ++reloads;
        return {};
    }
    std::optional<url::Url> current_address() const override {
        if (navigations.empty()) return std::nullopt;
        return url::Url::parse(navigations.back()).value();
    }

    std::vector<std::string> navigations;
    std::vector<std::string> scripts;
    int reloads = 0;
};

class FakeBackend : public shell::Backend {
public:
    shell::RunOutcome run(std::function<void()> ready, const shell::Launch&) override {
        ready();
        return shell::RunOutcome::ended;
    }
    void on_link(std::function<void(std::string_view)> handler) override { link_handler = std::move(handler); }
    void enable_menu_item(std::string_view id, bool enabled) override { enabled_items[std::string(id)] = enabled; }
    void repeat(std::chrono::milliseconds period, std::function<void()> tick) override {
        ticks.emplace_back(period, std::move(tick));
    }
    void quit(std::function<void()>) override { ++quits; }

    std::expected<void, std::string> set_menu(const shell::Menu& new_menu,
                                              std::function<void(const shell::MenuEvent&)> on_event) override {
        menu = new_menu;
        on_menu_event = std::move(on_event);
        return {};
    }
    std::expected<void, std::string> create_window(shell::WindowSpec spec) override {
        windows[spec.label] = std::make_unique<FakeWindow>();
        specs.push_back(std::move(spec));
        return {};
    }
    shell::Window* window(std::string_view label) override {
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second.get();
    }
    void open_externally(std::string_view address) override { opened.emplace_back(address); }
    std::expected<void, std::string> run_on_main_thread(std::function<void()> job) override {
        job();
        return {};
    }

    // Counted, not run: a test of the window needs no network. The task, and
    // the application handle it holds, go as a finished thread's would.
    void spawn(std::function<void()>, const char*) override { ++spawned; }

    FakeWindow* fake_window(const std::string& label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }
    void select(const std::string& id) { on_menu_event(shell::MenuEvent{id}); }

    shell::Menu menu;
    std::function<void(const shell::MenuEvent&)> on_menu_event;
    std::vector<shell::WindowSpec> specs;
    std::map<std::string, std::unique_ptr<FakeWindow>> windows;
    int spawned = 0;
    std::function<void(std::string_view)> link_handler;
    std::map<std::string, bool> enabled_items;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> ticks;
    int quits = 0;
    std::vector<std::string> opened;
};

// An application over a fake backend; `backend` stays valid as long as
// `app`. Nothing the application owns holds it, so it goes with the test.
struct FakeApp {
    shell::AppHandle app;
    FakeBackend* backend;
};

inline FakeApp make_fake_app(config::AppContext context, shell::Builder builder = {}) {
    auto backend = std::make_unique<FakeBackend>();
    FakeBackend* raw = backend.get();
    auto app = builder.build(std::move(context), std::move(backend));
    return {std::move(*app), raw};
}

}  // namespace tamsel::fakes

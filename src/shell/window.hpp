// @brief A window with one web view, as the program sees it; its settings at creation.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace tamsel::shell {

struct Size {
    int width = 0;
    int height = 0;
};

// What a page asked for along with a new window; the program reads none of it.
struct WindowFeatures {
    std::optional<int> x, y, width, height;
};

// The shell can also create a window for the page; this program only refuses.
enum class NewWindowResponse { allow, deny };

using NewWindowHook = std::function<NewWindowResponse(const url::Url&, const WindowFeatures&)>;

// Whether a page may load an address in the window it is shown in; the
// program takes some addresses elsewhere and keeps the page.
enum class NavigationResponse { allow, deny };

using NavigationHook = std::function<NavigationResponse(const url::Url&)>;

struct WindowSpec {
    std::string label;
    url::Url url;
    std::string title;
    Size inner_size;
    Size min_inner_size;
    bool devtools = false;
    NewWindowHook on_new_window;
    NavigationHook on_navigation;
    // Opens at the size, maximised or full-screen state and place it was
    // closed in, when they still fit a monitor.
    bool remember_state = false;
};

// Used on the main thread only. Requests return before the page has reacted.
class Window {
public:
    virtual ~Window() = default;
    // Loads `url` as a link the user followed would: the page may first ask
    // whether to leave it. A page that cannot answer is not asked.
    virtual std::expected<void, std::string> navigate(const url::Url& url) = 0;
    // The address of the page on show, when it has one.
    virtual std::optional<url::Url> current_address() const = 0;
    virtual std::expected<void, std::string> eval(std::string_view script) = 0;
    virtual std::expected<void, std::string> reload() = 0;
};

}  // namespace tamsel::shell

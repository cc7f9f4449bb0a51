/*
 * Reads and writes the saved window state as JSON: the size must lie in 1..100000, and a frame
 * whose four coordinates are not all integers within ±100000 is dropped. For a first launch,
 * fit_first_size scales the wanted page size down into the room, and opens_maximized leaves the
 * fitting to the desktop when the work area is only estimated. That estimate comes from
 * less_panels. Before a saved state is applied, restorable checks it against the current work
 * areas.
 */
#include "shell/window_state.hpp"

#include <algorithm>

namespace tamsel::shell {
namespace {

std::optional<int> positive(const json::Json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<long long>();
    // Zero, negatives and anything over 100000 count as absent, so the int cast below cannot
    // overflow.
    if (value <= 0 || value > 100000) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<WindowState> WindowState::from_json(const json::Json& data) {
    if (!data.is_object()) return std::nullopt;
    auto width = positive(data, "width"), height = positive(data, "height");
    // A state lacks meaning without both dimensions; missing or non-boolean flags merely read as
    // false.
    if (!width || !height) return std::nullopt;
    auto flag = [&](const char* key) {
        auto it = data.find(key);
        return it != data.end() && it->is_boolean() && it->get<bool>();
    };
    WindowState state{{*width, *height}, flag("maximized"), flag("fullscreen"), {}};
    // Coordinates within what any screen has; others are not a frame.
    auto coordinate = [](const json::Json& v) {
        return v.is_number_integer() && v.get<long long>() >= -100000 && v.get<long long>() <= 100000;
    };
    if (auto frame = data.find("frame"); frame != data.end() && frame->is_array() && frame->size() == 4) {
        const json::Json& f = *frame;
        if (std::all_of(f.begin(), f.end(), coordinate)) {
            state.frame = Rectangle{f[0].get<int>(), f[1].get<int>(), f[2].get<int>(), f[3].get<int>()};
        }
    }
    return state;
}

json::Json WindowState::to_json() const {
    json::Json out = {
        {"width", size.width}, {"height", size.height}, {"maximized", maximized}, {"fullscreen", fullscreen}};
    if (frame) out["frame"] = {frame->x, frame->y, frame->width, frame->height};
    return out;
}

FirstSize fit_first_size(Size wanted, Size minimum, Size room) {
    if (wanted.width <= room.width && wanted.height <= room.height) return {wanted, minimum};
    // The largest size of the wanted aspect that fits the room.
    const double scale =
        std::min(static_cast<double>(room.width) / wanted.width, static_cast<double>(room.height) / wanted.height);
    // For wanted 1600×1000 in room 1200×900, scale is min(0.75, 0.9) = 0.75, giving 1200×750;
    // truncation keeps the result within the room.
    Size size{static_cast<int>(wanted.width * scale), static_cast<int>(wanted.height * scale)};
    // The minimum holds where the room allows it, even at the cost of the aspect.
    size.width = std::min(std::max(size.width, minimum.width), room.width);
    size.height = std::min(std::max(size.height, minimum.height), room.height);
    // The minimum returned is lowered to the room as well; a minimum of 800×600 in a room of
    // 1200×500 becomes 800×500.
    const Size lowered{std::min(minimum.width, room.width), std::min(minimum.height, room.height)};
    return {size, lowered};
}

Rectangle less_panels(const Rectangle& monitor) {
    // Clamped at zero, so a monitor smaller than the allowance gives an empty rather than a
    // negative area.
    return {monitor.x, monitor.y, std::max(0, monitor.width - panel_allowance.width),
            std::max(0, monitor.height - panel_allowance.height)};
}

bool opens_maximized(Size wanted, Size room, bool work_area_known) {
    // Where the work area is known, the fitted size is used instead and this is false.
    return !work_area_known && (wanted.width > room.width || wanted.height > room.height);
}

std::optional<WindowState> restorable(WindowState state, std::span<const Rectangle> work_areas) {
    auto holds_size = [&](const Rectangle& area) {
        return state.size.width <= area.width && state.size.height <= area.height;
    };
    // An empty list of work areas fails here too, so nothing is restored.
    if (std::none_of(work_areas.begin(), work_areas.end(), holds_size)) return std::nullopt;
    auto holds_frame = [&](const Rectangle& area) {
        const Rectangle& f = *state.frame;
        return f.x >= area.x && f.y >= area.y && f.x + f.width <= area.x + area.width &&
               f.y + f.height <= area.y + area.height;
    };
    // The frame is tested only when present, since holds_frame dereferences it; the size can still
    // be restored without a position.
    if (state.frame && std::none_of(work_areas.begin(), work_areas.end(), holds_frame)) state.frame.reset();
    return state;
}

}  // namespace tamsel::shell

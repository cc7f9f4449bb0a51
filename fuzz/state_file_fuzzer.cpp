// The program's own state files, read back as outside input: whatever a
// damaged or hostile copy holds, reading it never ends the program, and what
// is read keeps the rules the program wrote it by.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json_reader.hpp"
#include "shell/site_permissions.hpp"
#include "shell/window_state.hpp"
#include "shell/zoom.hpp"
#include "updater/check/check_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    auto document = json::parse({reinterpret_cast<const char*>(data), size});
    if (!document) return 0;
    const json::Json& value = document->value;
    if (auto state = shell::WindowState::from_json(value); state && (state->size.width <= 0 || state->size.height <= 0)) {
        std::abort();
    }
    const shell::SiteZoom zoom = shell::SiteZoom::from_json(value);
    for (const auto& entry : zoom.to_json()) {
        const double level = entry[1].get<double>();
        if (level < shell::zoom_steps.front() || level > shell::zoom_steps.back()) std::abort();
    }
    const shell::SitePermissions answers = shell::SitePermissions::from_json(value);
    for (const auto& [site, answer] : answers.sites(shell::Permission::notifications)) {
        if (!shell::is_site(site)) std::abort();
    }
    const updater::CheckState check = updater::CheckState::from_json(value);
    if (value.is_object()) {
        for (const auto& [address, entry] : value.items()) {
            const updater::EndpointState* endpoint = check.find(address);
            if (endpoint == nullptr) continue;
            if (!updater::is_header_value(endpoint->etag, updater::CheckState::etag_limit)) std::abort();
            if (endpoint->not_before &&
                *endpoint->not_before - endpoint->set_at > updater::CheckState::longest_wait.count()) {
                std::abort();
            }
        }
    }
    return 0;
}

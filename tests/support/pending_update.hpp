// An update record as a check would make it for 0.1.0 -> 0.2.0; tests change
// the fields they are about.
#pragma once

#include <string>

#include "updater/check/check.hpp"

namespace tamsel::fakes {

// Url::parse is dereferenced directly, so download_url must be an address it accepts. The other
// fields are fixed: a 0.1.0 to 0.2.0 pair, empty or false for everything optional, and the program
// and platform of a Linux x86_64 app build.
inline updater::PendingUpdate pending_update(const std::string& download_url = "https://dl.example/archive.tar.gz") {
    // Designated initializers must follow PendingUpdate's declaration order in C++20, so a
    // reordered struct needs the same order here.
    return updater::PendingUpdate{.running_version = "0.1.0",
                                  .version = "0.2.0",
                                  .date = {},
                                  .notes = {},
                                  .download_url = *url::Url::parse(download_url),
                                  .signature = {},
                                  .raw_json = {},
                                  .headers = {},
                                  .http = {},
                                  .dangerous_insecure_transport_protocol = false,
                                  .pubkey = {},
                                  .require_signed_version = false,
                                  .bundle_path = {},
                                  .program = "tamsel_desktop",
                                  .platform = "linux-x86_64-app"};
}

}  // namespace tamsel::fakes

// @brief Owning references to GObjects and GLib errors.
#pragma once

#include <glib-object.h>

#include "platform/unique_handle.hpp"

namespace tamsel::shell::gtk {

template <typename T>
using GObjectPtr = platform::UniqueHandle<T*, g_object_unref>;

using GErrorPtr = platform::UniqueHandle<GError*, g_error_free>;
using GBytesPtr = platform::UniqueHandle<GBytes*, g_bytes_unref>;
using GStringPtr = platform::UniqueHandle<char*, g_free>;

}  // namespace tamsel::shell::gtk

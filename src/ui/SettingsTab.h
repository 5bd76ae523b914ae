#pragma once

namespace velmora {

// The settings window's tabs.
enum class SettingsTab { About, RequestStation, PoweredBy, ContactUs, Preferences };

}  // namespace velmora

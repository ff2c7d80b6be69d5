#pragma once

// The model's identity and engine-link settings. They are kept by the
// platform's system configuration, never in the module: the login code and
// the device text are secrets and are read afresh for each use, never cached,
// traced or reported.

#include <string>

namespace zarn::dvcprx::epc_tavik::settings {

// Names of the settings in the system configuration.
inline constexpr const char* kLoginName = "login.name";
inline constexpr const char* kLoginCode = "login.code";
inline constexpr const char* kLoginDevice = "login.device";
inline constexpr const char* kEngineAddress = "engine.address";
inline constexpr const char* kControllerAddress = "controller.address";

// The value of a setting, empty when the configuration has none.
std::string read(const char* name);

}  // namespace zarn::dvcprx::epc_tavik::settings

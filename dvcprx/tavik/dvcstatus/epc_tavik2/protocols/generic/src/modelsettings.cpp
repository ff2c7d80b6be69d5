/*
 * Reads one setting through a new configuration connection per call; without a connection the
 * value is empty.
 */
#include "modelsettings.h"

#include "zarn/iface/systemconfig/ISystemConfig.h"

namespace zarn::dvcprx::epc_tavik::settings {

std::string read(const char* name) {
    auto config = zarn::iface::systemconfig::ISystemConfig::Connect();
    return config ? config->getModelSetting(name) : std::string();
}

}  // namespace zarn::dvcprx::epc_tavik::settings

// The plug-in's entry: the library-level module object and the one exported
// function through which the framework fetches it by name.

#include <memory>
#include <string>

#include "protocolsr742mnp.h"
#include "zarn/iface/pri2/Module.h"

namespace {

// Both are built while the library is loaded, in this order (one translation
// unit), and released when it is unloaded: the name is complete before the
// module object asks for its active object under it.
const std::string kProtocolsName = "EPC Protocols";
const std::shared_ptr<zarn::dvcprx::epc_tavik::ProtocolsR742MNP> gProtocols =
    std::make_shared<zarn::dvcprx::epc_tavik::ProtocolsR742MNP>(kProtocolsName);

}  // namespace

extern "C" __attribute__((visibility("default"))) zarn::iface::pri2::IModule* GetPri2Module(
    const std::string& moduleName) {
    return zarn::iface::pri2::Module::GetModule(moduleName);
}

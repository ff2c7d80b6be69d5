// A module with a known fault, for the explorer's own tests: it hands every
// phase to the real module plug-in, which it loads itself, and when it is told
// to terminate it queues one item of work of its own behind the real module's,
// so that code of the module runs after confirmTerminateModule. The explorer
// must find that, shrink it and write a scenario that replays it.
// Built with EPC_DIE_AT_TERMINATE, it kills its process instead, as a crash
// of the module would: the explorer's worker that runs it dies.

#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/iface/pri2/Module.h"

namespace {

using zarn::iface::pri2::IModule;
using GetModule = IModule* (*)(const std::string&);

class LateWorkModule : public IModule {
  public:
    LateWorkModule() {
        mLibrary = dlopen(EPC_REAL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        auto get = mLibrary ? reinterpret_cast<GetModule>(dlsym(mLibrary, "GetPri2Module")) : nullptr;
        if (!get) {
            std::fprintf(stderr, "latework module: cannot load %s\n", EPC_REAL_PLUGIN);
            std::abort();
        }
        mGet = get;
    }
    ~LateWorkModule() override {
        mLateWork.reset();
        if (mLibrary) dlclose(mLibrary);
    }

    bool bind(const std::string& name) {
        mReal = mGet(name);
        return mReal != nullptr;
    }

    void initModule() override { mReal->initModule(); }
    void infraRegisterModule() override { mReal->infraRegisterModule(); }
    void registerModule() override { mReal->registerModule(); }
    void connectModule() override { mReal->connectModule(); }
    void recoverInternalModule() override { mReal->recoverInternalModule(); }
    void recoverSynchronizeModule() override { mReal->recoverSynchronizeModule(); }
    void recoverCleanupModule() override { mReal->recoverCleanupModule(); }
    void startupExternalModule() override { mReal->startupExternalModule(); }
    void prepareModule() override { mReal->prepareModule(); }
    void startModule() override { mReal->startModule(); }
    void stopModule() override { mReal->stopModule(); }
    void infraStopModule() override { mReal->infraStopModule(); }
    void disconnectModule() override { mReal->disconnectModule(); }
    void terminateModule() override {
        mReal->terminateModule();
#ifdef EPC_DIE_AT_TERMINATE
        std::raise(SIGKILL);
#endif
        // The fault: work of the module's own that outlives its confirmation.
        mLateWork = zarn::iface::ao::IObjectFactory::GetObjectFactory()->createObject("EPC Late Work");
        mLateWork->post([] {});
    }
    const std::string& getModuleName() const override {
        return mReal->getModuleName();
    }

  private:
    void* mLibrary = nullptr;
    GetModule mGet = nullptr;
    IModule* mReal = nullptr;
    std::shared_ptr<zarn::iface::ao::IActiveObject> mLateWork;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IModule* GetPri2Module(const std::string& moduleName) {
    static LateWorkModule module;
    return module.bind(moduleName) ? &module : nullptr;
}

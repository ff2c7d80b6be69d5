#pragma once

#include <string>

namespace zarn::iface::pri2 {

// The framework's lifecycle phases, in the order the framework may call them.
enum class Phase {
    Init,
    InfraRegister,
    Register,
    Connect,
    RecoverInternal,
    RecoverSynchronize,
    RecoverCleanup,
    StartupExternal,
    Prepare,
    Start,
    Stop,
    InfraStop,
    Disconnect,
    Terminate,
};

const char* toString(Phase phase);

// What the framework sees of a module. Each phase call may return before the
// phase's work is done; the module confirms the phase when it is.
class IModule {
  public:
    virtual ~IModule() = default;

    virtual void initModule() = 0;
    virtual void infraRegisterModule() = 0;
    virtual void registerModule() = 0;
    virtual void connectModule() = 0;
    virtual void recoverInternalModule() = 0;
    virtual void recoverSynchronizeModule() = 0;
    virtual void recoverCleanupModule() = 0;
    virtual void startupExternalModule() = 0;
    virtual void prepareModule() = 0;
    virtual void startModule() = 0;
    virtual void stopModule() = 0;
    virtual void infraStopModule() = 0;
    virtual void disconnectModule() = 0;
    virtual void terminateModule() = 0;

    // Kept after the phases: modules are built against the destructor and the
    // phases in this order.
    virtual const std::string& getModuleName() const = 0;
};

// Base class of a module object. Construction registers the module under its
// name, destruction withdraws it. A phase the module does not override is
// confirmed at once.
class Module : public IModule {
  public:
    explicit Module(const std::string& name);
    ~Module() override;

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The module registered under that name, or null.
    static IModule* GetModule(const std::string& name);

    void initModule() override;
    void infraRegisterModule() override;
    void registerModule() override;
    void connectModule() override;
    void recoverInternalModule() override;
    void recoverSynchronizeModule() override;
    void recoverCleanupModule() override;
    void startupExternalModule() override;
    void prepareModule() override;
    void startModule() override;
    void stopModule() override;
    void infraStopModule() override;
    void disconnectModule() override;
    void terminateModule() override;

    const std::string& getModuleName() const override;

  protected:
    // May be called from any thread, after the phase call has returned.
    void confirmInitModule();
    void confirmInfraRegisterModule();
    void confirmRegisterModule();
    void confirmConnectModule();
    void confirmRecoverInternalModule();
    void confirmRecoverSynchronizeModule();
    void confirmRecoverCleanupModule();
    void confirmStartupExternalModule();
    void confirmPrepareModule();
    void confirmStartModule();
    void confirmStopModule();
    void confirmInfraStopModule();
    void confirmDisconnectModule();
    void confirmTerminateModule();

  private:
    void confirm(Phase phase);

    std::string mName;
};

}  // namespace zarn::iface::pri2

#pragma once

// The process's instance of a platform service behind a library's static
// entry point (IAccessor::Connect, IFmvl::Connect, ...): the service a test
// control or the host installed, else the stand-in's own.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zarn/platform/Trail.h"

namespace zarn::platform {

template <class Service>
class ServiceProvider {
  public:
    using Provider = std::function<std::shared_ptr<Service>()>;

    // The entry point asks the provider from now on; an empty one brings
    // back the stand-in's own service.
    void set(Provider provider) {
        std::lock_guard lock(mMutex);
        mProvider = std::move(provider);
    }

    // What the installed provider gives, else what own() gives. The provider
    // is called without the lock, so that it may install another.
    template <class Own>
    std::shared_ptr<Service> get(Own&& own) {
        Provider provider;
        {
            std::lock_guard lock(mMutex);
            provider = mProvider;
        }
        return provider ? provider() : own();
    }

  private:
    std::mutex mMutex;
    Provider mProvider;
};

// The provider a test control installs: while the control's state lives, each
// call is journalled as "Connect" and gives the control's service, or an empty
// owner while the control is told to fail. State has mutex, journal,
// failConnect and service. The call also goes to the trail under the
// service's short name ("Connect", "Connect -> fails").
template <class Service, class State>
std::function<std::shared_ptr<Service>()> journallingProvider(std::weak_ptr<State> weak,
                                                              std::string trailName) {
    return [weak, trailName]() -> std::shared_ptr<Service> {
        auto state = weak.lock();
        if (!state) {
            return nullptr;
        }
        std::shared_ptr<Service> given;
        {
            std::lock_guard lock(state->mutex);
            state->journal.push_back("Connect");
            if (!state->failConnect) {
                given = state->service;
            }
        }
        trail::add(trailName, given ? "Connect" : "Connect -> fails");
        return given;
    };
}

}  // namespace zarn::platform

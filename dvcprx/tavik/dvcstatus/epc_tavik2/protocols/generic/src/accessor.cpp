#include "accessor.h"

#include "zarn/iface/ao/IObjectFactory.h"

// Work in progress: the operations are in place, the sequence follows.

namespace zarn::dvcprx::epc_tavik {

OnMessageReply::OnMessageReply(ReplyHandler replyHandler, ErrorHandler errorHandler)
    : mReplyHandler(std::move(replyHandler)), mErrorHandler(std::move(errorHandler)) {}
OnMessageReply::~OnMessageReply() = default;
void OnMessageReply::onReply(std::shared_ptr<zarn::iface::accessori::IMessage> reply) {
    if (mReplyHandler) mReplyHandler(std::move(reply));
}
void OnMessageReply::onError() {
    if (mErrorHandler) mErrorHandler();
}

Accessor::Accessor(IAccessorClient& client)
    : mActiveObject(zarn::iface::ao::IObjectFactory::GetObjectFactory()->createObject("EPC Accessor")),
      mInner(mActiveObject),
      mClient(client) {}
Accessor::~Accessor() = default;
void Accessor::connectIPC() {}
void Accessor::connectDevice() {}
void Accessor::disconnectDevice() {}
void Accessor::disconnectIPC() {}
void Accessor::connected() {}
void Accessor::onNotification1(std::shared_ptr<zarn::iface::accessori::ISessionNotification>) {}
void Accessor::onNotification2(std::shared_ptr<zarn::iface::accessori::ISessionNotification>) {}
std::string Accessor::getLoginName() const {
    return {};
}
std::string Accessor::getLoginCode() const {
    return {};
}
std::string Accessor::getIpAddress() const {
    return {};
}
void Accessor::connectSequenceComplete() {}
void Accessor::disconnectSequenceComplete() {}
void Accessor::connectionError() {}

}  // namespace zarn::dvcprx::epc_tavik

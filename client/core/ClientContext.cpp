#include "ClientContext.h"

#include "BuildConfig.h"
#include "host/WindowControls.h"

namespace velmora::core {

ClientContext::ClientContext(ServiceConfig service, HostBridge* bridge, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_bridge(bridge)
    , m_window(new WindowControls(bridge, this))
    , m_i18n(new Localization(this))
{
}

ClientContext::~ClientContext() = default;

QString ClientContext::productName() const { return BuildConfig::productName(); }
QString ClientContext::version() const { return BuildConfig::version(); }

} // namespace velmora::core

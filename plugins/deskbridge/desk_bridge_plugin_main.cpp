// The module's entry: the Qt plug-in instance the application's loader asks
// for, offering the bridge, hover tracking and Wi-Fi.
#include <QObject>
#include <QtPlugin>

#include <deskbridge/desk_bridge.h>

#include "plugins/deskbridge/bridge_host.h"
#include "plugins/deskbridge/nm_wifi_provider.h"
#include "plugins/deskbridge/qt_desk_bridge.h"
#include "plugins/deskbridge/qt_track_area.h"

// Each create call hands the caller a new object that it owns; the host is the one thing they
// share, through the module-wide pointer. Call setHost before using them: until then Log drops its
// lines, and joining a Wi-Fi network sees no host settings, only the defaults. The moc include at
// the end is needed because Q_OBJECT sits in a .cpp file.
class DeskBridgeModule final : public QObject, public DeskBridgeFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID DeskBridgeFactory_iid)
    Q_INTERFACES(DeskBridgeFactory)
public:
    int version() const override { return kVersion; }
    void setHost(DeskBridgeHost* host) override { deskbridge::SetHost(host); }
    std::unique_ptr<DeskBridge> createDeskBridge() override { return std::make_unique<deskbridge::QtDeskBridge>(); }
    std::unique_ptr<AppKitTrackArea> createTrackArea() override { return std::make_unique<deskbridge::QtTrackArea>(); }
    std::unique_ptr<RuzMacOSWifiProvider> createWifiProvider() override
    {
        return std::make_unique<deskbridge::RuzLinuxWifiProvider>();
    }
};

#include "desk_bridge_plugin_main.moc"

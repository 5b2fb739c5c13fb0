/*
 * Decides by a resource's scheme what a click does and reports the result as an Outcome. Schemes
 * for the desktop pass an address check and a handler check before the opener is called, and each
 * failed check ends the action with its own outcome. Port schemes put the address on the clipboard
 * instead. No state is kept between calls.
 */
#include "app/network/panels/ruz_netsource_action.h"

#include <QUrl>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/workspace.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/pasteboard.h"

// The comparison is exact, so "HTTP" in capitals does not match.
bool RuzNetsourceAction::opensInTheSystem(const std::string& scheme)
{
    return scheme == "smb" || scheme == "https" || scheme == "http" || scheme == "ftp";
}

// Shares no scheme with opensInTheSystem(), so the order of the two tests in perform() does not
// matter. The resource list also uses it to choose a row's accessory image.
bool RuzNetsourceAction::copies(const std::string& scheme) { return scheme == "tcp" || scheme == "udp"; }

RuzNetsourceAction::Outcome RuzNetsourceAction::perform(UIViewController* toastHost, const VpnNetsourceModel& resource)
{
    const std::string url = resource.url();
    if (opensInTheSystem(resource.scheme)) {
        // Only a well-formed address of the declared scheme with a host goes
        // to the opener: a resource record never picks the program that runs.
        const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
        // A record declared as "http" whose address begins with "https:" is refused, as is one
        // without a host.
        if (!parsed.isValid() || parsed.scheme().toStdString() != resource.scheme || parsed.host().isEmpty()) {
            RuzLogManager::Warning("[RuzNetsourceAction] resource " + resource._id + " not opened: its address is not a " +
                                   resource.scheme + " address");
            return Outcome::kRefused;
        }
        // The opener gets the checked URL written out again in encoded form, not the raw text of
        // the record.
        const std::string target = parsed.toString(QUrl::FullyEncoded).toStdString();
        auto ws = Workspace::Current();
        // No workspace at all is reported like a missing handler.
        if (!ws || !ws->CanOpen(target)) {
            RuzLogManager::Info("[RuzNetsourceAction] no handler for " + resource.scheme + " addresses");
            return Outcome::kNoHandler;
        }
        ws->Open(target);
        return Outcome::kOpened;
    }
    if (copies(resource.scheme)) {
        Pasteboard::generalPasteboard()->setString(url);
        // The cast gives null for a null host or another kind of controller; the text is copied by
        // then and only the toast is left out.
        if (auto* host = dynamic_cast<RuzBaseViewController*>(toastHost)) host->showMessage(NSLocalizedString("COPY_SUCCESS"));
        return Outcome::kCopied;
    }
    return Outcome::kNothing;
}

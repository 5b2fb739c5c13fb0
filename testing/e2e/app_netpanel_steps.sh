# The network panels a signed-in user opens, for the scenes that have alice
# signed in with bob in her network: sourced after app_lib.sh, with
# `netpanels_opener` called before the program starts (the desktop's opener
# it hands web pages to is a recording one, on its PATH).
#
#   netpanels_opener             the recording opener (OPENED lists what it was given) and the
#                                user's browser entry for http
#   console_resource_steps       the relay's resource document for bob: the console lists his
#                                resources, a click opens bob web, the resource panel lists it
#   member_root_entries          the member tab's root page: its notice, resource, bypass-route and
#                                DNS panels list what alice's network holds, each closed beside it

netpanels_opener()
{
    # The recording opener and the user's browser entry for http (GIO's default handler).
    app_recording_opener http
    OPENED=$APP_OPENED
}

# The relay's resource document for bob, and the console's list of it.
console_resource_steps()
{
    resources="{\"oper\":0,\"resource\":[{\"hostid\":$E2E_BOB_ID,\"res\":["
    resources+="{\"id\":41,\"name\":\"bob web\",\"ip\":\"$E2E_BOB_IP\",\"scheme\":1,\"multiport\":\"8080\"},"
    resources+="{\"id\":42,\"name\":\"bob ssh\",\"ip\":\"$E2E_BOB_IP\",\"scheme\":4,\"port\":22},"
    resources+="{\"id\":43,\"name\":\"bob share\",\"ip\":\"$E2E_BOB_IP\",\"scheme\":5,\"uri\":\"/share\"}]}]}"
    body=$(jq -cn --arg text "$resources" --argjson member "$E2E_ALICE_ID" '{cmd: "inject", member: $member, type: "0x80129", text: $text}')
    netlab_wait 15 eval '! app_shown accountTextField' || app_fail "the login form is still shown"
    app_click tab2 || app_fail "no console tab"
    e2e_relay "$body" | jq -e '.ok == true' >/dev/null || app_fail "the relay did not send the resource document"
    netlab_wait 30 eval '[ "$(app_text netsourceNameLabel0)" = "bob web" ]' ||
        { app_inspect '{"cmd":"tree"}' | head -c 4000; app_fail "the console does not list bob web"; }
    shot console-resources mainWindow
    e2e_ok "the console lists bob's resources: $(app_text netsourceNameLabel0), $(app_text netsourceNameLabel1)"

    want="http://$E2E_BOB_IP:8080"
    app_click netsourceView0 || app_fail "cannot click bob web"
    netlab_wait 10 grep -qxF "$want" "$OPENED" || { cat "$OPENED"; app_fail "the opener did not get $want"; }
    e2e_ok "a click on bob web handed $want to the desktop's opener"

    # ENTRY slides in the resource panel listing bob web (its names in
    # PANEL_NAMES, a PNG as SHOT); its row opens $want for the OPENS-th time.
    resource_panel_from()  # ENTRY SHOT OPENS
    {
        app_click "$1" || app_fail "no $1"
        netlab_wait 10 app_shown RuzNetsourceListViewController || app_fail "$1 slid in no resource panel"
        sleep 1
        PANEL_NAMES=$(app_inspect '{"cmd":"property","name":"tableview","property":"rowNames"}' | jq -r '.value // empty')
        echo "$PANEL_NAMES" | grep -qxF "bob web" || app_fail "the panel of $1 does not list bob web: $PANEL_NAMES"
        shot "$2" mainWindow
        app_click netsourceRow0 || app_fail "no row for bob web"
        netlab_wait 10 eval "[ \$(grep -cxF '$want' '$OPENED') -ge $3 ]" || app_fail "the row of $1's panel did not open $want"
    }
    resource_panel_from netsourceMoreButton resource-panel 2
    app_click_at contentBackground 100 300 || app_fail "cannot click beside the panel"
    netlab_wait 10 eval '! app_shown RuzNetsourceListViewController' || app_fail "a click beside the panel did not close it"
    e2e_ok "the resource panel lists bob web, opens it, and closes on a click beside it"
}

# The same panels from the member tab: the root row's page has an entry for
# each (notice, resources, bypass routes, DNS); each slides in its panel and
# a click beside the panel closes it.
panel_closes()  # PANEL: a click beside it, and it is gone
{
    app_click_at contentBackground 100 300 || app_fail "cannot click beside $1"
    netlab_wait 10 eval '! app_shown '"$1" || app_fail "a click beside $1 did not close it"
}
panel_rows() { app_inspect '{"cmd":"tree","name":"tableview"}' | jq -r --arg p "$1" '.widgets[] | select(.shown and (.name | startswith($p))) | .name'; }
row_texts() { app_inspect "{\"cmd\":\"tree\",\"name\":\"$1\"}" | jq -r '[.widgets[] | select(.shown) | .text // empty] | join(" ")'; }
member_root_entries()
{
    local row domains servers entry change
    # The first logon's guide to the personal page lies over the window: "got it", as a new user does.
    if app_shown PopoverConfirmButton; then
        app_click PopoverConfirmButton || app_fail "cannot close the personal-page guide"
        netlab_wait 10 eval '! app_shown PopoverConfirmButton' || app_fail "the personal-page guide stayed"
    fi
    app_click tab3 || app_fail "cannot choose tab 3"
    netlab_wait 30 app_shown rootCell || app_fail "the member tab shows no root row"
    app_click rootCell || app_fail "cannot choose the root row"
    netlab_wait 10 app_shown netSourceButton || app_fail "the root row's page shows no entries"
    for entry in netNoticeButton netSourceButton staticRouterButton dnsButton; do
        app_shown "$entry" || app_fail "the root row's page has no $entry"
    done
    shot member-root-page mainWindow
    e2e_ok "member tab: the root row's page shows its four entries"

    resource_panel_from netSourceButton member-resource-panel 3
    panel_closes RuzNetsourceListViewController
    e2e_ok "member tab: the resource entry's panel lists $(echo "$PANEL_NAMES" | paste -sd, -), its row opens $want, a click beside it closes it"

    # The daemon loads alice's route from the web API at sign-in (no id, known
    # by its addresses); the program hears of the daemon's routes when the
    # relay pushes a change: here an edit of that route, left as it is.
    change="{\"oper\":2,\"bypass\":[{\"id\":0,\"gateway\":\"$E2E_BOB_IP\",\"netmask\":\"255.255.255.0\",\"target\":\"192.168.50.0\"}]}"
    e2e_relay "$(jq -cn --arg text "$change" --argjson member "$E2E_ALICE_ID" \
        '{cmd: "inject", member: $member, type: "0x80127", text: $text}')" | jq -e '.ok == true' >/dev/null ||
        app_fail "the relay did not push the route's change"
    app_click staticRouterButton || app_fail "cannot click the bypass entry"
    netlab_wait 10 app_shown RuzBypassListViewController || app_fail "the bypass entry slid in no panel"
    routes() { app_inspect '{"cmd":"property","name":"tableview","property":"rowRoutes"}' | jq -r '.value // empty'; }
    netlab_wait 15 eval '[ "$(routes)" = "192.168.50.0 $E2E_BOB_IP" ]' ||
        app_fail "the bypass panel does not show 192.168.50.0 via bob alone: '$(routes)'"
    row=$(row_texts bypassRow1)
    case $row in *192.168.50.0*"$E2E_BOB_IP"*) ;; *) app_fail "the bypass panel's first route reads '$row'" ;; esac
    shot member-bypass-panel mainWindow
    panel_closes RuzBypassListViewController
    e2e_ok "member tab: the bypass panel shows '$row' (alice's route via bob), and closes on a click beside it"

    app_click dnsButton || app_fail "cannot click the DNS entry"
    netlab_wait 10 app_shown RuzDnsListViewController || app_fail "the DNS entry slid in no panel"
    netlab_wait 10 app_shown dnsRow0 || app_fail "the DNS panel shows no rows"
    domains=$(for r in $(panel_rows dnsRow); do row_texts "$r"; done | paste -sd, -)
    [ "$domains" = "corp.test,intra.corp.test" ] || app_fail "the DNS panel's domains read '$domains'"
    shot member-dns-domains mainWindow
    app_click serverButton || app_fail "cannot choose the DNS servers"
    netlab_wait 10 eval '[ "$(panel_rows dnsRow | wc -l)" = 3 ]' || app_fail "the DNS panel does not list three servers"
    servers=$(for r in $(panel_rows dnsRow); do row_texts "$r"; done | paste -sd, -)
    # Captioned main, reserve 1 and reserve 2 in the language in force.
    local lproj main reserve listed=
    for lproj in "$E2E_TOP"/app/resources/*.lproj; do
        main=$(sed -n 's/^"DNS_MAIN_SERVER" = "\(.*\)";$/\1/p' "$lproj/Localizable.strings")
        reserve=$(sed -n 's/^"DNS_RESERVE_SERVER" = "\(.*\)";$/\1/p' "$lproj/Localizable.strings")
        [ "$servers" = "$main 10.26.0.1,${reserve/\%d/1} 10.26.0.53,${reserve/\%d/2} 10.26.0.54" ] && listed=yes
    done
    [ -n "$listed" ] || app_fail "the DNS panel's servers read '$servers'"
    shot member-dns-servers mainWindow
    panel_closes RuzDnsListViewController
    e2e_ok "member tab: the DNS panel shows the domains $domains and the servers $servers, and closes on a click beside it"

    app_click netNoticeButton || app_fail "cannot click the notice entry"
    netlab_wait 10 app_shown RuzNoticeListViewController || app_fail "the notice entry slid in no panel"
    netlab_wait 10 eval '[ "$(app_text contenTextView)" = "The relay restarts on Sunday." ]' ||
        app_fail "the notice panel reads '$(app_text contenTextView)'"
    [ "$(app_inspect '{"cmd":"tree","name":"RuzNoticeListViewController"}' | jq -r '[.widgets[] | select(.name == "titleLabel" and .shown) | .text][0] // empty')" = Maintenance ] ||
        app_fail "the notice panel's subject is not the fixture's"
    shot member-notice-panel mainWindow
    panel_closes RuzNoticeListViewController
    e2e_ok "member tab: the notice entry's panel shows the fixture's notice (Maintenance: The relay restarts on Sunday.), closed on a click beside it"
}

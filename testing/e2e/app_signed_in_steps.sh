# The steps of a signed-in user on the main window, for the scenes and
# scripts/app.sh that have alice signed in through the form with bob's daemon
# in the network and the program in Chinese: sourced after app_lib.sh (it
# brings the member-search and network-panel steps with it). Each step reads
# the screen through the inspector, checks the system (the daemon's TUN, the
# lab, the message store) and takes its PNG with the scene's `shot`.
#
#   signed_in_walk SAY            steps 1 to 8 below in a user's order, SAY called with each
#                                 step's title first (the lab needs its P2P server, the broker,
#                                 netpanels_opener before the program)
#   pushed_logout_steps           a logout pushed through the broker: the login form under its
#                                 message, the daemon out of the network
#   console_steps                 tab 2: the status line and its switch, the greeting, the totals
#                                 moving while bob is pinged, the switch off and on, the traffic window
#   member_tab_steps              tab 3: the tree with alice local and bob online
#   bob_page_steps                bob chosen: his page shows his address and the link kind of his row
#   connectivity_steps [drop]     bob's connectivity test: the success verdict with delay, jitter and
#                                 loss; with drop, echoes to bob dropped in hostB, the failure verdict,
#                                 then the rule gone and success again
#   diagnosis_steps good|p2p-failed  the settings menu's self-diagnosis on the daemon, its verdict
#   message_steps                 a message push listed unread, opened and read (the SQLite store)
#   safety_page_steps             tab 4: the masked number and this device among the login devices

# What lies over the console after the first sign-in, once: the guide to
# the personal page ("got it", as a new user does), then the home advert
# (the queue shows one pop-up at a time), closed by its button.
console_close_guide()
{
    [ -z "${CONSOLE_GUIDE_CLOSED:-}" ] || return 0
    CONSOLE_GUIDE_CLOSED=1
    if app_shown PopoverConfirmButton; then
        app_click PopoverConfirmButton || app_fail "cannot close the personal-page guide"
        netlab_wait 10 eval '! app_shown PopoverConfirmButton' || app_fail "the personal-page guide stayed"
    fi
    if netlab_wait 10 app_shown customDialogAdvImage; then
        app_click customDialogClose || app_fail "the home advert has no close button"
        netlab_wait 10 eval '! app_shown customDialogPanel' || app_fail "the home advert stayed after its close button"
    fi
}

# The console as a new user meets it on tab 2: the status line with the
# switch on, the greeting, the totals after traffic, the switch off and on
# again by clicks at its place, and the traffic window listing bob.
console_steps()
{
    local zh_connected="虚拟网络已连接" zh_unconnect="虚拟网络未连接，连接后即可查看成员。" greeting names
    console_close_guide
    status_line() { app_text vpnconnectStatusLabel; }
    # The switch is the line's first character (an attachment), then two spaces.
    switch_line() { [ "$(status_line)" = "$(printf '\xef\xbf\xbc')  $1" ]; }
    netlab_wait 20 switch_line "$zh_connected" || app_fail "the status line reads '$(status_line)', not the switch and '$zh_connected'"
    shot console-connected mainWindow
    e2e_ok "console: the switch on and '$zh_connected'"
    greeting=$(app_text accountNameLabel)
    case $greeting in 您好，*alice*) ;; *) app_fail "the greeting reads '$greeting'" ;; esac
    e2e_ok "console: the greeting reads '$greeting'"
    e2e_ping hostA "$E2E_BOB_IP" 5 >/dev/null || app_fail "ping -c 5 from alice to bob"
    totals_moved() {
        case "$(app_text uploadRecentValue)$(app_text downloadRecentValue)" in *"0 KB"*) return 1 ;; esac
    }
    netlab_wait 15 totals_moved ||
        app_fail "the totals still read '$(app_text uploadRecentValue)' and '$(app_text downloadRecentValue)' after the pings"
    shot console-totals mainWindow
    e2e_ok "console: after the pings the totals read '$(app_text uploadRecentValue)', '$(app_text downloadRecentValue)'"

    # A click on the switch: the daemon leaves the network, the line says so.
    app_click_at vpnconnectStatusLabel 12 12 || app_fail "cannot click the switch"
    netlab_wait 30 eval '[ -z "$(e2e_tun hostA)" ]' || app_fail "the TUN stayed after the switch went off"
    netlab_wait 20 switch_line "$zh_unconnect" || app_fail "the status line reads '$(status_line)' after the switch went off"
    app_wait_log "vpn connect button switch OFF" 10 || app_fail "the program's log has no 'vpn connect button switch OFF'"
    shot console-switched-off mainWindow
    e2e_ok "console: the switch off, the TUN gone, '$zh_unconnect'"

    # A second click: back in the network, bob answers.
    app_click_at vpnconnectStatusLabel 12 12 || app_fail "cannot click the switch again"
    netlab_wait 60 eval '[ -n "$(e2e_tun hostA)" ]' || app_fail "no TUN after the switch went on"
    netlab_wait 30 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || app_fail "bob does not answer after the switch went on"
    netlab_wait 20 switch_line "$zh_connected" || app_fail "the status line reads '$(status_line)' after the switch went on"
    app_wait_log "vpn connect button switch ON" 10 || app_fail "the program's log has no 'vpn connect button switch ON'"
    shot console-switched-on mainWindow
    e2e_ok "console: the switch on again, the TUN back, bob answers"

    # The traffic window: bob and only bob (alice is this device).
    app_click netTrafficDetailButton || app_fail "cannot open the traffic window"
    netlab_wait 10 app_shown sideContentBackground || app_fail "the traffic window is not shown"
    rows() { app_inspect '{"cmd":"property","name":"tableview","property":"rowAddresses"}' | jq -r '.value // empty'; }
    netlab_wait 20 eval '[ "$(rows)" = "$E2E_BOB_IP" ]' || app_fail "the traffic window lists '$(rows)', not bob alone"
    names=$(app_inspect '{"cmd":"property","name":"tableview","property":"rowNames"}' | jq -r '.value // empty')
    case $names in *alice*) app_fail "the traffic window lists alice: '$names'" ;; esac
    shot console-traffic-window mainWindow
    e2e_ok "console: the traffic window lists $names ($(rows)), not alice"
    app_click_at RuzNetTrafficListViewController 100 300 || app_fail "cannot click beside the traffic window"
    netlab_wait 10 eval '! app_shown sideContentBackground' || app_fail "the traffic window stayed after a click beside it"
    e2e_ok "console: a click beside the traffic window closes it"
}

# The member tab as a new user meets it on tab 3: with alice connected and
# bob listed the empty-state view gives way to the tree and its panels.
member_tab_steps()
{
    app_click tab3 || app_fail "cannot choose tab 3"
    netlab_wait 10 app_shown RuzMemberViewController || app_fail "tab 3 shows no member tab"
    netlab_wait 30 eval '! app_shown EmptyView' ||
        app_fail "the member tab's empty-state view stayed: '$(app_text emptyTitle)'"
    app_shown searchButton || app_fail "the member tab shows no search button"
    shot member-tab-connected mainWindow
    e2e_ok "member tab: the empty-state view gone, alice connected with bob listed"
    # The tree's rows: alice is this device ("local"), bob online.
    netlab_wait 20 app_shown rootCell || app_fail "the member tab shows no tree"
    row_prop() { app_inspect "{\"cmd\":\"property\",\"name\":\"memberCell:$1\",\"property\":\"$2\"}" | jq -c '.value // empty'; }
    netlab_wait 20 eval '[ "$(row_prop "$E2E_ALICE_ID" tagNames)" = "[\"local\"]" ]' ||
        app_fail "alice's row shows the tags $(row_prop "$E2E_ALICE_ID" tagNames), not local"
    netlab_wait 20 eval 'case "$(row_prop "$E2E_BOB_ID" iconName)" in *_online\") true ;; *) false ;; esac' ||
        app_fail "bob's row shows the icon $(row_prop "$E2E_BOB_ID" iconName)"
    shot member-tab-tree mainWindow
    e2e_ok "member tab: the tree shows alice local and bob online ($(row_prop "$E2E_BOB_ID" iconName))"
}

# Bob chosen in the list: his page shows his virtual address, and his
# connection row the link kind the daemon reports for him, the same as his
# row in the member list shows (direct or relayed).
bob_page_steps()
{
    netlab_wait 15 eval 'case "$(app_text memberIpLabel)" in *10.26.0.3*) true ;; *) false ;; esac' ||
        app_fail "bob's member page shows the address '$(app_text memberIpLabel)'"
    shot member-page-bob mainWindow
    e2e_ok "member page: bob's page shows 10.26.0.3"
    netlab_wait 10 app_shown detailRow:connectType || app_fail "bob's page shows no connection row"
    [ "$(app_text detailTitle:connectType)" = "连接方式" ] ||
        app_fail "bob's connection row is titled '$(app_text detailTitle:connectType)'"
    link_agrees()
    {
        case "$(member__prop memberCell:1002 tagNames)" in
            *transmit_p2p*) [ "$(app_text detailValue:connectType)" = "直连(P2P)" ] ;;
            *transmit_fwd*) [ "$(app_text detailValue:connectType)" = "中转" ] ;;
            *) false ;;
        esac
    }
    netlab_wait 15 link_agrees ||
        app_fail "bob's connection row reads '$(app_text detailValue:connectType)', his row in the list $(member__prop memberCell:1002 tagNames)"
    shot member-page-bob-link mainWindow
    e2e_ok "member page: bob's connection row reads '$(app_text detailValue:connectType)', as the daemon reports his link"
}

# The connectivity test's run to its verdict: STATE (Success or Failed) in
# the program's log after COUNT earlier verdicts, the status line's text
# VERDICT; a PNG as SHOT.
connectivity__verdict()  # STATE COUNT VERDICT SHOT
{
    netlab_wait 60 eval '[ "$(netlab_count_lines "$(app_log)" "\[RuzIcmpTestViewController\] state: '"$1"'")" -gt '"$2"' ]' ||
        app_fail "the connectivity test did not end in $1: '$(app_text statusTextLine)'"
    CONNECTIVITY_VERDICT=$3
    netlab_wait 10 eval 'case "$(app_text statusTextLine)" in *"$CONNECTIVITY_VERDICT") true ;; *) false ;; esac' ||
        app_fail "the connectivity test's verdict reads '$(app_text statusTextLine)', not '$3'"
    sleep 0.5
    shot "$4" RuzIcmpTestViewController
}

# Bob's test button opens the connectivity test, whose echoes go through the
# tunnel; with `drop` the lab drops alice's echoes in hostB and the retest
# fails, and once the rule is gone the next one passes again.
connectivity_steps()
{
    local verdicts link
    [ "$(app_text checkChildButton)" = "连通性测试" ] || app_fail "bob's page has no test button: '$(app_text checkChildButton)'"
    # Success names the link of bob's page: relayed or direct.
    link=$(app_text detailValue:connectType)
    [ "$link" = "直连(P2P)" ] && link=直连
    verdicts=$(netlab_count_lines "$(app_log)" "\[RuzIcmpTestViewController\] state: Success")
    app_click checkChildButton || app_fail "cannot press bob's test button"
    netlab_wait 15 app_shown RuzIcmpTestViewController || app_fail "the test button opened no connectivity test"
    connectivity__verdict Success "$verdicts" "$link" member-page-connectivity-test
    case "$(app_text delayLabel)" in *ms*) ;; *) app_fail "the connectivity test shows no delay: '$(app_text delayLabel)'" ;; esac
    case "$(app_text jitterLabel)" in *ms*) ;; *) app_fail "the connectivity test shows no jitter: '$(app_text jitterLabel)'" ;; esac
    case "$(app_text lossLabel)" in 0*%) ;; *) app_fail "the connectivity test shows the loss '$(app_text lossLabel)'" ;; esac
    e2e_ok "connectivity test on bob: '$link', delay $(app_text delayLabel), jitter $(app_text jitterLabel), loss $(app_text lossLabel)"
    if [ "${1:-}" = drop ]; then
        verdicts=$(netlab_count_lines "$(app_log)" "\[RuzIcmpTestViewController\] state: Failed")
        netlab_drop hostB "ip saddr $E2E_ALICE_IP icmp type echo-request" || app_fail "the drop rule did not go in"
        e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null && app_fail "bob still answers behind the drop rule"
        app_click icmpActionButton || app_fail "cannot press the test's retest button"
        connectivity__verdict Failed "$verdicts" "连接失败" member-page-connectivity-failed
        app_shown icmpFaileContentView || app_fail "the failed test shows no guidance"
        e2e_ok "connectivity test with alice's echoes dropped in hostB: '$(app_text statusTextLine | sed 's/^ //')', its guidance shown"
        netlab_undrop hostB || app_fail "the drop rule did not go"
        verdicts=$(netlab_count_lines "$(app_log)" "\[RuzIcmpTestViewController\] state: Success")
        app_click icmpActionButton || app_fail "cannot press the test's retest button"
        connectivity__verdict Success "$verdicts" "$link" member-page-connectivity-again
        e2e_ok "connectivity test with the rule gone: '$link' again, loss $(app_text lossLabel)"
    fi
    app_click icmpCloseButton || app_fail "cannot close the connectivity test"
    netlab_wait 10 eval '! app_shown RuzIcmpTestViewController' || app_fail "the connectivity test stayed open"
}

# The settings menu's diagnosis row opens the self-diagnosis window, which
# runs the daemon's Diagnose steps over its RPC; the window closes after its
# verdict. VERDICT good: every step the daemon plans passes; p2p-failed: the
# web API and the relay pass and the P2P server (a lab without one) fails.
diagnosis_steps()  # good|p2p-failed
{
    local verdict=$1 steps n status
    netlab_wait 15 eval '! app_shown accountTextField' || app_fail "the login form is still shown"
    app_click settingButton || app_fail "no settings button"
    netlab_wait 10 app_shown RuzPadPersona_dump || app_fail "the settings menu shows no diagnosis row"
    shot settings-menu mainWindow
    app_click RuzPadPersona_dump || app_fail "cannot click the diagnosis row"
    netlab_wait 15 app_shown RuzDumpViewController || app_fail "the diagnosis window did not open"
    app_wait_log "\[RuzDumpViewController\] (step [0-9] failed|the run passed)" 60 || app_fail "the diagnosis never ended"
    grep -F "[RuzDumpViewController]" "$(app_log)" | sed 's/^/  program: /'
    steps=$(sed -n 's/.*\[RuzDumpViewController\] diagnosis of \([0-9]*\) steps.*/\1/p' "$(app_log)" | tail -n 1)
    case $verdict in
    good)
        [ "${steps:-0}" -ge 4 ] || app_fail "the window planned ${steps:-no} steps, not the four of a joined network"
        for ((n = 1; n <= steps; n++)); do
            app_log_has "\[RuzDumpViewController\] step $n passed" || app_fail "step $n of $steps did not pass"
        done
        app_log_has "\[RuzDumpViewController\] the run passed: DUMP_FINISH_GOOD" || app_fail "the run did not pass"
        netlab_wait 10 eval '[ "$(app_text dumpStatusLabel)" = "诊断完成，网络正常" ]' ||
            app_fail "the window's verdict reads '$(app_text dumpStatusLabel)'"
        ;;
    p2p-failed)
        [ "$steps" = 4 ] || app_fail "the window did not plan four steps"
        app_log_has "\[RuzDumpViewController\] step 1 passed" || app_fail "the web-API step did not pass"
        app_log_has "\[RuzDumpViewController\] step 2 passed" || app_fail "the relay step did not pass"
        app_log_has "\[RuzDumpViewController\] step 3 failed \(DUMP_ERROR\): DUMP_FINISH_ERROR" || app_fail "the P2P step did not fail"
        ! app_log_has "\[RuzDumpViewController\] step 4" || app_fail "a fourth step ran after the failure"
        ;;
    esac
    sleep 1
    shot "diagnosis-$verdict" RuzDumpViewController
    status=$(app_text dumpStatusLabel)
    e2e_ok "the diagnosis window on the real daemon: $steps steps, '$status'"
    app_inspect '{"cmd":"close","name":"RuzDumpViewController"}' >/dev/null || app_fail "cannot close the diagnosis window"
    netlab_wait 10 eval '! app_shown RuzDumpViewController' || app_fail "the diagnosis window stayed"
}

# A message push of the provider for alice's network ("alice-vpn") on her
# first topic, as the publisher: the settings menu's messages row and 我的消息
# show it unread with the red dot; opening it slides the detail panel in, the
# dot goes and the message store (SQLite, in her data folder) has it read; a
# click on the dimmed area closes the panel.
message_push() { e2e_mqtt --mqtt-publish zv/acc/77/1 "$1" > "$NETLAB_DIR/publish.out" 2>&1 ||
    { cat "$NETLAB_DIR/publish.out"; app_fail "the push was not published"; }; }
message_read_flag()  # MESSAGEID: "read" or "unread" as the store's isread column has it, nothing without a row
{
    local db
    db=$(find "$APP_HOME/data" -name vynent.sqlite3 | head -n 1)
    [ -n "$db" ] && sqlite3 -readonly "$db" "SELECT CASE WHEN ltrim(coalesce(isread, ''), ' +-0') GLOB '[1-9YyTt]*'
        THEN 'read' ELSE 'unread' END FROM message2025611 WHERE messageid = '$1'"
}
message_steps()
{
    printf '%s' '{"action":"message","type":1,"member":"alice-vpn","messageid":"m-e2e-1","title":"系统维护通知","content":"今晚 22:00 至 23:00 维护，期间可能需要重新连接。","url":"https://notice.example.test/m-e2e-1","date":"2026-12-19 22:00","btntext":""}' \
        > "$NETLAB_DIR/message.json"
    message_push "$NETLAB_DIR/message.json"
    e2e_ok "the peer published a message push for alice-vpn"

    app_click settingButton || app_fail "no settings button"
    netlab_wait 10 app_shown RuzPadPersona_mssage || app_fail "the settings menu shows no messages row"
    netlab_wait 10 eval '[ -n "$(message_read_flag m-e2e-1)" ]' ||
        app_fail "the store holds no m-e2e-1: $(find "$APP_HOME/data" -name vynent.sqlite3 -exec sqlite3 -readonly {} "SELECT messageid, isread FROM message2025611" \;)"
    [ "$(message_read_flag m-e2e-1)" = unread ] || app_fail "the store has the new message '$(message_read_flag m-e2e-1)'"
    sleep 2
    shot settings-menu-unread mainWindow
    app_click RuzPadPersona_mssage || app_fail "cannot open the messages"
    netlab_wait 20 app_shown messageRow0 ||
        { grep -E "MQTT|RuzMessage" "$(app_log)" | tail -n 20; app_fail "the message list shows no row"; }
    app_shown messageRow1 && app_fail "the list shows more than the one message"
    app_shown messageUnreadDot || app_fail "the message is not shown unread"
    app_shown redImage || app_fail "the option pane's messages tab has no red dot"
    sleep 1
    shot messages-listed mainWindow
    e2e_ok "我的消息 lists the message, unread (the store: '$(message_read_flag m-e2e-1)')"

    app_click messageRow0 || app_fail "cannot open the message"
    netlab_wait 10 app_shown messageDetailPanel || app_fail "the detail panel did not open"
    [ "$(app_text messageDetailTitle)" = "系统维护通知" ] || app_fail "the detail shows '$(app_text messageDetailTitle)'"
    netlab_wait 10 eval '! app_shown messageUnreadDot' || app_fail "the red dot stayed after opening"
    netlab_wait 10 eval '[ "$(message_read_flag m-e2e-1)" = read ]' ||
        app_fail "the store has the opened message '$(message_read_flag m-e2e-1)'"
    sleep 1
    shot message-detail mainWindow
    app_click_at messageDetailBackground 100 300 || app_fail "cannot click the dimmed area"
    netlab_wait 10 eval '! app_shown messageDetailPanel' || app_fail "the detail panel did not close"
    e2e_ok "the detail panel opened with the title, the dot went, the store has it '$(message_read_flag m-e2e-1)', the dimmed area closed it"
}

# Tab 4, the account-safety page: alice's masked number and this computer
# marked among her login devices (its row in LOCAL_ROW).
safety_page_steps()
{
    local row
    netlab_wait 15 app_click tab4 || app_fail "cannot choose tab 4"
    netlab_wait 15 app_shown RuzAccountSafetyViewController || app_fail "tab 4 shows no account-safety page"
    netlab_wait 15 eval '[ "$(app_text mobileLabel)" = "13*******01" ]' || app_fail "the number shows '$(app_text mobileLabel)'"
    LOCAL_ROW=
    for row in 0 1 2 3 4; do
        if app_shown "RuzSafetyCell_${row}_localImg"; then LOCAL_ROW=$row; break; fi
    done
    [ -n "$LOCAL_ROW" ] || app_fail "no login device carries this computer's mark"
    [ "$(app_text "RuzSafetyCell_${LOCAL_ROW}_ipLabel")" = "127.0.0.1" ] ||
        app_fail "this computer's address shows '$(app_text "RuzSafetyCell_${LOCAL_ROW}_ipLabel")'"
    shot safety-page mainWindow
    e2e_ok "tab 4: '$(app_text mobileLabel)', this computer marked (row $LOCAL_ROW, '$(app_text "RuzSafetyCell_${LOCAL_ROW}_deviceName")')"
}

. "$(dirname "${BASH_SOURCE[0]}")/app_member_search_steps.sh"
. "$(dirname "${BASH_SOURCE[0]}")/app_netpanel_steps.sh"

signed_in_walk()  # SAY
{
    local say=$1
    "$say" "The console (tab 2): the connected line with its switch, the greeting, the totals while bob is pinged; the switch off and on again"
    console_steps
    "$say" "The member tab (tab 3): the group tree with alice as this machine and bob online; the search finds bob by name and by address"
    member_tab_steps
    member_search_steps
    "$say" "Bob's page: his virtual address and the link kind the daemon reports"
    bob_page_steps
    "$say" "The connectivity test on bob through the tunnel; then with alice's echoes dropped in hostB (the lab's drop rule), and without it again"
    connectivity_steps drop
    "$say" "The self-diagnosis window from the settings menu, on the daemon's Diagnose steps"
    diagnosis_steps good
    "$say" "A message the provider pushes through the broker: listed unread with its dot, opened, read in the store"
    message_steps
    "$say" "The account-safety page (tab 4), then the network panels: resources, bypass routes, DNS, notice"
    safety_page_steps
    console_resource_steps
    member_root_entries
}

# The provider's logout pushed on alice's second topic: the login form comes
# back under its message, the daemon takes the VPN down and logs out.
pushed_logout_steps()
{
    local dlog=$1 message="您的账号已在其他设备登录"
    [ -n "$(e2e_tun hostA)" ] || app_fail "the VPN is not up before the logout"
    printf '{"action":"logout","from":"ops","message":"%s"}' "$message" > "$NETLAB_DIR/push-logout.json"
    e2e_mqtt --mqtt-publish zv/acc/77/2 "$NETLAB_DIR/push-logout.json" > "$NETLAB_DIR/push-logout.out" 2>&1 ||
        { cat "$NETLAB_DIR/push-logout.out"; app_fail "the logout push was not published"; }
    netlab_wait 20 app_shown accountTextField || app_fail "the login form did not come back after the logout push"
    netlab_wait 10 eval '[ "$(app_text alertMessage)" = "'"$message"'" ]' ||
        app_fail "the alert over the login form says '$(app_text alertMessage)'"
    shot logout-pushed mainWindow
    netlab_wait 20 eval '[ -z "$(e2e_tun hostA)" ]' || app_fail "the daemon kept its TUN after the pushed logout"
    netlab_wait 10 netlab_has_line "$dlog" "\[rpc\] Logout" || app_fail "the daemon received no logout"
    e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null && app_fail "bob still answers after the logout"
    app_click alertConfirmButton || app_fail "cannot close the logout message"
    e2e_ok "a pushed logout: the login form under '$message', the daemon out of the network"
}

# The member list and the member search as a signed-in user walks them, for
# the scenes that have alice connected with bob listed and the member tab
# (tab 3) chosen: sourced after app_lib.sh, `member_search_steps` reads the
# root row and both members' rows through the inspector (alice first), types
# "bob" into the search panel, expects one hit, then bob's address the same,
# chooses it and expects bob's row chosen in the list; a PNG per step (the scene's `shot`). Members are
# named by the ids the relay gives them: alice 1001, bob 1002.

# The inspector's record of widget NAME (empty when there is none).
member__find() { app_inspect "{\"cmd\":\"find\",\"name\":\"$1\"}"; }
member__y() { member__find "$1" | jq -r '.geometry.y // empty'; }
member__prop() { app_inspect "$(jq -cn --arg n "$1" --arg p "$2" '{cmd: "property", name: $n, property: $p}')" | jq -r '.value // empty'; }

member_search_steps()
{
    local root alice bob ay by height
    netlab_wait 15 app_shown rootCell || app_fail "the member list shows no root row"
    root=$(app_text rootCell)
    case "$root" in
        alice-net\(*\)) ;;
        *) app_fail "the root row reads '$root', not the network's name and count" ;;
    esac
    netlab_wait 15 app_shown memberCell:1002 || app_fail "bob has no row in the member list"
    alice=$(app_text memberCell:1001)
    bob=$(app_text memberCell:1002)
    case "$alice" in alice*) ;; *) app_fail "alice's row reads '$alice'" ;; esac
    case "$bob" in bob*) ;; *) app_fail "bob's row reads '$bob'" ;; esac
    ay=$(member__y memberCell:1001)
    by=$(member__y memberCell:1002)
    [ -n "$ay" ] && [ -n "$by" ] && [ "$ay" -lt "$by" ] || app_fail "alice (y $ay) is not listed above bob (y $by)"
    shot member-list mainWindow
    e2e_ok "member list: '$root', then '$alice', then '$bob'"

    app_click searchButton || app_fail "cannot click the member tab's search button"
    netlab_wait 5 app_shown memberSearchField || app_fail "the search panel did not open"
    app_type memberSearchField bob || app_fail "cannot type into the search field"
    netlab_wait 5 app_shown searchCell:1002 || app_fail "searching bob shows no bob"
    app_shown searchCell:1001 && app_fail "searching bob shows alice too"
    # One hit: one row of 62 below the header's 48.
    height=$(member__find memberSearchTable | jq -r '.geometry.h // empty')
    [ "$height" = 110 ] || app_fail "the search table is $height high, not one hit's 110"
    shot member-search-bob mainWindow
    e2e_ok "search: 'bob' shows one hit: '$(app_text searchCell:1002)'"
    # His virtual address finds him too (alice's 10.26.0.2 shares its start).
    app_type memberSearchField 10.26.0.3 || app_fail "cannot type bob's address into the search field"
    netlab_wait 5 eval '[ "$(member__find memberSearchTable | jq -r ".geometry.h // empty")" = 110 ]' ||
        app_fail "searching 10.26.0.3 does not show one hit"
    app_shown searchCell:1002 || app_fail "searching 10.26.0.3 shows no bob"
    app_shown searchCell:1001 && app_fail "searching 10.26.0.3 shows alice too"
    shot member-search-address mainWindow
    e2e_ok "search: '10.26.0.3' shows one hit: '$(app_text searchCell:1002)'"

    app_click searchCell:1002 || app_fail "cannot choose bob's hit"
    netlab_wait 5 eval '! app_shown memberSearchField' || app_fail "the search panel stayed after the choice"
    netlab_wait 5 eval '[ "$(member__prop memberCell:1002 rowSelected)" = true ]' ||
        app_fail "bob's row is not chosen after the search"
    shot member-search-chosen mainWindow
    e2e_ok "search: choosing bob selects his row in the member list"
}

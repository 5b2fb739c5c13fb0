# What the installed program's tests share, sourced (POSIX sh) by a script
# run as the program's ordinary user with HOME set: the program, its log of
# today, its link's ready line and a count of a line in that log, and the
# user's own runtime folder, with the XDG folders at their defaults.
prog=/usr/bin/Razeduzo_download
log="$HOME/.local/state/Razeduzo/logs/Razeduzo_$(date +%Y-%m-%d).log"
ready='RPC 初始化完成，状态: Ready'
count() { n=$(grep -c -- "$1" "$log" 2>/dev/null); echo "${n:-0}"; }
export XDG_RUNTIME_DIR="$HOME/.run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_DATA_HOME

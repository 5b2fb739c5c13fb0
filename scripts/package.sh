#!/usr/bin/env bash
# Builds the Debian package of the four deliverables (the daemon and its admin
# client, the desktop application, the desktop bridge module, the
# process-watch plug-in) with the repair program, the unit and the policy:
#
#   scripts/package.sh [--sign KEY.pem] [--upgrade-key PUB.pem] [--version V]
#                      [--build DIR] [--out DIR]
#
# It installs the Debian packages it needs (scripts/install-deps.sh), builds
# a Release tree with the tests off (only the deliverables' targets),
# installs it into a staging folder with DESTDIR, and makes
# vynvpn_<version>_<arch>.deb with Debian's own tools: dpkg-shlibdeps for the
# dependencies, the conffiles, maintainer scripts through deb-systemd-helper
# and deb-systemd-invoke, dpkg-deb with every file root's; then lintian, which
# must report no error. The version is the build's one setting (ZV_VERSION,
# cmake/ZvInstallPaths.cmake) unless --version gives another, which the daemon
# then prints too.
#
# --sign KEY.pem: the private key (PEM) that signs upgrade packages. The
# package pins its public key as /etc/vynvpn-enterprise/upgrade-key.pem (a
# conffile) and the detached signature the daemon checks is written beside
# the package as <package>.sig. --upgrade-key PUB.pem pins a public key
# without signing this package. With neither, no key is pinned and the
# daemon installs no upgrade. No key is kept in the tree: the tests make
# theirs at test time.
#
# Prints the package's path (and the signature's) on its last lines.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

sign_key="" pin_key="" version="" build="$top/build/package" out="$top/build"
while [ $# -gt 0 ]; do
    case "$1" in
    --sign) sign_key=${2:?--sign wants a key file}; shift 2 ;;
    --upgrade-key) pin_key=${2:?--upgrade-key wants a public key file}; shift 2 ;;
    --version) version=${2:?--version wants a version}; shift 2 ;;
    --build) build=${2:?--build wants a folder}; shift 2 ;;
    --out) out=${2:?--out wants a folder}; shift 2 ;;
    -h | --help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -n "$version" ] && ! printf '%s' "$version" | grep -Eq '^[0-9]+(\.[0-9]+){1,3}$'; then
    echo "package.sh: --version wants digits and dots (4.0.6), not $version" >&2
    exit 2
fi
for f in "$sign_key" "$pin_key"; do
    [ -z "$f" ] || [ -r "$f" ] || { echo "package.sh: $f cannot be read" >&2; exit 2; }
done
# What the build and the packaging need, as the other scripts install it.
"$top/scripts/install-deps.sh"
for tool in cmake dpkg-deb dpkg-shlibdeps lintian openssl; do
    command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
mkdir -p "$out"
t0=$SECONDS

# The Release tree: the deliverables only, tests off. clang and mold where
# they are installed (the CI trees' compiler and linker: about half g++'s
# compile time), ccache when it is; the same sources compile either way.
cfg=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -DZV_UNITY_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr
     -DCMAKE_INSTALL_SYSCONFDIR=/etc -DCMAKE_INSTALL_LOCALSTATEDIR=/var)
if [ -z "${CXX:-}" ] && command -v clang++ >/dev/null && command -v clang >/dev/null; then
    export CC=clang CXX=clang++
fi
command -v mold >/dev/null && cfg+=(-DZV_LINKER=mold)
# Without one, clang's libraries read precompiled headers (ZV_PCH: the
# standard library's, and Qt's widget classes for the application's screen
# libraries), which a compiler cache would not keep objects of.
if command -v ccache >/dev/null; then
    cfg+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DZV_PCH=OFF)
else
    case ${CXX:-} in *clang++*) cfg+=(-DZV_PCH=ON) ;; *) cfg+=(-DZV_PCH=OFF) ;; esac
fi
# The version is passed every time: the tree keeps the last one it was given.
[ -n "$version" ] || version=$(sed -n 's/^set(ZV_VERSION "\([0-9.]*\)".*/\1/p' "$top/cmake/ZvInstallPaths.cmake")
cfg+=(-DZV_VERSION="$version")
cmake -S "$top" -B "$build" "${cfg[@]}" >/dev/null
targets=(vynvpn-enterprise vynvpn-cli vynvpn-repair-service zv_rendered_unit procwatch)
grep -q '^Qt6_DIR:PATH=/' "$build/CMakeCache.txt" && targets+=(Razeduzo_download DeskBridge)
if [ ${#targets[@]} -lt 7 ]; then
    echo "package.sh: Qt 6 was not found: the desktop application cannot be packaged" >&2
    exit 1
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
t_build=$((SECONDS - t0))

arch=$(dpkg --print-architecture)
name=vynvpn
deb="$out/${name}_${version}_${arch}.deb"
work=$(mktemp -d "$build/package.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
umask 022
DESTDIR="$stage" cmake --install "$build" --component deliverables --strip >/dev/null

# The configuration files the package ships in /etc.
if [ -n "$sign_key" ] && [ -z "$pin_key" ]; then
    pin=$work/upgrade-key.pem
    openssl pkey -in "$sign_key" -pubout -out "$pin" 2>/dev/null ||
        { echo "package.sh: $sign_key is not a private key" >&2; exit 2; }
elif [ -n "$pin_key" ]; then
    pin=$work/upgrade-key.pem
    openssl pkey -pubin -in "$pin_key" -out "$pin" 2>/dev/null ||
        { echo "package.sh: $pin_key is not a public key" >&2; exit 2; }
else
    pin=""
fi
# The local authorization document (0600) and the application's provider
# settings (0644), as cmake --install put them.
conffiles=(/etc/vynvpn-enterprise/localauth.json /etc/Razeduzo/provider.json)
if [ -n "$pin" ]; then
    install -D -m 644 "$pin" "$stage/etc/vynvpn-enterprise/upgrade-key.pem"
    conffiles+=(/etc/vynvpn-enterprise/upgrade-key.pem)
fi

# The package's documents, as Debian wants them for a native package.
doc=$stage/usr/share/doc/$name
install -d -m 755 "$doc"
install -m 644 "$top/packaging/debian/copyright" "$doc/copyright"
{
    printf '%s (%s) unstable; urgency=medium\n\n' "$name" "$version"
    printf '  * Built from %s.\n\n' "$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo 'a source tree')"
    printf ' -- %s  %s\n' "$(sed -n 's/^Maintainer: //p' "$top/packaging/debian/control.in")" \
        "$(date -R -d "@${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}")"
} | gzip -9n > "$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"

# Control files.
ctl=$stage/DEBIAN
install -d -m 755 "$ctl"
for s in postinst prerm postrm; do
    install -m 755 "$top/packaging/debian/$s" "$ctl/$s"
done
# libprocwatch.so in the library folder: the linker's cache learns of it
# (libc-bin's ldconfig trigger). The desktop entry, the icon and the MIME
# cache are refreshed by the file triggers of desktop-file-utils and of the
# icon cache, which watch the folders the package installs into.
printf 'activate-noawait ldconfig\n' > "$ctl/triggers"
chmod 644 "$ctl/triggers"
printf '%s\n' "${conffiles[@]}" > "$ctl/conffiles"
chmod 644 "$ctl/conffiles"
# dpkg-shlibdeps reads the binaries' needs against the installed libraries;
# it wants a source folder with debian/control, made here.
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" > "$work/src/debian/control"
mapfile -t elves < <(find "$stage" -type f \( -perm -u+x -o -name '*.so' \) -exec sh -c \
    'head -c 4 "$1" | grep -q "ELF" && echo "$1"' sh {} \;)
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O -l"$stage/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" \
    "${elves[@]}" 2>"$work/shlibdeps.err" | sed -n 's/^shlibs:Depends=//p') || {
    cat "$work/shlibdeps.err" >&2
    exit 1
}
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SHLIBS@/$shlibs/" -e "s/@SIZE@/$size/" \
    "$top/packaging/debian/control.in" > "$ctl/control"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
    > "$ctl/md5sums"
chmod 644 "$ctl/control" "$ctl/md5sums"

# Nothing writable by group or others, whatever the umask of the build was.
chmod -R go-w "$stage"
built=$work/$(basename "$deb")
dpkg-deb --root-owner-group -Zxz --build "$stage" "$built" >/dev/null

# lintian must find no error; its other tags are printed (README, "Install").
# Only a package it passed reaches the output folder.
lintian_rc=0
lintian_out=$(lintian --fail-on error "$built" 2>&1) || lintian_rc=$?
lintian_out=$(printf '%s\n' "$lintian_out" | grep -v '^running with root privileges' || true)
if [ "$lintian_rc" != 0 ]; then
    printf '%s\n' "$lintian_out" >&2
    echo "package.sh: lintian reports an error (status $lintian_rc)" >&2
    exit 1
fi
[ -z "$lintian_out" ] || printf 'lintian:\n%s\n' "$lintian_out" | sed 's/^/  /'
rm -f "$deb" "$deb.sig"
if [ -n "$sign_key" ]; then
    openssl dgst -sha256 -sign "$sign_key" -out "$built.sig" "$built"
    chmod 644 "$built.sig"
    mv "$built.sig" "$deb.sig"
fi
mv "$built" "$deb"
echo "package.sh: built in ${t_build} s, packaged in $((SECONDS - t0 - t_build)) s"
echo "$deb"
[ -z "$sign_key" ] || echo "$deb.sig"

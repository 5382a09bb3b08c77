#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, builds Release, packs it with CPack, checks
# the package (unpacked with dpkg -x, its orv-cli run on a generated tone; lintian, which fails the
# script on an error) and leaves it in this folder as orv_<version>_<arch>.deb, printing its path
# last. ./package.sh
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
BUILD=build/package
[ -f "$BUILD/build.ninja" ] || echo "Configuring the Release build in $BUILD (first run only)..." >&2
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF \
  -DORV_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
# Silent when nothing changed; else the steps and the build's progress.
scripts/build_with_progress.sh "$BUILD" "the programs"
rm -f "$BUILD"/orv_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
debs=("$BUILD"/orv_*.deb)
deb=${debs[0]}
# shellcheck source=/dev/null
(set -a && . "$BUILD/install_layout.sh" && tests/package/check_install.sh deb "$deb") >&2
# Warnings and notes are shown; an error stops here.
lintian --fail-on error "$deb" >&2
cp "$deb" .
echo "$PWD/$(basename "$deb")"

#!/usr/bin/env bash
# Installs every Debian and npm package that building and testing Morvane needs. Idempotent: it
# only runs apt-get when a package is missing, and npm only when a lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # toolchain
  g++ cmake ninja-build mold pkg-config git curl ca-certificates openssl xz-utils
  # tests and benchmarks (clang: the fuzz target, with libFuzzer and the sanitizers)
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang
  # core libraries
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libgit2-dev libarchive-dev zlib1g-dev libzstd-dev libbrotli-dev
  libsecret-1-dev libsodium-dev libicu-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libx264-dev
  # window
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # headless browser
  chromium chromium-headless-shell
  # a font file that the page-tool tests serve to the browser
  fonts-dejavu-core
  # services the tests start
  dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth
  # signing releases in the update tests
  minisign
  # the preview server benchmark (load generator and the static server it is compared with)
  wrk nginx-light
  # the soak run's CPU load beside the suite (scripts/soak.sh --load)
  stress-ng
  # the export tests and benchmarks read the files back (PDF sheets, video streams, zip headers)
  ffmpeg poppler-utils libxml2-utils unzip
  # the programs the export tests open the files in, as users do: librsvg and Inkscape for SVG,
  # LibreOffice Impress (headless) for PowerPoint; and the condensed faces a test page loads as
  # a web font under a name of its own
  librsvg2-bin inkscape libreoffice-impress fonts-dejavu-extra
  # the standalone page is opened in Firefox ESR as well as in the engine that made it
  firefox-esr
  # the interface build
  nodejs npm brotli
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # node and npm may come from outside Debian's packages: accept working commands.
    if [[ "$p" == nodejs ]] && command -v node >/dev/null; then continue; fi
    if [[ "$p" == npm ]] && command -v npm >/dev/null; then continue; fi
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages: the interface and every test folder with a package.json.
scripts/npm-install.sh ui export-libs tests/*/ tests/servers/fixtures/vite-app/

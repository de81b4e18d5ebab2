#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (run as root).
# Does nothing when everything is already there.
set -euo pipefail
packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  git
  qtbase5-dev
  qtscript5-dev
  libqt5svg5-dev
  libssl-dev
  libsnappy-dev
  libsodium-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  rapidjson-dev
  libsimdjson-dev
  clang
  libclang-rt-14-dev
  python3
  python3-aiosmtpd
  openssl
  curl
  ca-certificates
  locales
  iproute2
  whois
  python3-snappy
  nodejs
  kannel
  dovecot-imapd
  dovecot-pop3d
  socat
  nginx-light
  wrk
  iperf3
  netcat-openbsd
)
# Debian's npm; a nodejs build that carries its own npm conflicts with it.
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The npm test peers (tests/peers/package.json, pinned by its lock file).
peers="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/peers" && pwd)"
if [ ! -d "$peers/node_modules/smpp" ] || [ "$peers/package-lock.json" -nt "$peers/node_modules/.package-lock.json" ]; then
  (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
fi

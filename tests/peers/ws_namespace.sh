#!/usr/bin/env bash
# Runs a command (a web-service test program) in a private network and mount
# namespace where the public host names of the web services resolve to
# 127.0.0.1, so that the actions run unchanged against local stand-ins:
#
#   bash tests/peers/ws_namespace.sh [--add-host "ADDR NAME..."]... [--cert-cache DIR] [--] COMMAND [ARG...]
#
# Inside: loopback is up and the only network; /etc/hosts maps the service
# names (and the extra entries) to their addresses; /etc/resolv.conf names
# 127.0.0.1, where nothing answers, so a name without an entry fails at once
# and no DNS query leaves; /etc/ssl/certs is a folder holding the system
# bundle with the test CA appended, the CA itself and its hash link. Qt
# finds roots by hash link in that folder (a bundle file alone satisfies
# curl and python, not QSslSocket). The command sees:
#   QUORVANE_WS_NAMESPACE=1
#   QUORVANE_WS_CERTS      folder with ca.pem, server.pem/.key (all the names
#                          below) and noname.pem/.key (localhost only)
#   QUORVANE_WS_HOSTS      the service names, blank-separated
#   QUORVANE_WS_DOWNLOAD_HOST  the host the whois tool is downloaded from
# Prints nothing on standard output itself (ctest lists test cases through
# it); exits with the command's status, or 125 when no namespace can be made.
#
# The certificates are made anew for each run (about a second), or, with
# --cert-cache, kept in DIR and made again only when the names change or the
# server certificate has less than a day left; each run gets a copy.
#
# A user namespace is used when the kernel allows it (root inside, mapped to
# the caller); root without user namespaces gets net+mount alone.
# QUORVANE_WS_USERNS=0 skips the user namespace (root only).
set -euo pipefail

# The download host of the whois tool: a name of ours, the same as the
# library's constant.
WHOIS_DOWNLOAD_HOST=download.vexo.com
SERVICE_HOSTS="www.geocode.farm maps.googleapis.com api.rosette.com www.googleapis.com api.ip2location.com $WHOIS_DOWNLOAD_HOST"
# Extra entries for reverse look-ups; their addresses are added to lo.
EXTRA_HOSTS=("192.0.2.10 host-a.test")

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
die() { echo "ws_namespace.sh: $*" >&2; exit 125; }

if [ "${1:-}" = "--inside" ]; then
  # Second stage, inside the namespaces: $2 is the prepared folder.
  work=$2
  shift 2
  [ "${1:-}" = "--" ] && shift
  ip link set lo up || die "cannot bring lo up"
  while read -r addr; do
    [ -n "$addr" ] || continue
    case "$addr" in
      127.*) ;;
      *:*) ip -6 addr add "$addr/128" dev lo || die "cannot add $addr to lo" ;;
      *) ip addr add "$addr/32" dev lo || die "cannot add $addr to lo" ;;
    esac
  done < "$work/addresses"
  mount --bind "$work/hosts" /etc/hosts || die "cannot bind /etc/hosts"
  mount --bind "$work/resolv.conf" /etc/resolv.conf || die "cannot bind /etc/resolv.conf"
  mount --bind "$work/ssl-certs" /etc/ssl/certs || die "cannot bind /etc/ssl/certs"
  export QUORVANE_WS_NAMESPACE=1
  export QUORVANE_WS_CERTS="$work/certs"
  export QUORVANE_WS_HOSTS="$SERVICE_HOSTS"
  export QUORVANE_WS_DOWNLOAD_HOST="$WHOIS_DOWNLOAD_HOST"
  exec "$@"
fi

cert_cache=
while [ $# -gt 0 ]; do
  case "$1" in
    --add-host) EXTRA_HOSTS+=("${2:?--add-host needs \"ADDR NAME...\"}"); shift 2 ;;
    --cert-cache) cert_cache=${2:?--cert-cache needs a folder}; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || die "usage: ws_namespace.sh [--add-host \"ADDR NAME...\"]... [--] COMMAND [ARG...]"
command -v unshare >/dev/null || die "unshare (util-linux) is missing"
command -v ip >/dev/null || die "ip (iproute2) is missing"
command -v openssl >/dev/null || die "openssl is missing"
[ -d /etc/ssl/certs ] || die "no /etc/ssl/certs folder"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wsns.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

extra_names=()
: > "$work/addresses"
for entry in "${EXTRA_HOSTS[@]}"; do
  read -r addr names <<< "$entry"
  [ -n "$names" ] || die "bad host entry '$entry'"
  echo "$addr" >> "$work/addresses"
  # shellcheck disable=SC2206
  extra_names+=($names)
done

make_certs() {
  # shellcheck disable=SC2086
  bash "$here/make_test_ca.sh" "$1" $SERVICE_HOSTS "${extra_names[@]}" localhost 127.0.0.1 >&2 \
    && bash "$here/make_test_ca.sh" --leaf noname "$1" localhost 127.0.0.1 >&2
}
if [ -n "$cert_cache" ]; then
  mkdir -p "$cert_cache" || die "cannot make $cert_cache"
  names="$SERVICE_HOSTS ${extra_names[*]}"
  (
    flock 9
    if [ "$(cat "$cert_cache/names" 2>/dev/null)" != "$names" ] || [ ! -f "$cert_cache/noname.pem" ] \
       || ! openssl x509 -checkend 86400 -noout -in "$cert_cache/server.pem" >/dev/null 2>&1; then
      rm -rf "$cert_cache/new"
      make_certs "$cert_cache/new" || exit 1
      mv -f "$cert_cache/new/"* "$cert_cache/"
      rmdir "$cert_cache/new"
      echo "$names" > "$cert_cache/names"
    fi
    mkdir "$work/certs"
    cp "$cert_cache/"*.pem "$cert_cache/"*.key "$work/certs/"
  ) 9> "$cert_cache/.lock" || die "cannot make the test certificates"
else
  make_certs "$work/certs" || die "cannot make the test certificates"
fi
chmod 644 "$work/certs/"*.key

{
  echo "127.0.0.1 localhost"
  echo "::1 localhost ip6-localhost ip6-loopback"
  echo "127.0.0.1 $SERVICE_HOSTS"
  printf '%s\n' "${EXTRA_HOSTS[@]}"
} > "$work/hosts"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' > "$work/resolv.conf"

mkdir "$work/ssl-certs"
cat /etc/ssl/certs/ca-certificates.crt "$work/certs/ca.pem" > "$work/ssl-certs/ca-certificates.crt" 2>/dev/null \
  || cp "$work/certs/ca.pem" "$work/ssl-certs/ca-certificates.crt"
cp "$work/certs/ca.pem" "$work/ssl-certs/quorvane-test-ca.pem"
openssl rehash "$work/ssl-certs" 2>/dev/null || die "openssl rehash failed"
chmod -R a+rX "$work"

inner=(bash "$here/ws_namespace.sh" --inside "$work" -- "$@")
status=0
if [ "${QUORVANE_WS_USERNS:-1}" != 0 ] && unshare --user --map-root-user true 2>/dev/null; then
  unshare --user --map-root-user --net --mount -- "${inner[@]}" || status=$?
elif [ "$(id -u)" = 0 ]; then
  unshare --net --mount -- "${inner[@]}" || status=$?
else
  die "user namespaces are not available and this is not root"
fi
exit "$status"

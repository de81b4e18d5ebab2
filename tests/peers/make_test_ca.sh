#!/usr/bin/env bash
# Makes a throw-away test CA and a server certificate signed by it, for the
# TLS peers of the tests (HTTP, SMTP, IMAP, web services).
#
#   bash tests/peers/make_test_ca.sh DIR [NAME...]
#   bash tests/peers/make_test_ca.sh --leaf BASE DIR [NAME...]
#
# The first form writes into DIR (made when missing):
#   ca.pem ca.key          the test CA (trust ca.pem in the client)
#   server.pem server.key  the server certificate for the NAMEs
# The second keeps the CA already in DIR and writes one more certificate
# signed by it, BASE.pem and BASE.key (a second server identity, for
# example one that lacks the name a client asks for).
#
# NAMEs are host names or IP addresses, all put into subjectAltName; the
# common name is the first host name (else the first address). Without
# NAMEs: CN=localhost, subjectAltName IP:127.0.0.1 and DNS:localhost.
# Prints nothing on success; exits non-zero (with openssl's messages on
# standard error) on failure.
set -euo pipefail
base=server
if [ "${1:-}" = "--leaf" ]; then
  base=${2:?usage: make_test_ca.sh --leaf BASE DIR [NAME...]}
  shift 2
  leaf_only=1
else
  leaf_only=0
fi
dir=${1:?usage: make_test_ca.sh DIR [NAME...]}
shift
if [ $# -eq 0 ]; then
  set -- 127.0.0.1 localhost
fi
case "$base" in
  */* | "" | ca) echo "make_test_ca.sh: bad certificate name '$base'" >&2; exit 2 ;;
esac
mkdir -p "$dir"
cd "$dir"
days=30

san=
cn=
for name in "$@"; do
  if [[ "$name" =~ ^[0-9.]+$ || "$name" == *:* ]]; then
    entry="IP:$name"
  else
    entry="DNS:$name"
    [ -n "$cn" ] || cn=$name
  fi
  san="${san:+$san,}$entry"
done
[ -n "$cn" ] || cn=$1

if [ "$leaf_only" = 0 ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
    -keyout ca.key -out ca.pem -subj "/CN=Quorvane Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
elif [ ! -f ca.pem ] || [ ! -f ca.key ]; then
  echo "make_test_ca.sh: no test CA in $dir" >&2
  exit 2
fi

openssl req -newkey rsa:2048 -nodes -sha256 \
  -keyout "$base.key" -out "$base.csr" -subj "/CN=$cn" 2>/dev/null

cat > "$base.ext" <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT

openssl x509 -req -in "$base.csr" -CA ca.pem -CAkey ca.key \
  -set_serial "0x$(openssl rand -hex 8)" -days "$days" -sha256 \
  -extfile "$base.ext" -out "$base.pem" 2>/dev/null

rm -f "$base.csr" "$base.ext"
chmod 600 ca.key "$base.key"

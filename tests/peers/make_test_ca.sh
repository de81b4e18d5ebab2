#!/usr/bin/env bash
# Makes a throw-away test CA and a server certificate signed by it, for the
# TLS peers of the tests (HTTP, SMTP, IMAP, web services).
#
#   bash tests/peers/make_test_ca.sh DIR
#
# writes into DIR (made when missing):
#   ca.pem ca.key          the test CA (trust ca.pem in the client)
#   server.pem server.key  the server certificate (CN=localhost,
#                          subjectAltName IP:127.0.0.1, DNS:localhost)
# Prints nothing on success; exits non-zero (with openssl's messages on
# standard error) on failure.
set -euo pipefail
dir=${1:?usage: make_test_ca.sh DIR}
mkdir -p "$dir"
cd "$dir"
days=30

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -keyout ca.key -out ca.pem -subj "/CN=Quorvane Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

openssl req -newkey rsa:2048 -nodes -sha256 \
  -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null

cat > server.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
EXT

openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key \
  -set_serial "0x$(openssl rand -hex 8)" -days "$days" -sha256 \
  -extfile server.ext -out server.pem 2>/dev/null

rm -f server.csr server.ext
chmod 600 ca.key server.key

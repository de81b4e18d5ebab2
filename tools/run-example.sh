#!/usr/bin/env bash
# Builds the plug-in and the runner (installing what is missing), starts a
# local SMTP sink on loopback, sends one mail per row of
# examples/send_email/contacts.csv through "SendEmail", prints the output
# table with its EMAIL_STATUS column and where the sink saved the mails, and
# stops the sink.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BENCHMARKS=OFF
cmake --build build -j "$(nproc)"

example=examples/send_email
work=build/send_email
rm -rf "$work"
mkdir -p "$work/mails"

# The sink: tests/peers/smtp_peer.py (aiosmtpd, with Debian's own python3)
# on a free loopback port, with AUTH PLAIN for a one-time user, writing each
# mail it accepts into $work/mails. It prints its port first and ends when
# its standard input closes.
user=example
password=$(head -c 18 /dev/urandom | base64 | tr -d '+/=')
coproc SINK { exec /usr/bin/python3 tests/peers/smtp_peer.py plain --user "$user" --password "$password" \
                   --record "$work/mails" --lifetime 300; }
sink_pid=$SINK_PID
trap 'kill "$sink_pid" 2>/dev/null || true' EXIT
read -r port <&"${SINK[0]}"

# The graph with the sink's address, beside the file it attaches (a graph's
# folder is its data folder).
sed -e "s/\${SMTP_HOST}/127.0.0.1/" -e "s/\${SMTP_PORT}/$port/" "$example/graph.xml" > "$work/graph.xml"
cp "$example/price-list.txt" "$work/"

status=0
build/bin/quorvane run "$work/graph.xml" --in "mail=$example/contacts.csv" --out "mail=$work/result.csv" \
    --var "SMTP_USER=$user" --var "SMTP_PASSWORD=$password" || status=$?

exec {SINK[1]}>&-
wait "$sink_pid" 2>/dev/null || true
trap - EXIT

echo "--- $work/result.csv"
cat "$work/result.csv"
echo "--- mails received by the local sink (NNNN.eml, envelope in NNNN.json):"
ls "$work/mails"/*.eml 2>/dev/null || echo "(none)"
echo "in $(cd "$work/mails" && pwd)"
exit "$status"

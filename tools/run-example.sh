#!/usr/bin/env bash
# Builds the plug-in and the runner (installing what is missing), starts a
# local SMTP sink on loopback, sends one mail per row of
# examples/send_email/contacts.csv through "SendEmail", prints the output
# table with its EMAIL_STATUS column and where the sink saved the mails, and
# stops the sink. Then it reads those mails back: a local test dovecot
# (tests/peers/dovecot_peer.py) holds them in its user's INBOX, and
# examples/get_emails/graph.xml ("GetEmails" over IMAP) turns them into a row
# per mail and saves their attachments; it prints that table and the
# attachments' folder, and stops dovecot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BENCHMARKS=OFF
cmake --build build -j "$(nproc)"

# A password for a throw-away local account.
one_time_password() { head -c 18 /dev/urandom | base64 | tr -d '+/='; }

example=examples/send_email
work=build/send_email
rm -rf "$work"
mkdir -p "$work/mails"

# The sink: tests/peers/smtp_peer.py (aiosmtpd, with Debian's own python3)
# on a free loopback port, with AUTH PLAIN for a one-time user, writing each
# mail it accepts into $work/mails. It prints its port first and ends when
# its standard input closes.
user=example
password=$(one_time_password)
coproc SINK { exec /usr/bin/python3 tests/peers/smtp_peer.py plain --user "$user" --password "$password" \
                   --record "$work/mails" --lifetime 300; }
sink_pid=$SINK_PID
trap 'kill "$sink_pid" 2>/dev/null || true' EXIT
read -r port <&"${SINK[0]}"

# The graph with the sink's port, beside the file it attaches (a graph's
# folder is its data folder).
sed -e "s/port='2525'/port='$port'/" "$example/graph.xml" > "$work/graph.xml"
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
[ "$status" -eq 0 ] || exit "$status"

# Reading them back. The test dovecot runs with its own configuration and
# folders (a temporary folder it removes when it stops), on free loopback
# ports, for one user with a one-time password; the sink's mails are seeded
# into new/ of that user's INBOX before it starts. It prints one JSON line
# (ports, user, password) and stops when its standard input closes.
mails=("$work/mails"/*.eml)
[ -e "${mails[0]}" ] || { echo "no mail to read back" >&2; exit 1; }
read_example=examples/get_emails
read_work=build/get_emails
rm -rf "$read_work"
mkdir -p "$read_work"
mail_user=example
mail_password=$(one_time_password)
seeds=()
for m in "${mails[@]}"; do seeds+=(--seed "INBOX=$m"); done
coproc DOVECOT { exec /usr/bin/python3 tests/peers/dovecot_peer.py --user "$mail_user:$mail_password" \
                      "${seeds[@]}" --lifetime 300; }
dovecot_pid=$DOVECOT_PID
trap 'kill "$dovecot_pid" 2>/dev/null || true' EXIT
if ! read -r -t 60 description <&"${DOVECOT[0]}"; then
    echo "the test dovecot did not start (see above)" >&2
    exit 1
fi
# The line holds the password too: it goes through a pipe, never argv.
field() { printf '%s\n' "$description" | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
imap_host=$(field plain_host)
imap_port=$(field imap)

# "GetEmails" takes its server settings as written (it expands only its
# folders), so the copy of the graph gets the server's address and the
# log-in; the password goes in the protected form, which only this user on
# this machine can read back (build/bin/protect_secret reads it from
# standard input).
protected=$(printf '%s\n' "$mail_password" | build/bin/protect_secret)
sed -e "s| server='[^']*'| server='$imap_host'|" -e "s| port='[^']*'| port='$imap_port'|" \
    -e "s| login='[^']*'| login='$mail_user'|" -e "s| password='[^']*'| password='$protected'|" \
    "$read_example/graph.xml" > "$read_work/graph.xml"

# The folders absolute: the action takes a relative one from the graph's
# folder.
folders=$(cd "$read_work" && pwd)
status=0
build/bin/quorvane run "$read_work/graph.xml" --out "mails=$read_work/mails.csv" \
    --var "IMAGES=$folders/images" --var "ATTACHMENTS=$folders/attachments" || status=$?

exec {DOVECOT[1]}>&-
wait "$dovecot_pid" 2>/dev/null || true
trap - EXIT

echo "--- $read_work/mails.csv (a row per mail read back over IMAP)"
cat "$read_work/mails.csv" 2>/dev/null || echo "(none)"
echo "--- attachments saved in $folders/attachments:"
ls -l "$read_work/attachments" 2>/dev/null || echo "(none)"
exit "$status"

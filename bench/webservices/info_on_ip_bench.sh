#!/usr/bin/env bash
# Rows per second of "InfoOnIP" through `quorvane run`, each job beside its
# peer in the same run:
#   job 1 (maxTroughput 0) against nginx on 443 under the service's name,
#         beside curl fetching the same URLs (a new TLS connection each);
#   job 0 on hosts-file addresses, beside python3's socket.gethostbyaddr
#         (python's figure has no interpreter start-up: ours is shown with
#         the runner's start-up, a 1-row run, and without it);
#   job 2 with Debian's whois on the whois stand-in, beside a shell loop.
# Run inside tests/peers/ws_namespace.sh:
#   tests/peers/ws_namespace.sh --cert-cache build/ws-test-certs bash bench/webservices/info_on_ip_bench.sh build [ROWS]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
rows=${2:-2000}
runner=$build/bin/quorvane
here=$(cd "$(dirname "$0")/../.." && pwd)
[ "${QUORVANE_WS_NAMESPACE:-}" = 1 ] || { echo "run inside tests/peers/ws_namespace.sh" >&2; exit 2; }
certs=$QUORVANE_WS_CERTS
work=$(mktemp -d)
cleanup() {
  kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true
  exec 9>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/nginx.conf" <<CONF
user root root;
worker_processes 4;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/body;
  ssl_certificate $certs/server.pem;
  ssl_certificate_key $certs/server.key;
  ssl_session_cache off;
  ssl_session_tickets off;
  default_type text/plain;
  server {
    listen 127.0.0.1:443 ssl;
    server_name api.ip2location.com;
    location / { return 200 'US;United States;California;Mountain View;37.405992;-122.078515;94043;Test ISP;test.com'; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" -g 'daemon on;'
sleep 0.3

now() { date +%s.%N; }
rate() { echo "$1 $2" | awk -v r="$3" '{ printf "%.0f", r / ($2 - $1) }'; }
graph() { printf '<Graph>\n  %s\n</Graph>\n' "$1" > "$work/g.xml"; }
records() {  # CSV records of a file (whois cells hold line breaks), 0 without the file
  /usr/bin/python3 -c 'import csv, sys
try:
    print(sum(1 for _ in csv.reader(open(sys.argv[1], newline=""))))
except OSError:
    print(0)' "$1"
}
seconds() {  # of the graph on `input`; a run that did not write every row stops the bench
  local input=$1 t0 t1
  rm -f "$work/out.csv"
  t0=$(now)
  "$runner" run "$work/g.xml" --in g="$input" --out g="$work/out.csv" --log-level 1 >&2
  t1=$(now)
  local wrote
  wrote=$(records "$work/out.csv")
  if [ "$wrote" -ne "$(records "$input")" ]; then
    echo "the run on $(basename "$input") wrote $wrote of $(records "$input") records" >&2
    return 1
  fi
  echo "$t0 $t1" | awk '{ printf "%.6f", $2 - $1 }'
}
action() {  # rows/s of the graph on `input`
  local s
  s=$(seconds "$1") || exit 1
  echo "$s $2" | awk '{ printf "%.0f", $2 / $1 }'
}

# Job 1.
{ echo address; for ((i = 0; i < rows; i++)); do echo "192.0.$((i / 250)).$((i % 250 + 1))"; done; } > "$work/ip.csv"
for ((i = 0; i < rows; i++)); do
  echo "url = \"https://api.ip2location.com/?ip=192.0.$((i / 250)).$((i % 250 + 1))&key=k&package=WS10\""
  echo 'output = "/dev/null"'
done > "$work/curl.cfg"
graph "<InfoOnIP node='g' job='1' key='k' package='3' nMaxRetry='0'/>"
q1=$(action "$work/ip.csv" "$rows")
t0=$(now); curl -s -0 --no-sessionid --no-keepalive --cacert "$certs/ca.pem" -K "$work/curl.cfg"; t1=$(now)
c1=$(rate "$t0" "$t1" "$rows")

# Job 0: names from the hosts file, enough of them that the runner's
# start-up is a small part of the run; that part is also measured alone.
lookups=$((rows * 100))
{ echo address; for ((i = 0; i < lookups; i++)); do
    if ((i % 2)); then echo 192.0.2.10; else echo 127.0.0.1; fi; done; } > "$work/names.csv"
head -n 2 "$work/names.csv" > "$work/one.csv"
graph "<InfoOnIP node='g' job='0'/>"
start=$(seconds "$work/one.csv")
all=$(seconds "$work/names.csv")
q0=$(echo "$all $lookups" | awk '{ printf "%.0f", $2 / $1 }')
q0net=$(echo "$all $start $lookups" | awk '{ d = $1 - $2; printf "%.0f", (d > 0 ? $3 / d : 0) }')
p0=$(/usr/bin/python3 - "$lookups" <<'PY'
import socket, sys, time
n = int(sys.argv[1])
t = time.time()
for i in range(n):
    socket.gethostbyaddr("192.0.2.10" if i % 2 else "127.0.0.1")
print("%.0f" % (n / (time.time() - t)))
PY
)

# Job 2: Debian's whois on the stand-in.
coproc WHOIS { exec /usr/bin/python3 "$here/tests/peers/whois_standin.py" --port 43 --lifetime 600; }
read -r _port <&"${WHOIS[0]}"
export XDG_CONFIG_HOME=$work/config WHOIS_OPTIONS="-h 127.0.0.1 -p 43 --no-recursion"
mkdir -p "$XDG_CONFIG_HOME/Vexo"
printf '[General]\nwhoisTool=/usr/bin/whois\n' > "$XDG_CONFIG_HOME/Vexo/Quorvane.conf"
queries=$((rows / 4))
{ echo address; for ((i = 0; i < queries; i++)); do echo "d$i.test"; done; } > "$work/domains.csv"
graph "<InfoOnIP node='g' job='2' nMaxRetry='0'/>"
q2=$(action "$work/domains.csv" "$queries")
t0=$(now); for ((i = 0; i < queries; i++)); do /usr/bin/whois "d$i.test" > /dev/null; done; t1=$(now)
s2=$(rate "$t0" "$t1" "$queries")

line() { printf '%-32s %12d %12d %6.2f\n' "$1" "$2" "$3" "$(echo "$2 $3" | awk '{ print $1 / $2 }')"; }
printf '%-32s %12s %12s %6s\n' job "quorvane r/s" "peer r/s" ratio
line "1 geolocation/curl" "$q1" "$c1"
line "0 reverse/python" "$q0" "$p0"
line "0 reverse/python, no start-up" "$q0net" "$p0"
line "2 whois/shell loop" "$q2" "$s2"
echo "$rows $lookups $queries $start" |
  awk '{ printf "rows: job 1 %d, job 0 %d, job 2 %d; runner start-up (1-row run) %.0f ms\n", $1, $2, $3, $4 * 1000 }'

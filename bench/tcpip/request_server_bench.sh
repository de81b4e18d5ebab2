#!/bin/bash
# The request server's echo graph against nginx in the same run, on loopback:
# wrk -t4 -c64 -d10s --latency with keep-alive (server protocol 3) and with
# "Connection: close" (protocol 2), each with its share of nginx's figures
# beside the targets, then the memory of 1,000 idle keep-alive connections.
# Usage: bench/tcpip/request_server_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
quorvane="$build/bin/quorvane"
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_port() {
    for _ in $(seq 100); do
        (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on $1" >&2
    return 1
}

summary() {  # name, wrk output; leaves the figures in last_rps and last_p99_us
    local rps p50 p90 p99
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$2")
    p50=$(awk '$1=="50%" {print $2}' <<<"$2")
    p90=$(awk '$1=="90%" {print $2}' <<<"$2")
    p99=$(awk '$1=="99%" {print $2}' <<<"$2")
    printf '%-28s %10s req/s  p50 %-9s p90 %-9s p99 %s\n' "$1" "$rps" "$p50" "$p90" "$p99"
    last_rps=$rps
    # wrk writes 812.00us, 1.32ms or 2.01s
    last_p99_us=$(awk '{v=$1+0; if ($1 ~ /ms$/) v*=1000; else if ($1 ~ /us$/) v*=1; else if ($1 ~ /s$/) v*=1000000; print v}' <<<"$p99")
}

compare() {  # label, our req/s, our p99, nginx req/s, nginx p99, least share of nginx's req/s
    awk -v l="$1" -v r="$2" -v p="$3" -v nr="$4" -v np="$5" -v t="$6" 'BEGIN {
        printf "%-28s %.2f of nginx req/s (target at least %s), p99 %.1f times nginx (target at most 5)\n", l, r / nr, t, p / np }'
}

run_wrk() {  # url, extra wrk arguments...
    local url=$1
    shift
    wrk -t4 -c64 -d"${seconds}s" --latency "$@" "$url"
}

# nginx with a temporary configuration: 4 workers, no access log, return 200.
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$nginx_port;
        location / { return 200 "GET /bench"; }
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_port "$nginx_port"

start_server() {  # protocol
    local port
    port=$(free_port)
    cat >"$work/g$1.xml" <<XML
<Graph>
  <NaiveIPServer node='server' port='$port' protocol='$1' hasSupervisor='0'/>
  <WebReply node='reply' data='URL' mimeType='text/plain'/>
  <Link from='server' to='reply'/>
</Graph>
XML
    "$quorvane" run "$work/g$1.xml" --out "reply=$work/out$1.csv" --log-level 1 2>"$work/err$1.txt" &
    server_pid=$!
    pids+=($server_pid)
    wait_port "$port"
    server_port=$port
}

echo "== keep-alive"
start_server 3
out=$(run_wrk "http://127.0.0.1:$server_port/bench")
summary "NaiveIPServer keep-alive" "$out"
ka_rps=$last_rps ka_p99=$last_p99_us
out=$(run_wrk "http://127.0.0.1:$nginx_port/bench")
summary "nginx keep-alive" "$out"
compare "keep-alive" "$ka_rps" "$ka_p99" "$last_rps" "$last_p99_us" 0.20

# 1,000 idle keep-alive connections, each after one request.
/usr/bin/python3 - "$server_port" "$server_pid" <<'PY'
import socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) // 1024
before = rss()
conns = []
for i in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /idle HTTP/1.1\r\nHost: h\r\n\r\n")
    conns.append(s)
for s in conns:
    s.settimeout(10)
    s.recv(4096)
time.sleep(1)
print(f"memory with 1000 idle keep-alive connections: {rss()} MiB RSS (before: {before} MiB)")
for s in conns:
    s.close()
PY
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true

echo "== Connection: close"
start_server 2
out=$(run_wrk "http://127.0.0.1:$server_port/bench" -H 'Connection: close')
summary "NaiveIPServer close" "$out"
close_rps=$last_rps close_p99=$last_p99_us
out=$(run_wrk "http://127.0.0.1:$nginx_port/bench" -H 'Connection: close')
summary "nginx close" "$out"
compare "Connection: close" "$close_rps" "$close_p99" "$last_rps" "$last_p99_us" 0.33
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true

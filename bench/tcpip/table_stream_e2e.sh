#!/bin/bash
# End to end: a table streamed from one `quorvane run` to another over
# loopback, wide (5 integer, 5 double, 40 text columns) and narrow (integer,
# double, short text), plain and Snappy with nThread 4; beside it in the same
# run iperf3 with one stream (the bound of the link), and socat and nc piping
# the same CSV bytes. Both graphs read or write CSV, so their figures include
# the runner's CSV work.
#
#   bench/tcpip/table_stream_e2e.sh BUILD_DIR [ROWS]
set -euo pipefail
build=${1:?usage: table_stream_e2e.sh BUILD_DIR [ROWS]}
rows=${2:-200000}
quorvane=$build/bin/quorvane
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$rows" <<'PY'
import sys
work, rows = sys.argv[1], int(sys.argv[2])
words = ["alpha", "Berlin", "order", "42", "customer", "Quai", "north", "2026-12-27"]
def text(r, c, longest):
    n = 4 + (r * 7 + c * 13) % (longest - 3)
    s = ""
    w = r + c
    while len(s) < n:
        s += words[w % 8] + " "
        w += 1
    return s[:n].strip() or "x"
with open(work + "/wide.csv", "w") as f:
    f.write(",".join(["i%d:int" % c for c in range(5)] + ["d%d:double" % c for c in range(5)] +
                     ["t%d" % c for c in range(40)]) + "\n")
    for r in range(rows):
        f.write(",".join([str(r * 31 + c) for c in range(5)] + ["%.3f" % (r * 0.5 + c) for c in range(5)] +
                         [text(r, c, 28) for c in range(40)]) + "\n")
with open(work + "/narrow.csv", "w") as f:
    f.write("i:int,d:double,t\n")
    for r in range(rows * 10):
        f.write("%d,%.2f,%s\n" % (r, r * 0.25, text(r, 1, 12)))
PY

port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }
rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", n / t }'; }
mb() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.1f", n / t / 1048576 }'; }

echo "table   mode          rows        seconds  rows/s      CSV MB/s"
for table in wide narrow; do
    csv=$work/$table.csv
    n=$(($(wc -l < "$csv") - 1))
    bytes=$(stat -c %s "$csv")
    for mode in plain snappy; do
        algo=1; [ $mode = snappy ] && algo=0
        p=$(port)
        cat > "$work/r.xml" <<XML
<Graph><TcpIPReceiveTable node='in' port='$p'/></Graph>
XML
        cat > "$work/s.xml" <<XML
<Graph><TcpIPSendTable node='out' oneDestination='1' server='127.0.0.1' port='$p' algoC='$algo' nThread='4'/></Graph>
XML
        "$quorvane" run "$work/r.xml" --out in="$work/out.csv" --log-level 1 &
        receiver=$!
        start=$(now)
        "$quorvane" run "$work/s.xml" --in out="$csv" --out out=/dev/null --log-level 1
        wait $receiver
        t=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
        printf "%-7s %-13s %-11s %-8.2f %-11s %s\n" $table "$mode nThread4" $n "$t" "$(rate $n $t)" "$(mb $bytes $t)"
    done
    # The CSV bytes through socat and through nc, as a pipe of the same table.
    for tool in socat nc; do
        p=$(port)
        if [ $tool = socat ]; then
            socat -u TCP-LISTEN:$p,bind=127.0.0.1,reuseaddr OPEN:/dev/null & l=$!
            sleep 0.3; start=$(now); socat -u FILE:"$csv" TCP:127.0.0.1:$p
        else
            nc -l 127.0.0.1 $p > /dev/null & l=$!
            sleep 0.3; start=$(now); nc -N 127.0.0.1 $p < "$csv" 2>/dev/null || nc -q 0 127.0.0.1 $p < "$csv"
        fi
        wait $l || true
        t=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
        printf "%-7s %-13s %-11s %-8.2f %-11s %s\n" $table $tool $n "$t" "$(rate $n $t)" "$(mb $bytes $t)"
    done
done

p=$(port)
iperf3 -s -1 -B 127.0.0.1 -p $p > /dev/null & s=$!
sleep 0.3
iperf3 -c 127.0.0.1 -p $p -P 1 -t 3 -f M | awk '/receiver/ { print "iperf3 one stream: " $7 " " $8 }'
wait $s || true

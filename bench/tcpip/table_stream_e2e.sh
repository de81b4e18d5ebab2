#!/bin/bash
# End to end: a table streamed from one `quorvane run` to another over
# loopback, wide (5 integer, 5 double, 40 text columns) and narrow (integer,
# double, short text), plain and Snappy with nThread 4; beside it in the same
# run iperf3 with one stream (the bound of the link), and socat and nc piping
# the same CSV bytes. The sender reads its CSV from a pipe (a block of rows
# repeated) and the receiver writes /dev/null, so the figures include the
# runner's CSV work but no disk. Each `quorvane run` has the send/recv byte
# counter preloaded (the frames' bytes) and its resident memory sampled from
# the moment the connection stands until it ends.
#
#   bench/tcpip/table_stream_e2e.sh BUILD_DIR [MEGABYTES]
#
# MEGABYTES of CSV for the wide table (default 1024, about twice as many
# bytes of plain frames), a quarter of it for the narrow one. Prints one line
# of name=value fields a case (memory in KiB):
#   case=e2e_wide_plain rows= seconds= frame_bytes= sender_start= sender_peak= sender_q1..q4= receiver_...
#   peer=socat table=wide rows= seconds= csv_bytes=   (also nc, and csv_only: the runner without a socket)
#   peer=iperf3 mb_s=
set -euo pipefail
build=${1:?usage: table_stream_e2e.sh BUILD_DIR [MEGABYTES]}
megabytes=${2:-1024}
quorvane=$build/bin/quorvane
counter=$(realpath "$build/lib/libtstream_byte_counter.so")
# A sanitizer build wants its runtime first among the preloaded libraries.
asan=$(ldd "$quorvane" | awk '/libasan/ { print $3 }')
preload=${asan:+$asan }$counter
sampler=$build/bin/tstream_memory_sampler
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One block of rows a table; the feed repeats it after the header.
/usr/bin/python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
words = ["alpha", "Berlin", "order", "42", "customer", "Quai", "north", "2026-12-27"]
def text(r, c, longest):
    n = 4 + (r * 7 + c * 13) % (longest - 3)
    s = ""
    w = r + c
    while len(s) < n:
        s += words[w % 8] + " "
        w += 1
    return s[:n].strip() or "x"
with open(work + "/wide.head", "w") as f:
    f.write(",".join(["i%d:int" % c for c in range(5)] + ["d%d:double" % c for c in range(5)] +
                     ["t%d" % c for c in range(40)]) + "\n")
with open(work + "/wide.rows", "w") as f:
    for r in range(8192):
        f.write(",".join([str(r * 31 + c) for c in range(5)] + ["%.3f" % (r * 0.5 + c) for c in range(5)] +
                         [text(r, c, 28) for c in range(40)]) + "\n")
with open(work + "/narrow.head", "w") as f:
    f.write("i:int,d:double,t\n")
with open(work + "/narrow.rows", "w") as f:
    for r in range(65536):
        f.write("%d,%.2f,%s\n" % (r, r * 0.25, text(r, 1, 12)))
PY

blocks() {  # blocks TABLE MEGABYTES: how many blocks make that many MB
    awk -v mb="$2" -v b="$(stat -c %s "$work/$1.rows")" 'BEGIN { n = int(mb * 1048576 / b + 0.999); print n < 1 ? 1 : n }'
}
feed() {  # feed TABLE BLOCKS: the CSV on stdout
    cat "$work/$1.head"
    for ((i = 0; i < $2; ++i)); do cat "$work/$1.rows"; done
}
port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
until_ss() {  # until_ss FILTER...: waits (at most 10 s) for ss to list such a socket
    for ((i = 0; i < 1000; ++i)); do
        [ -n "$(ss -Htn "$@" 2>/dev/null)" ] && return 0
        sleep 0.01
    done
    return 1
}

for table in wide narrow; do
    mb=$megabytes
    [ $table = narrow ] && mb=$(awk -v m="$megabytes" 'BEGIN { print m / 4 }')
    n_blocks=$(blocks $table "$mb")
    rows=$(( n_blocks * $(wc -l < "$work/$table.rows") ))
    for mode in plain snappy; do
        algo=1; [ $mode = snappy ] && algo=0
        p=$(port)
        cat > "$work/r.xml" <<XML
<Graph><TcpIPReceiveTable node='in' port='$p'/></Graph>
XML
        cat > "$work/s.xml" <<XML
<Graph><TcpIPSendTable node='out' oneDestination='1' server='127.0.0.1' port='$p' algoC='$algo' nThread='4'/></Graph>
XML
        rm -f "$work/r.bytes" "$work/s.bytes"
        TSTREAM_BYTES_FILE=$work/r.bytes LD_PRELOAD=$preload \
            "$quorvane" run "$work/r.xml" --out in=/dev/null --log-level 1 > /dev/null &
        receiver=$!
        until_ss -l "( sport = :$p )"
        start=$(now)
        feed $table "$n_blocks" | TSTREAM_BYTES_FILE=$work/s.bytes LD_PRELOAD=$preload \
            "$quorvane" run "$work/s.xml" --in out=/dev/stdin --out out=/dev/null --log-level 1 > /dev/null &
        sender=$!
        until_ss state established "( dport = :$p )" || true
        "$sampler" $sender $receiver > "$work/memory" &
        sampling=$!
        status=0
        wait $sender || status=$?
        wait $receiver || status=$?
        t=$(since "$start")
        wait $sampling
        received=0  # a receiver that died wrote no totals
        [ -s "$work/r.bytes" ] && read -r _ received < "$work/r.bytes"
        memory=$(awk 'NR == 1 { s = $0; gsub(/ /, " sender_", s); sub(/^pid=[0-9]+ sender_/, "sender_", s) }
                      NR == 2 { r = $0; gsub(/ /, " receiver_", r); sub(/^pid=[0-9]+ receiver_/, "receiver_", r) }
                      END { print s, r }' "$work/memory")
        echo "case=e2e_${table}_$mode rows=$rows seconds=$t frame_bytes=$received exit=$status $memory"
    done
    # The same CSV bytes through socat and through nc, and through one
    # `quorvane run` that reads and writes them without a socket (the
    # receiver's debug pass-through): the runner's own CSV bound.
    bytes=$(( $(stat -c %s "$work/$table.head") + n_blocks * $(stat -c %s "$work/$table.rows") ))
    cat > "$work/d.xml" <<XML
<Graph><TcpIPReceiveTable node='in' debug='1'/></Graph>
XML
    start=$(now)
    feed $table "$n_blocks" | "$quorvane" run "$work/d.xml" --in in=/dev/stdin --out in=/dev/null --log-level 1
    echo "peer=csv_only table=$table rows=$rows seconds=$(since "$start") csv_bytes=$bytes"
    for tool in socat nc; do
        p=$(port)
        if [ $tool = socat ]; then
            socat -u TCP-LISTEN:$p,bind=127.0.0.1,reuseaddr OPEN:/dev/null & l=$!
            until_ss -l "( sport = :$p )"
            start=$(now); feed $table "$n_blocks" | socat -u STDIN TCP:127.0.0.1:$p
        else
            nc -l 127.0.0.1 $p > /dev/null & l=$!
            until_ss -l "( sport = :$p )"
            start=$(now); feed $table "$n_blocks" | nc -N 127.0.0.1 $p
        fi
        wait $l || true
        echo "peer=$tool table=$table rows=$rows seconds=$(since "$start") csv_bytes=$bytes"
    done
done

p=$(port)
iperf3 -s -1 -B 127.0.0.1 -p $p > /dev/null & s=$!
until_ss -l "( sport = :$p )"
iperf3 -c 127.0.0.1 -p $p -P 1 -t 3 -f M | awk '/receiver/ { print "peer=iperf3 mb_s=" $7 }'
wait $s || true

#!/bin/bash
# The table stream's figures in one run, beside their peers: the two actions
# in one process (tstream_actions_bench, MEGABYTES of packed rows a case), the
# same tables end to end through two `quorvane run` (table_stream_e2e.sh,
# MEGABYTES*9/16 of wide CSV: a little over MEGABYTES of plain frames), socat
# and nc piping the CSV bytes, iperf3 with one stream; then a verdict line for
# each target. Build with -DQUORVANE_BENCHMARKS=ON first.
#
#   bench/tcpip/table_stream_bench.sh BUILD_DIR [MEGABYTES]   (default 2048)
set -euo pipefail
build=${1:?usage: table_stream_bench.sh BUILD_DIR [MEGABYTES]}
megabytes=${2:-2048}
here=$(dirname "$0")
records=$(mktemp)
trap 'rm -f "$records"' EXIT

echo "in process: $megabytes MB of packed rows a case ..." >&2
# The records are all on stdout; of stderr only the listeners' start lines are dropped.
"$build/bin/tstream_actions_bench" "$megabytes" --records 2> >(grep -v '^Starting TCP/IP Listener' >&2) >> "$records"
echo "end to end and peers: $((megabytes * 9 / 16)) MB of wide CSV, a quarter of it narrow ..." >&2
bash "$here/table_stream_e2e.sh" "$build" $((megabytes * 9 / 16)) >> "$records"

/usr/bin/python3 - "$records" <<'PY'
import sys
cases, peers, iperf = {}, {}, None
for line in open(sys.argv[1]):
    f = dict(kv.split("=", 1) for kv in line.split())
    if "case" in f:
        cases[f["case"]] = f
    elif f.get("peer") == "iperf3":
        iperf = float(f["mb_s"])
    elif "peer" in f:
        peers[(f["peer"], f["table"])] = f

MiB = 1048576
def rows_s(f): return int(f["rows"]) / float(f["seconds"])
def frame_mb_s(f): return float(f["frame_bytes"]) / float(f["seconds"]) / MiB
def bytes_row(f): return float(f["frame_bytes"]) / int(f["rows"])
def sides(name, f):
    # in process one side: the whole process; end to end the two processes
    prefixes = ["rss_"] if "rss_start" in f else ["sender_", "receiver_"]
    for p in prefixes:
        start = int(f[p + "start"])
        yield (p.rstrip("_") if p != "rss_" else "process", start, int(f[p + "peak"]),
               [int(f["%sq%d" % (p, q)]) for q in range(1, 5)])

print("%-20s %11s %8s %12s %11s %9s %9s  %s" % ("case", "rows", "seconds", "rows/s", "frame MB/s", "frame MB",
                                                 "bytes/row", "memory MiB: start, peak and quarters above it"))
for name, f in cases.items():
    mem = "; ".join("%s %d +%d (%s)" % (side, start // 1024, (peak - start) // 1024,
                                          " ".join("+%d" % ((v - start) // 1024) for v in q))
                    for side, start, peak, q in sides(name, f))
    flag = "" if f.get("exit", "0") == "0" and f.get("rows") == f.get("expected", f.get("rows")) else "  FAILED"
    print("%-20s %11d %8.2f %12.0f %11.1f %9.0f %9.1f  %s%s" % (name, int(f["rows"]), float(f["seconds"]), rows_s(f),
          frame_mb_s(f), float(f["frame_bytes"]) / MiB, bytes_row(f), mem, flag))
for (tool, table), f in peers.items():
    print("%-20s %11d %8.2f %12.0f %11.1f %9.0f %9.1f  (CSV bytes)" % ("peer %s %s" % (tool, table), int(f["rows"]),
          float(f["seconds"]), rows_s(f), float(f["csv_bytes"]) / float(f["seconds"]) / MiB,
          float(f["csv_bytes"]) / MiB, float(f["csv_bytes"]) / int(f["rows"])))
if iperf is not None:
    print("%-20s %11s %8s %12s %11.1f" % ("peer iperf3 1 stream", "", "", "", iperf))

print()
def verdict(ok, text): print("%s  %s" % ("PASS" if ok else "FAIL", text))
for where, prefix in (("in process", ""), ("end to end", "e2e_")):
    wp, ws = cases.get(prefix + "wide_plain"), cases.get(prefix + "wide_snappy")
    np_, ns = cases.get(prefix + "narrow_plain"), cases.get(prefix + "narrow_snappy")
    if wp and iperf:
        verdict(frame_mb_s(wp) >= iperf / 2, "%s: plain wide %.0f frame MB/s >= half of iperf3's %.0f MB/s (%.0f)"
                % (where, frame_mb_s(wp), iperf, iperf / 2))
    socat = peers.get(("socat", "narrow"))
    if np_ and socat:
        verdict(rows_s(np_) >= rows_s(socat) / 3, "%s: plain narrow %.0f rows/s >= a third of socat's %.0f rows/s (%.0f)"
                % (where, rows_s(np_), rows_s(socat), rows_s(socat) / 3))
    for table, plain in (("wide", wp), ("narrow", np_)):
        csv = peers.get(("csv_only", table))
        if prefix and plain and csv:
            print("info  %s: plain %s %.0f rows/s is %.0f%% of the runner's own CSV in and out without a socket "
                  "(%.0f rows/s), the bound of a run through CSV" % (where, table, rows_s(plain),
                                                                      100 * rows_s(plain) / rows_s(csv), rows_s(csv)))
    for table, plain, snappy in (("wide", wp, ws), ("narrow", np_, ns)):
        if plain and snappy:
            verdict(rows_s(snappy) >= 0.6 * rows_s(plain) and bytes_row(snappy) <= 0.5 * bytes_row(plain),
                    "%s: Snappy %s %.0f rows/s >= 60%% of plain's %.0f (%.0f%%), %.1f bytes a row <= half of plain's %.1f (%.0f%%)"
                    % (where, table, rows_s(snappy), rows_s(plain), 100 * rows_s(snappy) / rows_s(plain),
                       bytes_row(snappy), bytes_row(plain), 100 * bytes_row(snappy) / bytes_row(plain)))
# What passed through a case: its packed rows (the plain case's frames a row
# times its rows: the same in both modes) and its frames.
def row_gb(name, f):
    plain = cases.get(name.replace("snappy", "plain"))
    return (bytes_row(plain) if plain else bytes_row(f)) * int(f["rows"]) / 1e9
for name, f in cases.items():
    for side, start, peak, q in sides(name, f):
        grew, after_q1 = (peak - start) / 1024, (peak - q[0]) / 1024
        gb = row_gb(name, f)
        verdict(grew <= 64 and after_q1 <= 16,
                "%s %s: memory +%.0f MiB at its peak <= 64 MiB above its start, +%.0f MiB after the first quarter "
                "(flat: <= 16) while %.2f GB of rows passed in %.2f GB of frames%s"
                % (name, side, grew, after_q1, gb, float(f["frame_bytes"]) / 1e9, "" if gb >= 2 else " (short of 2 GB)"))
PY

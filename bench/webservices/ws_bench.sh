#!/usr/bin/env bash
# Rows per second of the web-service actions through `quorvane run`, with
# maxTroughput 0, against nginx serving recorded replies on 443 under the
# services' names, side by side with curl fetching the same requests (a
# new TLS connection each, no session reuse), one instance against one curl
# and four against four. Run inside tests/peers/ws_namespace.sh:
#   tests/peers/ws_namespace.sh --cert-cache build/ws-test-certs bash bench/webservices/ws_bench.sh build [ROWS]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
rows=${2:-2000}
runner=$build/bin/quorvane
[ "${QUORVANE_WS_NAMESPACE:-}" = 1 ] || { echo "run inside tests/peers/ws_namespace.sh" >&2; exit 2; }
certs=$QUORVANE_WS_CERTS
work=$(mktemp -d)
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT

# Recorded replies, as the services send them.
farm='{"geocoding_results":{"STATUS":{"access":"KEY_VALID, ACCESS_GRANTED","status":"SUCCESS"},"ACCOUNT":{"usage_limit":250,"used_today":12},"RESULTS":[{"formatted_address":"Grand Place 1, 1000 Brussels, Belgium","accuracy":"EXACT_MATCH","COORDINATES":{"latitude":"50.8466","longitude":"4.3528"}}]}}'
translate='{"data":{"translations":[{"translatedText":"Hello everybody","detectedSourceLanguage":"fr"}]}}'
entities='{"entities":[{"type":"ORGANIZATION","mention":"Apple","normalized":"Apple","count":1,"entityId":"Q312"},{"type":"LOCATION","mention":"Brussels","normalized":"Brussels","count":1,"entityId":"Q239"}]}'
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
  default_type application/json;
  server {
    listen 127.0.0.1:443 ssl;
    server_name www.geocode.farm;
    location / { return 200 '$farm'; }
  }
  server {
    listen 127.0.0.1:443 ssl;
    server_name www.googleapis.com;
    location / { return 200 '$translate'; }
  }
  server {
    listen 127.0.0.1:443 ssl;
    server_name api.rosette.com;
    location / { add_header X-RosetteAPI-ProcessedLanguage eng always; return 200 '$entities'; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" -g 'daemon on;'
sleep 0.3

{ echo "n,text"; for ((i = 0; i < rows; i++)); do echo "$i,Apple opened a shop in Brussels number $i"; done; } > "$work/in.csv"
{ echo "ID,address"; for ((i = 0; i < rows; i++)); do echo "$i,Grand Place $i Brussels"; done; } > "$work/in_geo.csv"

graph() { printf '<Graph>\n  %s\n</Graph>\n' "$1" > "$work/g.xml"; }
now() { date +%s.%N; }

# curl config: `count` requests of one kind from `from`, a new connection each.
curl_config() {
  local kind=$1 from=$2 count=$3 file=$4
  for ((i = from; i < from + count; i++)); do
    case $kind in
      geocode) echo "url = \"https://www.geocode.farm/v3/json/forward/?addr=Grand%20Place%20$i%20Brussels\"" ;;
      translate) echo "url = \"https://www.googleapis.com/language/translate/v2?key=k&format=text&target=en&q=Apple%20opened%20a%20shop%20in%20Brussels%20number%20$i\"" ;;
      rosette) printf 'url = "https://api.rosette.com/rest/v1/entities"\ndata = "{\\"content\\":\\"Apple opened a shop in Brussels number %d\\"}"\nheader = "Content-Type: application/json"\n' "$i" ;;
    esac
    echo 'output = "/dev/null"'
  done > "$file"
}

run_curls() {
  local kind=$1 n=$2 per=$(( rows / $2 )) pids=() k
  for ((k = 0; k < n; k++)); do
    curl_config "$kind" $((k * per)) "$per" "$work/curl$k.cfg"
  done
  local t0; t0=$(now)
  for ((k = 0; k < n; k++)); do
    curl -s -0 --no-sessionid --no-keepalive --cacert "$certs/ca.pem" -K "$work/curl$k.cfg" &
    pids+=($!)
  done
  wait "${pids[@]}"
  echo "$t0 $(now)" | awk -v r=$(( per * n )) '{ printf "%.0f", r / ($2 - $1) }'
}

run_action() {
  local kind=$1 n=$2 input=$work/in.csv
  case $kind in
    geocode) graph "<Geocode node='g' address='address' nMaxRetry='0'/>"; input=$work/in_geo.csv ;;
    translate) graph "<GTranslate node='g' key='k' nMaxRetry='0'/>" ;;
    rosette) graph "<Rosette node='g' id='n' key='k' job='2' nMaxRetry='0'/>" ;;
  esac
  local t0; t0=$(now)
  "$runner" run "$work/g.xml" --in g="$input" --out g="$work/out.csv" --parallel g="$n" --log-level 1
  local t1; t1=$(now)
  local errors; errors=$(grep -c "ERROR" "$work/out.csv" || true)
  [ "$errors" = 0 ] || echo "  ($errors rows with an error)" >&2
  echo "$t0 $t1" | awk -v r="$rows" '{ printf "%.0f", r / ($2 - $1) }'
}

peak_kb() {
  local kind=$1 count=$2
  head -n $((count + 1)) "$work/in.csv" > "$work/in_part.csv"
  graph "<Rosette node='g' id='n' key='k' job='2' nMaxRetry='0'/>"
  [ "$kind" = translate ] && graph "<GTranslate node='g' key='k' nMaxRetry='0'/>"
  /usr/bin/time -f %M "$runner" run "$work/g.xml" --in g="$work/in_part.csv" --out g="$work/out.csv" --log-level 1 2>&1 >/dev/null | tail -1
}

printf '%-10s %9s %12s %12s %6s\n' action instances "quorvane r/s" "curl r/s" ratio
for kind in geocode translate rosette; do
  for n in 1 4; do
    q=$(run_action "$kind" "$n")
    c=$(run_curls "$kind" "$n")
    printf '%-10s %9d %12d %12d %6.2f\n' "$kind" "$n" "$q" "$c" "$(echo "$q $c" | awk '{ print $1 / $2 }')"
  done
done
for kind in translate rosette; do
  small=$(peak_kb "$kind" 200)
  large=$(peak_kb "$kind" "$rows")
  echo "$kind peak RSS: 200 rows ${small} KB, $rows rows ${large} KB, growth $(( (large - small) / 1024 )) MB"
done

#!/usr/bin/env bash
# Preview server throughput: a 100 KB page with the bridge script injected, 50 concurrent
# connections (wrk), side by side in the same run with Debian's nginx serving the same file without
# injection. Also the program's memory over more than 100,000 requests.
#
#   bench/servers_preview.sh [build folder]       (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
binary="$build/morvane"
duration=${DURATION:-10s}
threads=${THREADS:-2}
connections=50

for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)"; exit 1; }
done
[[ -x "$binary" ]] || { echo "build the program first: $binary"; exit 1; }

work=$(mktemp -d /tmp/morvane-bench-preview-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The page: 100 KB of markup with a head, so the tag goes before </head>.
mkdir -p "$work/site"
python3 - "$work/site/index.html" <<'EOF'
import sys
row = "<p class=\"row\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.</p>\n"
head = "<!doctype html><html><head><title>bench</title></head><body>\n"
tail = "</body></html>\n"
body = row * ((100 * 1024 - len(head) - len(tail)) // len(row))
open(sys.argv[1], "w").write(head + body + tail)
EOF
size=$(stat -c %s "$work/site/index.html")

# The program, headless, with its own home.
token="bench-token-0123456789abcdef"
port=$(free_port)
HOME="$work/home" XDG_DATA_HOME="$work/home/data" MORVANE_PORT=$port MORVANE_WEB_TOKEN=$token \
  DISPLAY= WAYLAND_DISPLAY= "$binary" 2>"$work/morvane.err" &
pids+=($!)
morvane_pid=$!
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.05
done
call() { curl -s -X POST -H "x-morvane-token: $token" --data "$2" "http://127.0.0.1:$port/__morvane/call/$1"; }
id=$(call open_folder "{\"path\":\"$work/site\"}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
base=$(call preview_base "{\"id\":\"$id\"}" | python3 -c 'import json,sys; print(json.load(sys.stdin))')
preview="${base}index.html"
# (read whole first: grep -q would stop early, and the broken pipe fails curl under pipefail)
page=$(curl -s "$preview")
[[ "$page" == *'<script src="/__morvane/bridge.js"></script>'* ]] || { echo "the page is not injected"; exit 1; }

# nginx on the same folder, plain static serving.
nport=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
# Started as root, the workers would become "nobody" and could not read the private temporary
# folder; elsewhere nginx ignores this line.
user $(id -un) $(id -gn);
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html html; }
  server {
    listen 127.0.0.1:$nport;
    root $work/site;
    add_header Cache-Control no-store;
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>>"$work/nginx/error.log" &
pids+=($!)
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.0.1:$nport/index.html" && break
  sleep 0.05
done
static="http://127.0.0.1:$nport/index.html"
[[ "$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "$static")" == "200 $size" ]] ||
  { echo "nginx does not serve the page:"; cat "$work/nginx/error.log"; exit 1; }

rss() { awk '/^VmRSS/ {print $2}' "/proc/$morvane_pid/status"; }

# wrk's figures: requests per second, p99 latency in ms, requests done.
run_wrk() {
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$1")
  echo "$out" >>"$work/wrk.log"
  python3 - "$out" <<'EOF'
import re, sys
t = sys.argv[1]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", t)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
n = int(re.search(r"(\d+) requests in", t).group(1))
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
print(f"{rps:.0f} {p99:.2f} {n} {errors.group(1) if errors else 0}")
EOF
}

echo "page: $size bytes; $connections connections, $threads wrk threads, $duration per run; $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
run_wrk "$preview" >/dev/null  # warm-up
rss_start=$(rss)
total=0
m_all=() n_all=() mp_all=() np_all=()
for round in 1 2 3; do
  read -r m_rps m_p99 m_n m_err < <(run_wrk "$preview")
  read -r n_rps n_p99 n_n n_err < <(run_wrk "$static")
  total=$((total + m_n))
  m_all+=("$m_rps") n_all+=("$n_rps") mp_all+=("$m_p99") np_all+=("$n_p99")
  ratio=$(python3 -c "print(f'{$m_rps / $n_rps:.2f}')")
  printf "round %d  preview (injected): %8d req/s  p99 %7.2f ms  (%d requests, %d not 2xx)\n" "$round" "$m_rps" "$m_p99" "$m_n" "$m_err"
  printf "         nginx (static):     %8d req/s  p99 %7.2f ms  (%d requests, %d not 2xx)\n" "$n_rps" "$n_p99" "$n_n" "$n_err"
  printf "         ratio preview/nginx: %s\n" "$ratio"
done
python3 - "${m_all[*]}" "${n_all[*]}" "${mp_all[*]}" "${np_all[*]}" <<'EOF'
import statistics, sys
m, n, mp, np_ = ([float(x) for x in a.split()] for a in sys.argv[1:5])
mm, nm, mpm, npm = (statistics.median(x) for x in (m, n, mp, np_))
print(f"median of 3  preview: {mm:.0f} req/s, p99 {mpm:.2f} ms;  nginx: {nm:.0f} req/s, p99 {npm:.2f} ms")
print(f"             throughput ratio preview/nginx {mm / nm:.2f} (goal at least 0.5);"
      f" p99 ratio {mpm / npm:.1f} (goal at most 3)")
EOF
while ((total < 100000)); do
  read -r m_rps m_p99 m_n m_err < <(run_wrk "$preview")
  total=$((total + m_n))
done
rss_end=$(rss)
echo "memory of the program: ${rss_start} kB after warm-up, ${rss_end} kB after $total more requests"

# A real web server for the end-to-end tests: nginx in the foreground on
# 127.0.0.1 at a free port, with its own prefix, configuration, logs and
# temporary folders under $TOP/nginx. Files under $WWW are served; those
# under $WWW/slow/ at SLOW_RATE (default 6m, bytes per second), those
# under $WWW/held/ with their first MiB at once and the rest at 1 KiB a
# second: a download there is still running, on a busy machine too, once
# its first MiB is written. SERVER_CONNECTIONS (default 64) caps the
# connections that nginx holds at once. SERVER_LOCATIONS, when set, is
# more of nginx's configuration for the server, taken as it stands: a
# test's own locations.

WWW="$TOP/nginx/www"

# The benches and the checks across machines source this without
# tests/lib.sh: there a process started is noted in STARTED, and one is
# running while a signal can reach it.
if ! declare -F started >/dev/null; then
  started() { STARTED+=("$@"); }
fi
if ! declare -F running >/dev/null; then
  running() { kill -0 "$1" 2>/dev/null; }
fi
mkdir -p "$WWW/slow" "$WWW/held" "$TOP/nginx/tmp" "$TOP/nginx/logs"

# port_open PORT: whether something accepts connections there.
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# start_server: starts nginx and sets $PORT and $SERVER_PID, which the
# tests that source this read.
# shellcheck disable=SC2034
start_server() {
  local dir="$TOP/nginx" attempt=0 port
  chmod -R a+rX "$dir"  # the workers run as nobody when started by root
  while ((attempt++ < 10)); do
    port=$((20000 + RANDOM % 30000))
    port_open "$port" && continue
    cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
error_log $dir/logs/error.log warn;
pid $dir/nginx.pid;
events { worker_connections ${SERVER_CONNECTIONS:-64}; }
http {
  access_log $dir/logs/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $WWW;
    location /slow/ { limit_rate ${SLOW_RATE:-6m}; }
    location /held/ { limit_rate_after 1m; limit_rate 1k; }
    ${SERVER_LOCATIONS:-}
  }
}
CONF
    nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' 2>>"$dir/logs/stderr" &
    SERVER_PID=$!
    started "$SERVER_PID"
    # Until it listens (30 s at most, however busy the machine), or has
    # ended: another process took the port meanwhile.
    local deadline=$((SECONDS + 31))
    while running "$SERVER_PID" && ((SECONDS < deadline)); do
      if port_open "$port"; then
        PORT=$port
        return 0
      fi
      sleep 0.05
    done
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  done
  echo "nginx did not start listening on 127.0.0.1 within 30 s:" >&2
  cat "$dir/logs/stderr" "$dir/logs/error.log" >&2 || true
  exit 1
}

# closed_port: a port on 127.0.0.1 where nothing listens.
closed_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    port_open "$port" || break
  done
  echo "$port"
}

# served_with STATUS PATH: whether the access log shows PATH answered
# with STATUS.
served_with() { grep -q "\"GET $2 HTTP/1.1\" $1 " "$TOP/nginx/logs/access.log"; }

# bodies_sent PATH: the size of each response that carried PATH's body, one
# a line. GNU Wget asks for a file that is there but empty without a
# range (200), Wget2 from byte 0 (206): either is one body.
bodies_sent() {
  awk -v path="$1" '$7 == path && ($9 == 200 || $9 == 206) { print $10 }' "$TOP/nginx/logs/access.log"
}

# trail_of FILE: listget's own lines in FILE, its standard output. Wget2,
# unlike GNU Wget, writes its progress to standard output, between them.
trail_of() {
  grep -E '^(Download tool start:|.* start \.\.\.|.* finished|)$' "$1" || true
}

# wget_said TEXT...: whether wget's output (on either stream) holds one
# of TEXT: GNU Wget and Wget2 word their messages differently.
wget_said() {
  local text
  for text; do grep -qF -- "$text" "$W/out" "$W/err" && return 0; done
  return 1
}

# wget_is_wget2: whether the wget on PATH is GNU Wget2.
wget_is_wget2() { wget --version 2>/dev/null | head -n 1 | grep -q 'Wget2'; }

# file_size PATH: its size in bytes, 0 when it does not exist.
file_size() { stat -c %s -- "$1" 2>/dev/null || echo 0; }

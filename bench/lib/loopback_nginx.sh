# Sourced by the benchmark scripts: starts an nginx on 127.0.0.1 with its own configuration,
# pid file and temporary folders, serving a folder, on a free port found by trying.
#
#   start_loopback_nginx <state folder> <served folder> <path that must answer>
# sets nginx_pid and nginx_port (empty when nginx could not start; its error log is then in
# <state folder>/error.log). stop_loopback_nginx stops it again. With NGINX_ACCESS_LOG set to a
# file, every request is logged there as "<bytes sent, headers included> <status> <path>";
# NGINX_SERVER_EXTRA is added to the server block (for example "etag off;").

nginx_pid=""
nginx_port=""

_write_nginx_conf() {
  local state=$1 root=$2 port=$3 user_line="" access_log="access_log off;"
  [ "$(id -u)" -eq 0 ] && user_line="user root root;"
  mkdir -p "$state/nginx-tmp"
  if [ -n "${NGINX_ACCESS_LOG-}" ]; then
    access_log="log_format sent '\$bytes_sent \$status \$request_uri'; access_log $NGINX_ACCESS_LOG sent;"
  fi
  cat > "$state/nginx.conf" <<CONF
$user_line
worker_processes 2;
daemon off;
pid $state/nginx.pid;
error_log $state/error.log;
events { worker_connections 1024; }
http {
  $access_log
  client_body_temp_path $state/nginx-tmp/body;
  proxy_temp_path $state/nginx-tmp/proxy;
  fastcgi_temp_path $state/nginx-tmp/fastcgi;
  uwsgi_temp_path $state/nginx-tmp/uwsgi;
  scgi_temp_path $state/nginx-tmp/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$port;
    root $root;
    ${NGINX_SERVER_EXTRA-}
  }
}
CONF
}

start_loopback_nginx() {
  local state=$1 root=$2 probe=$3 nginx_bin port
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  [ -x "$nginx_bin" ] || { echo "nginx is not installed (scripts/install-deps.sh)" >&2; return 1; }
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    _write_nginx_conf "$state" "$root" "$port"
    "$nginx_bin" -p "$state" -c "$state/nginx.conf" -e "$state/error.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
      if curl -s -o /dev/null "http://127.0.0.1:$port/$probe"; then
        nginx_port=$port
        return 0
      fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.05
    done
    stop_loopback_nginx
  done
  return 1
}

stop_loopback_nginx() {
  if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill "$nginx_pid"
    wait "$nginx_pid" 2>/dev/null || true
  fi
  nginx_pid=""
}

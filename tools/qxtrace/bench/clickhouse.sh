# Sourced by the reader's scripts: a ClickHouse server of the script's own
# (Debian's clickhouse-server) in a folder, on free loopback ports, never the
# system's service. ch_start FOLDER sets CH_URL; ch_stop stops it.
CH_PID=""
CH_URL=""
ch_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
ch_start() {
  local dir=$1 http tcp inter
  http=$(ch_free_port); tcp=$(ch_free_port); inter=$(ch_free_port)
  mkdir -p "$dir"
  cat > "$dir/users.xml" <<USERS
<?xml version="1.0"?>
<yandex>
  <profiles><default><max_memory_usage>4000000000</max_memory_usage></default></profiles>
  <users><default><password></password><networks><ip>127.0.0.1</ip></networks><profile>default</profile><quota>default</quota></default></users>
  <quotas><default><interval><duration>3600</duration><queries>0</queries><errors>0</errors><result_rows>0</result_rows><read_rows>0</read_rows><execution_time>0</execution_time></interval></default></quotas>
</yandex>
USERS
  cat > "$dir/config.xml" <<CONFIG
<?xml version="1.0"?>
<yandex>
  <logger><level>warning</level><log>$dir/server.log</log><errorlog>$dir/server.err.log</errorlog><console>0</console></logger>
  <http_port>$http</http_port><tcp_port>$tcp</tcp_port><interserver_http_port>$inter</interserver_http_port>
  <listen_host>127.0.0.1</listen_host>
  <path>$dir/data/</path><tmp_path>$dir/tmp/</tmp_path><user_files_path>$dir/user_files/</user_files_path>
  <format_schema_path>$dir/format_schemas/</format_schema_path>
  <users_config>$dir/users.xml</users_config>
  <mark_cache_size>67108864</mark_cache_size><uncompressed_cache_size>67108864</uncompressed_cache_size>
  <default_profile>default</default_profile><default_database>default</default_database>
</yandex>
CONFIG
  local bin=/usr/bin/clickhouse-server
  [ -x "$bin" ] || bin=/usr/sbin/clickhouse-server
  "$bin" --config-file="$dir/config.xml" </dev/null >/dev/null 2>&1 &
  CH_PID=$!
  CH_URL="http://127.0.0.1:$http"
  for _ in $(seq 200); do
    curl -sf "$CH_URL/ping" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "clickhouse-server did not start: $(cat "$dir/server.err.log" 2>/dev/null)" >&2
  ch_stop
  return 1
}
ch_stop() {
  if [ -n "$CH_PID" ]; then
    kill "$CH_PID" 2>/dev/null || true
    wait "$CH_PID" 2>/dev/null || true
    CH_PID=""
  fi
}

#!/usr/bin/env bash
# How fast qxtrace reads a log: makes a log from real module output (qxrun
# over SQLite through the trace, under Wine), repeats it to SIZE_MB (1024 by
# default), and prints the MB/s of `qxtrace summary` with one thread and with
# one per core; then `qxtrace ship` of the same log into a ClickHouse server
# of the script's own beside `qxtrace summary`, with the peak memory of each.
# Prints figures and asserts nothing; not part of the tests.
# usage: tools/qxtrace/bench/throughput.sh [SIZE_MB] [JOBS]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../.."
size_mb="${1:-1024}"
jobs="${2:-$(nproc)}"
bash scripts/setup.sh >/dev/null
source scripts/wine-env.sh
qx_build >/dev/null
qx_build_qxtrace >/dev/null
source tools/qxtrace/bench/clickhouse.sh
qx_wine_start
trap 'ch_stop; qx_wine_stop' EXIT

dir="$QX_BUILD/bench-qxtrace"
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
qxrun() { "$QX_BUILD/wine-run.sh" "$QX_BUILD/bin/qxrun.exe" "$@"; }
qxtrace="$QX_BUILD/qxtrace-native/qxtrace"
db="ConnectString='Driver=SQLite3;Database=bench.db'"

{
  echo "create table items (id integer, name varchar(40), price decimal(10,2), added datetime);"
  for i in $(seq 1 50); do echo "insert into items values ($i, 'item number $i', $i.25, '2024-01-0$((i % 9 + 1)) 10:00:00');"; done
} > setup.sql
qxrun --dbms ODBC --dbparm "$db" setup.sql >/dev/null

# One session of the kinds of work a log holds: single-row statements in a
# loop, a wide fetch, updates, a join, one failure.
{
  for i in $(seq 1 20); do echo "select name, price from items where id = $i;"; done
  echo "select * from items order by id;"
  for i in $(seq 1 10); do echo "update items set price = price + 1 where id = $i;"; done
  echo "select a.id, b.name from items a join items b on b.id = a.id where a.price > 10;"
  echo "select * from no_such_table;"
} > session.sql
qxrun --dbms "TRACE ODBC" --dbparm "$db" --logid bench --log seed.log session.sql >/dev/null || true

# The seed's text without its byte-order mark, doubled up to 64 MB, then
# appended until the log has the size asked for. Each copy is one more
# session of the same connection, as a log of many runs holds.
tail -c +3 seed.log > block
while [ "$(stat -c %s block)" -lt $((64 << 20)) ]; do cat block block > block2; mv block2 block; done
cp seed.log bench.log
while [ "$(stat -c %s bench.log)" -lt $((size_mb << 20)) ]; do cat block >> bench.log; done
rm -f block
bytes=$(stat -c %s bench.log)
echo "log: $dir/bench.log, $((bytes >> 20)) MB of UTF-16 from a $(stat -c %s seed.log)-byte qxrun session"
cat bench.log > /dev/null  # in the page cache: the figures are the reader's, not the disk's

run() {
  local j=$1 start end
  start=$(date +%s.%N)
  "$qxtrace" summary -j "$j" --no-progress bench.log > "summary-j$j.txt"
  end=$(date +%s.%N)
  awk -v b="$bytes" -v s="$start" -v e="$end" -v j="$j" \
    'BEGIN { printf "qxtrace summary -j %-3d %7.2f s  %7.1f MB/s\n", j, e - s, b / 1048576 / (e - s) }'
}
# Two rounds side by side: the machine may be shared, and a figure that
# changes between rounds says so.
for round in 1 2; do
  run 1
  run "$jobs"
done
if cmp -s summary-j1.txt "summary-j$jobs.txt"; then echo "the two summaries are the same"; else echo "the two summaries differ"; fi
grep -m1 'requests:' summary-j1.txt

# ship beside summary, one thread each, in one run: seconds and peak memory.
ch_start "$dir/clickhouse"
timed() {
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$name.time" "$@" > "$name.out"
  read -r secs kb < "$name.time"
  awk -v n="$name" -v s="$secs" -v k="$kb" -v b="$bytes" \
    'BEGIN { printf "qxtrace %-12s %7.2f s  %7.1f MB/s  peak %6.1f MB\n", n, s, b / 1048576 / s, k / 1024 }'
}
for round in 1 2; do
  timed summary "$qxtrace" summary -j 1 --no-progress bench.log
  rm -f ship.state
  curl -sf "$CH_URL/" --data-binary "DROP DATABASE IF EXISTS bench" >/dev/null
  timed ship "$qxtrace" ship --to "$CH_URL" --database bench --state ship.state --settle 0 bench.log
done
echo "shipped rows: $(curl -sf "$CH_URL/" --data-binary "SELECT count() FROM bench.requests")"
ch_stop

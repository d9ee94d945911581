#!/usr/bin/env bash
# How fast qxtrace reads a log: makes a log from real module output (qxrun
# over SQLite through the trace, under Wine), repeats it to SIZE_MB (1024 by
# default), and prints, in one run on that one file, the MB/s and peak memory
# of `summary`, `requests --format csv`, `export --to otlp` and `report`, each
# with one thread and with JOBS (8 by default), beside the floors: iconv's
# decode of the same file and `wc -l`. Two rounds, since the machine may be
# shared. `ship` goes into a ClickHouse server of the script's own on
# loopback (a fresh database each time). Prints figures and asserts nothing;
# not part of the tests.
# usage: tools/qxtrace/bench/throughput.sh [SIZE_MB] [JOBS]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../.."
size_mb="${1:-1024}"
jobs="${2:-8}"
[ "${QX_SKIP_SETUP:-0}" = 1 ] || bash scripts/setup.sh >/dev/null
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

# The seed's text without its byte-order mark, doubled up to 64 MB (or the
# size asked for, when that is less), then appended until the log has the
# size asked for. Each copy is one more session of the same connection, as
# a log of many runs holds.
tail -c +3 seed.log > block
block_bytes=$((64 << 20)); [ $((size_mb << 20)) -ge $block_bytes ] || block_bytes=$((size_mb << 20))
while [ "$(stat -c %s block)" -lt $block_bytes ]; do cat block block > block2; mv block2 block; done
cp seed.log bench.log
while [ "$(stat -c %s bench.log)" -lt $((size_mb << 20)) ]; do cat block >> bench.log; done
rm -f block
bytes=$(stat -c %s bench.log)
echo "log: $dir/bench.log, $((bytes >> 20)) MB of UTF-16 from a $(stat -c %s seed.log)-byte qxrun session"
cat bench.log > /dev/null  # in the page cache: the figures are the reader's, not the disk's

# One row: the command's time and its peak resident memory (GNU time's %M),
# its output kept for the comparison of -j 1 with -j JOBS.
row() {
  local name=$1 out=$2
  shift 2
  local start end
  # The last round's output goes first: truncating a gigabyte in the page
  # cache would be counted to the command.
  [ "$out" = /dev/null ] || rm -f "$out"
  start=$(date +%s.%N)
  /usr/bin/time -f %M -o time.txt "$@" > "$out"
  end=$(date +%s.%N)
  awk -v b="$bytes" -v s="$start" -v e="$end" -v n="$name" -v kb="$(tail -n1 time.txt)" \
    'BEGIN { printf "%-36s %7.2f s  %7.1f MB/s  %6.1f MB peak\n", n, e - s, b / 1048576 / (e - s), kb / 1024 }'
}

ch_start "$dir/clickhouse"
for round in 1 2; do
  echo "round $round"
  row "iconv -f UTF-16LE -t UTF-8" /dev/null iconv -f UTF-16LE -t UTF-8 bench.log
  row "wc -l" /dev/null wc -l bench.log
  for j in 1 "$jobs"; do
    row "qxtrace summary -j $j" "summary-j$j.txt" "$qxtrace" summary -j "$j" --no-progress bench.log
    row "qxtrace requests --format csv -j $j" "requests-j$j.csv" \
      "$qxtrace" requests --format csv -j "$j" --no-progress bench.log
    row "qxtrace export --to otlp -j $j" "otlp-j$j.jsonl" \
      "$qxtrace" export --to otlp -o - -j "$j" --no-progress bench.log
    row "qxtrace report -j $j" "report-j$j.html" "$qxtrace" report -o - -j "$j" --no-progress bench.log
    curl -sf "$CH_URL/" --data-binary "DROP DATABASE IF EXISTS bench" >/dev/null
    rm -f ship.state
    row "qxtrace ship -j $j" "ship-j$j.txt" \
      "$qxtrace" ship --to "$CH_URL" --database bench --state ship.state --settle 0 -j "$j" bench.log
  done
done
for out in summary-j1.txt requests-j1.csv otlp-j1.jsonl report-j1.html; do
  other=${out/-j1/-j$jobs}
  if cmp -s "$out" "$other"; then echo "$out and $other are the same"; else echo "$out and $other differ"; fi
done
grep -m1 'requests:' summary-j1.txt

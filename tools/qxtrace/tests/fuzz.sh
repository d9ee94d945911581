#!/usr/bin/env bash
# The reader's long fuzz run: COUNT seeded mutations (default 100000) of each
# log the trace module wrote here: its golden log and, when the main cross
# build is there, qxrun sessions over SQLite through the trace (one process,
# and two appending to one log). Fails on a crash, a hang (the run's time
# limit), a read that differs between -j 1 and -j 3, a request lost before
# the damage, or lines dropped uncounted. Prints the seed of any failure.
# usage: tools/qxtrace/tests/fuzz.sh [COUNT] [SEED]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../.."
count="${1:-100000}"
seed="${2:-$(date +%s)}"
source scripts/wine-env.sh
qx_build_qxtrace >/dev/null

corpus="$QX_BUILD/qxtrace-fuzz"
rm -rf "$corpus"
mkdir -p "$corpus"
if [ -x "$QX_BUILD/wine-run.sh" ] && [ -f "$QX_BUILD/bin/qxrun.exe" ]; then
  qx_wine_start
  trap qx_wine_stop EXIT
  (
    cd "$corpus"
    qxrun() { "$QX_BUILD/wine-run.sh" "$QX_BUILD/bin/qxrun.exe" "$@"; }
    db="ConnectString='Driver=SQLite3;Database=fuzz.db'"
    printf '%s\n' "create table t (id integer, name varchar(20));" \
      "insert into t values (1, 'a'), (2, 'b'), (3, 'c');" > setup.sql
    qxrun --dbms ODBC --dbparm "$db" setup.sql >/dev/null
    printf '%s\n' "select * from t order by id;" "update t set name = 'x' where id = 2;" \
      "select name from t where id = 3;" "select * from missing;" "insert into t values (4, 'd');" > run.sql
    qxrun --dbms "TRACE ODBC" --dbparm "$db" --logid one --log one.log run.sql >/dev/null || true
    qxrun --dbms "TRACE ODBC" --dbparm "$db" --logid two --log two.log run.sql >/dev/null || true &
    qxrun --dbms "TRACE ODBC" --dbparm "$db" --logid two --log two.log run.sql >/dev/null || true
    wait
    rm -f setup.sql run.sql fuzz.db
  )
fi
echo "fuzz: $count cases per log from seed $seed over: golden.log shared.log $(cd "$corpus" && ls ./*.log 2>/dev/null | tr '\n' ' ')"
QX_FUZZ_COUNT="$count" QX_FUZZ_SEED="$seed" QX_FUZZ_CORPUS="$corpus" \
  timeout $((count / 20 + 600)) "$QX_BUILD/qxtrace-native/tests/qxtrace_tests" --gtest_filter='Fuzz.*'

#!/usr/bin/env bash
# The main job: sets up, builds, creates a small SQLite demo database, runs an
# example script through the trace ("TRACE ODBC") and shows the trace log.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
source scripts/wine-env.sh
qx_build >/dev/null
qx_build_qxtrace >/dev/null
qx_wine_start
trap qx_wine_stop EXIT

demo="$QX_BUILD/demo"
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"
qxrun() { "$QX_BUILD/wine-run.sh" "$QX_BUILD/bin/qxrun.exe" "$@"; }

# The demo database, made without the trace. Under Wine the SQLite ODBC
# driver is native, so Database= is a Unix path (here: relative to this folder).
cat > setup.sql <<'SQL'
create table customer (id integer, name varchar(20), since datetime);
insert into customer values (1, 'Ada', '2021-03-04 09:15:00'), (2, 'Grace', '2023-11-30 17:45:30');
SQL
if ! qxrun --dbms ODBC --dbparm "ConnectString='Driver=SQLite3;Database=demo.db'" setup.sql >setup.out 2>&1; then
  cat setup.out
  echo "== the demo database could not be made (is Debian's libsqliteodbc installed?)" >&2
  exit 1
fi

cat > example.sql <<'SQL'
create table orders (id integer, customer integer, amount decimal(10,2), weight real, qty smallint);
insert into orders values (10, 1, 19.99, 1.25, 2), (11, 2, 250.00, 12.5, 1), (12, 1, 5.10, 0.2, 10);
select c.name, o.id, o.amount, o.weight, o.qty, c.since
  from customer c join orders o on o.customer = c.id order by o.id;
select * from invoices;  -- a deliberate error: there is no such table
SQL

echo "== qxrun --dbms \"TRACE ODBC\" example.sql (the password in the DBParm is masked in the log)"
set +e
qxrun --dbms "TRACE ODBC" --dbparm "ConnectString='Driver=SQLite3;Database=demo.db;PWD=demo-secret'" \
      --logid demo --log demo.log example.sql
status=$?
set -e
echo "== qxrun exit status: $status (1: a statement failed, the deliberate error)"
echo "== trace log $demo/demo.log (UTF-16 LE, shown as UTF-8)"
iconv -f UTF-16 -t UTF-8 demo.log | tr -d '\r'
echo
echo "== qxtrace summary demo.log (the log read back: where the time went, what failed)"
"$QX_BUILD/qxtrace-native/qxtrace" summary demo.log

#!/usr/bin/env bash
# Runs a command against a PostgreSQL server of its own, with the extension
# trelvane installed in it, and stops the server afterwards:
#
#   pg_server.sh PG_CONFIG STAGE COMMAND...
#
# STAGE is the extension's make install DESTDIR. The server is an
# installation of its own in a temporary folder: the system's server
# binaries copied there (PostgreSQL finds its share and lib folders from
# where its binary is), the rest of the system's files linked, the
# extension's copied. The cluster, its log and its Unix socket are in that
# folder too, with no TCP (listen_addresses=''); no system cluster is
# touched. As root, the server runs as the user postgres (initdb refuses
# root). COMMAND gets PGHOST, PGUSER, PGDATABASE and PSQL.
set -euo pipefail
pg_config=$1 stage=$2
shift 2
if [[ ! -d $stage ]]; then
  echo "pg_server.sh: the extension was not built ($stage): run scripts/deps.sh test" >&2
  exit 1
fi
bindir=$("$pg_config" --bindir) sharedir=$("$pg_config" --sharedir) libdir=$("$pg_config" --pkglibdir)
for program in postgres initdb pg_ctl; do
  if [[ ! -x $bindir/$program ]]; then
    echo "pg_server.sh: $bindir/$program not found (the server's package): run scripts/deps.sh test" >&2
    exit 1
  fi
done

as=()
if [[ $EUID -eq 0 ]]; then
  as=(runuser -u postgres --)
fi
tmp=$(mktemp -d) # the socket's path must stay under 107 bytes: keep it short
if (( ${#tmp} > 80 )); then
  echo "pg_server.sh: $tmp is too long a path for a Unix socket" >&2
  exit 1
fi
data=$tmp/data
stop() {
  if [[ -f $data/postmaster.pid ]]; then
    "${as[@]}" "$tmp/root$bindir/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

root=$tmp/root
mkdir -p "$root$bindir" "$root$sharedir" "$root$libdir"
cp "$bindir/postgres" "$bindir/initdb" "$bindir/pg_ctl" "$root$bindir/"
cp -rs "$sharedir/." "$root$sharedir/"
cp -rs "$libdir/." "$root$libdir/"
cp "$stage$sharedir"/extension/trelvane* "$root$sharedir/extension/"
cp "$stage$libdir/trelvane.so" "$root$libdir/"
if [[ -d $stage$libdir/bitcode ]]; then # the JIT's bitcode, for inlining
  cp -r "$stage$libdir"/bitcode/trelvane* "$root$libdir/bitcode/"
fi
if [[ ${#as[@]} -gt 0 ]]; then
  chown -R postgres: "$tmp"
fi

"${as[@]}" "$root$bindir/initdb" -D "$data" -N -A trust -U postgres --locale=C -E UTF8 >"$tmp/initdb.log" ||
  { cat "$tmp/initdb.log" >&2; exit 1; }
"${as[@]}" "$root$bindir/pg_ctl" -D "$data" -l "$tmp/server.log" -w \
  -o "-k $tmp -c listen_addresses='' -c fsync=off" start >/dev/null ||
  { cat "$tmp/server.log" >&2; exit 1; }

PGHOST=$tmp PGUSER=postgres PGDATABASE=postgres PSQL=$bindir/psql "$@" || {
  status=$?
  echo "--- the server's log (last 20 lines)" >&2
  tail -n 20 "$tmp/server.log" >&2
  exit $status
}

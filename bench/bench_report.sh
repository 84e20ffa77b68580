#!/usr/bin/env bash
# A month's report against awk: 31 day files of readings once a second
# (2.68 million lines, written into a temporary folder first), reported by
# `rh_poll report --json --output` and, in the same run, reduced by awk to
# only the minimum, maximum and mean of the temperature. Beside them the
# floor: reading the bytes (cat > /dev/null). Wall time is the best of
# RUNS (default 3) with the files in the page cache; the peak resident size
# comes from /usr/bin/time -v.
# awk is the system's (Debian: mawk). Run by hand after a build:
#   bench/bench_report.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${FENWIRE_BUILD_DIR:-build}
runs=${1:-3}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bench/bench_report.sh [runs]" >&2
  exit 2
fi
rh_poll=$root/$build/tools/rh_poll
[ -x "$rh_poll" ] || { echo "build rh_poll first ($rh_poll)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
month=$work/recordings
mkdir -p "$month"

# The monitor's lines: a reading a second with its few milliseconds of
# wander, one in a thousand failed, a daily swing of temperature and humidity.
echo "writing 31 days at 1 Hz into $month ..."
for day in $(seq 1 31); do
  mawk -v day="$day" 'BEGIN {
    printf "time,temperature,humidity,unit,status,cause,port,address\n"
    for (s = 0; s < 86400; s++) {
      t = sprintf("2026-12-%02dT%02d:%02d:%02d.%03d+01:00", day, s / 3600, s / 60 % 60, s % 60, (s * 37) % 250)
      if (s % 1000 == 7) { printf "%s,,,,300,Device not responding,/dev/ttyUSB0,1\n", t; continue }
      a = (day * 86400 + s) / 86400 * 6.2832
      printf "%s,%.1f,%.1f,\302\260C,0,,/dev/ttyUSB0,1\n", t, 21 + 3 * sin(a) + (s % 7) * 0.1, 45 + 10 * cos(a)
    }
  }' > "$month/$(printf '2026-12-%02d.csv' "$day")"
done
lines=$(cat "$month"/*.csv | wc -l)
bytes=$(cat "$month"/*.csv | wc -c)
printf '%d lines, %.1f MB\n' "$lines" "$(echo "$bytes / 1000000" | bc -l)"

# best_of NAME COMMAND...: the best wall time and the peak RSS of RUNS runs.
best_of() {
  local name=$1; shift
  local best= rss=0 i t r
  for i in $(seq "$runs"); do
    /usr/bin/time -v -o "$work/time" "$@" > "$work/out.$name" 2> /dev/null
    t=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/time")
    r=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    [ "$r" -gt "$rss" ] && rss=$r
  done
  printf '%-44s %7.2f s  %7.1f MB peak RSS\n' "$name" "$best" "$(echo "$rss / 1024" | bc -l)"
  eval "time_$name=$best"
}

cat "$month"/*.csv > /dev/null # into the page cache: what we measure is the work
best_of floor cat "$month"/*.csv
# awk's share: only the count, minimum, maximum and mean of good readings.
cat > "$work/minmax.awk" <<'AWK'
FNR > 1 && $5 == 0 && $2 != "" { v = $2 + 0; n++; s += v; if (n == 1 || v < mn) mn = v; if (n == 1 || v > mx) mx = v }
END { printf "%d readings, min %.1f, max %.1f, mean %.4f\n", n, mn, mx, s / n }
AWK
best_of awk awk -F, -f "$work/minmax.awk" "$month"/*.csv
best_of report "$rh_poll" report "$month" --json --output "$work/report.pdf"

echo
echo "awk:    $(cat "$work/out.awk")"
echo "report: $(grep -o '"good_readings": [0-9]*' "$work/out.report"), temperature min/max/mean/MKT:" \
  "$(tr -d ' \n' < "$work/out.report" | grep -o '"temperature":{[^}]*}' | grep -o '"\(min\|max\|mean\|mkt\)":[-0-9.e]*' | tr '\n' ' ')"
awk -v r="$time_report" -v a="$time_awk" -v f="$time_floor" 'BEGIN {
  printf "\nreport / awk: %.2f (goal: at most 1, and a few seconds); report / reading the bytes: %.1f\n", r / a, r / f
}'

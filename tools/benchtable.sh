#!/usr/bin/env bash
# Runs the built benchmark programs of a folder and prints one table: benchmark, figure, baseline,
# ratio to the baseline, target, and whether the target holds. Each program runs the benchmarks
# that match the filter (an extended regular expression) and, in the same run, the baselines they
# are compared with. Each benchmark runs N times (3 unless --repetitions says otherwise) and its
# row shows the median, so one noisy run cannot flip a ratio. The figures never change the exit
# status; a program that fails does.
#   tools/benchtable.sh BENCH_DIR [--filter REGEX] [--repetitions N]
set -euo pipefail

usage() {
  echo "usage: tools/benchtable.sh BENCH_DIR [--filter REGEX] [--repetitions N]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
dir="$1"
shift
filter=""
repetitions=3
while [ $# -gt 0 ]; do
  case "$1" in
    --filter) [ $# -ge 2 ] || usage; filter="$2"; shift 2 ;;
    --filter=*) filter="${1#--filter=}"; shift ;;
    --repetitions) [ $# -ge 2 ] || usage; repetitions="$2"; shift 2 ;;
    --repetitions=*) repetitions="${1#--repetitions=}"; shift ;;
    *) usage ;;
  esac
done

case "$repetitions" in
  ''|*[!0-9]*|0) usage ;;
esac

args=(--table "--benchmark_repetitions=$repetitions")
[ -n "$filter" ] && args+=("--benchmark_filter=$filter")

rows=""
failed=0
# The build names every program it knows (programs.txt); one that is not there is named in the
# table, not dropped in silence.
missing=""
if [ -f "$dir/programs.txt" ]; then
  while read -r name; do
    [ -n "$name" ] || continue
    [ -x "$dir/$name" ] || missing+="$name"$'\t'"not built"$'\t-\t-\t-\t-\n'
  done <"$dir/programs.txt"
fi
for program in "$dir"/*_bench; do
  [ -x "$program" ] || continue
  echo "running $(basename "$program")" >&2
  status=0
  out="$("$program" "${args[@]}")" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$(basename "$program") failed (exit $status)" >&2
    failed=1
  fi
  [ -n "$out" ] && rows+="$out"$'\n'
done

{
  printf 'benchmark\tfigure\tbaseline\tratio\ttarget\tholds\n'
  printf '%s' "$rows"
  printf '%s' "$missing"
} | awk -F'\t' '
  function pad(text, n) { while (length(text) < n) text = text " "; return text }
  function rule(n, text) { text = ""; while (length(text) < n) text = text "-"; return text }
  { for (i = 1; i <= NF; ++i) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
  NF > columns { columns = NF }
  END {
    for (r = 1; r <= NR; ++r) {
      line = ""
      for (i = 1; i < columns; ++i)
        line = line pad(cell[r, i], width[i] + 2)
      print line cell[r, columns]
      if (r == 1) {
        line = ""
        for (i = 1; i < columns; ++i)
          line = line pad(rule(width[i]), width[i] + 2)
        print line rule(width[columns])
      }
    }
  }'

if [ -z "$rows" ]; then
  if [ -n "$filter" ]; then
    echo "no benchmark matches \"$filter\""
  else
    echo "no benchmark programs in $dir"
  fi
fi
exit "$failed"

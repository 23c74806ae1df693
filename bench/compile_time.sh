#!/usr/bin/env bash
# Compile time of a user's file, against a baseline that includes <map>, <string>, <vector> and
# <iostream>: the cost of Tolvex's headers to the people who include them.
#
#   bench/compile_time.sh [--runs N] [--cxx CXX] [--compiled 'FLAGS...'] [--quick-start FILE]
#
# Cases, compiled to an object file (no link) at -O2 -std=c++20, each N times (default 7),
# alternated (baseline, header_only, compiled, baseline, ...) so that a change in the machine's
# load reaches every case alike:
#   baseline     bench/compile_time/baseline.cpp
#   header_only  bench/compile_time/quick_start.cpp, the README's quick start (or FILE, a
#                file of bench/compile_time/, such as index_quick_start.cpp, the earlier one)
#   compiled     the same file with FLAGS added (for instance the define and the include path
#                that select the compiled library), only when --compiled is given
# For each case it prints the medians of wall time, of CPU time (user + system: steadier on a
# shared machine) and of the compiler's peak memory (maximum resident set size, as
# /usr/bin/time -v reports it), and the ratios of the median times to the baseline's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=7
cxx=${CXX:-g++}
compiled=
have_compiled=0
quick_start=quick_start.cpp
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --cxx) cxx=$2; shift 2 ;;
    --compiled) compiled=$2; have_compiled=1; shift 2 ;;
    --quick-start) quick_start=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -e/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "compile_time.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "compile_time.sh: --runs takes a positive number" >&2
  exit 2
fi
if [[ ! -f $root/bench/compile_time/$quick_start ]]; then
  echo "compile_time.sh: no bench/compile_time/$quick_start" >&2
  exit 2
fi
if [[ ! -x /usr/bin/time ]]; then
  echo "compile_time.sh: needs /usr/bin/time (Debian: time)" >&2
  exit 2
fi

cases=(baseline header_only)
((have_compiled)) && cases+=(compiled)
declare -A source=([baseline]=baseline.cpp [header_only]=$quick_start [compiled]=$quick_start)
declare -A extra=([baseline]= [header_only]= [compiled]=$compiled)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One compilation; appends "wall cpu peak_kb" to $work/<case>.
measure() {
  local name=$1
  local -a flags
  read -ra flags <<<"${extra[$name]}"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" \
    "$cxx" -std=c++20 -O2 -I"$root/include" "${flags[@]}" \
    -c "$root/bench/compile_time/${source[$name]}" -o "$work/out.o"
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time" >>"$work/$name"
}

# The median of column $2 of file $1.
median() {
  sort -g -k"$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "$("$cxx" --version | head -n1); $runs runs each, alternated; $quick_start; $(uptime)"
for name in "${cases[@]}"; do measure "$name"; : >"$work/$name"; done  # warm the caches
for ((run = 0; run < runs; ++run)); do
  for name in "${cases[@]}"; do measure "$name"; done
done

base_wall=$(median "$work/baseline" 1)
base_cpu=$(median "$work/baseline" 2)
printf '%-12s %9s %9s %10s %10s %9s\n' case 'wall (s)' 'cpu (s)' 'peak (MB)' 'wall/base' 'cpu/base'
for name in "${cases[@]}"; do
  wall=$(median "$work/$name" 1)
  cpu=$(median "$work/$name" 2)
  peak=$(median "$work/$name" 3)
  awk -v n="$name" -v w="$wall" -v c="$cpu" -v p="$peak" -v bw="$base_wall" -v bc="$base_cpu" \
    'BEGIN { printf "%-12s %9.2f %9.2f %10.0f %10.2f %9.2f\n", n, w, c, p / 1024, w / bw, c / bc }'
done

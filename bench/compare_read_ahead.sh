#!/usr/bin/env bash
# What reading ahead costs the person, on the shared 117-page sample nine times over (1,053 pages, made
# with qpdf): open + inspect in the worker's CPU against `mutool pages` listing every page's boxes, and
# the first search after the open (1.5 s later, as a person types the query; asked as the editor asks,
# a few pages a request) against the same search in a worker that never reads the document ahead,
# measured in turns, with the time until its first match came back. Also the second search, and the
# worker CPU spent in the half second after the close, which reading ahead must leave at nothing. Each
# is run KIVO_BENCH_RUNS times (5 by default); prints each run and the medians with their ratios.
# Figures are printed, never checked.
# With KIVO_BENCH_STRESS=N each run is taken twice, quiet and then with `stress-ng --cpu N` beside it:
# a machine with no free processor, on which reading ahead must take nothing from the person and cost
# nothing. The medians are printed for each load.
# With KIVO_BENCH_WORKER_BEFORE naming another build of the worker (an older one, say), its first search,
# with and without reading ahead, is measured in the same turns and printed beside.
# usage: [KIVO_BENCH_RUNS=5] [KIVO_BENCH_STRESS=8] [KIVO_BENCH_WORKER_BEFORE=program]
#        bench/compare_read_ahead.sh [document.pdf]   (default: the shared 117-page sample)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for tool in mutool qpdf; do
    command -v "$tool" >/dev/null || { echo "compare_read_ahead: $tool is not installed" >&2; exit 2; }
done
source "$root/bench/common.sh" compare_read_ahead "${1:-}"
# KIVO_BENCH_BIN: a folder with another build's worker to measure instead.
bin="${KIVO_BENCH_BIN:-$root/build/bin}"
runs="${KIVO_BENCH_RUNS:-5}"
before="${KIVO_BENCH_WORKER_BEFORE:-}"
query="binormalenvektor"

big="$out/nine-times.pdf"
qpdf --empty --pages "$doc" "$doc" "$doc" "$doc" "$doc" "$doc" "$doc" "$doc" "$doc" -- "$big"

loads=(quiet)
stress=""
if [[ -n "${KIVO_BENCH_STRESS:-}" ]]; then
    command -v stress-ng >/dev/null || { echo "compare_read_ahead: stress-ng is not installed" >&2; exit 2; }
    loads+=(busy)
    trap '[[ -n "$stress" ]] && { kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null; }; rm -rf "$out"' EXIT
fi

declare -A lists
# The CPU milliseconds, user and system, of one command: the mean of ten, as time(1) counts in
# hundredths of a second.
cpu_ms() {
    /usr/bin/time -f '%U %S' -o "$out/time" bash -c 'for _ in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null; done' \
        cpu_ms "$@" 2>/dev/null
    awk '{ printf "%.1f", ($1 + $2) * 100 }' "$out/time"
}
read_run() {
    local prefix="$1" key value
    shift
    while IFS='=' read -r key value; do lists[$prefix$key]+="$value"$'\n'; done < <("$@" 2>/dev/null)
}
for run in $(seq "$runs"); do
    for load in "${loads[@]}"; do
        if [[ "$load" == busy ]]; then
            stress-ng --cpu "$KIVO_BENCH_STRESS" --timeout 3600 >/dev/null 2>&1 &
            stress=$!
            sleep 1
        fi
        lists[${load}_mutool]+="$(cpu_ms mutool pages "$big")"$'\n'
        read_run "${load}_" "$root/build/bin/read_ahead_bench" --worker "$bin/kivo-pdf-worker" "$big" "$query"
        read_run "${load}_control_" "$root/build/bin/read_ahead_bench" --never-read-ahead \
            --worker "$bin/kivo-pdf-worker" "$big" "$query"
        if [[ -n "$before" ]]; then
            read_run "${load}_before_" "$root/build/bin/read_ahead_bench" --worker "$before" "$big" "$query"
            read_run "${load}_before_control_" "$root/build/bin/read_ahead_bench" --never-read-ahead \
                --worker "$before" "$big" "$query"
        fi
        nth() { printf '%s' "${lists[${load}_$1]}" | sed -n "${run}p"; }
        printf 'run %s, %s: open + inspect %s ms CPU (mutool pages %s ms); first search %s ms, never read ahead %s ms; load %s\n' \
            "$run" "$load" "$(nth open_inspect_cpu_ms)" "$(nth mutool)" "$(nth first_search_ms)" \
            "$(nth control_first_search_ms)" "$(cut -d' ' -f1-3 /proc/loadavg)"
        if [[ "$load" == busy ]]; then
            kill "$stress" 2>/dev/null
            wait "$stress" 2>/dev/null || true
            stress=""
        fi
    done
done
for load in "${loads[@]}"; do
    m() { printf '%s' "${lists[${load}_$1]}" | median; }
    pages=$(printf '%s' "${lists[${load}_pages]}" | head -1)
    printf 'compare_read_ahead, %s%s: %s pages, medians of %s runs\n' "$load" \
        "$([[ "$load" == busy ]] && printf ' (stress-ng --cpu %s beside it)' "$KIVO_BENCH_STRESS")" "$pages" "$runs"
    printf '  open + inspect: %s ms CPU (%s ms wall), mutool pages: %s ms CPU, ratio %s (goal <= 1.0)\n' \
        "$(m open_inspect_cpu_ms)" "$(m open_inspect_ms)" "$(m mutool)" \
        "$(calc "$(m open_inspect_cpu_ms) / $(m mutool)")"
    printf '  first search after open: %s ms (%s ms CPU), never read ahead: %s ms (%s ms CPU), ratio %s (goal <= 1.0)\n' \
        "$(m first_search_ms)" "$(m first_search_cpu_ms)" "$(m control_first_search_ms)" \
        "$(m control_first_search_cpu_ms)" "$(calc "$(m first_search_ms) / $(m control_first_search_ms)")"
    printf '  first match shown after: %s ms, never read ahead: %s ms\n' "$(m first_hit_ms)" \
        "$(m control_first_hit_ms)"
    if [[ -n "$before" ]]; then
        printf '  %s in the same turns: first search %s ms (%s ms CPU), never read ahead %s ms (%s ms CPU); first match after %s ms\n' \
            "$before" "$(m before_first_search_ms)" "$(m before_first_search_cpu_ms)" \
            "$(m before_control_first_search_ms)" "$(m before_control_first_search_cpu_ms)" "$(m before_first_hit_ms)"
    fi
    printf '  second search: %s ms, never read ahead: %s ms\n' "$(m second_search_ms)" "$(m control_second_search_ms)"
    printf '  worker CPU in the half second after the close: %s ms\n' "$(m closed_idle_cpu_ms)"
    printf '  worker CPU reading ahead while the query is typed: %s ms, never read ahead: %s ms\n' \
        "$(m read_ahead_cpu_ms)" "$(m control_read_ahead_cpu_ms)"
done

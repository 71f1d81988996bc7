#!/usr/bin/env bash
# The saves of a long document beside mutool clean and qpdf writing the same file anew, in one run: the
# shared 117-page sample nine times over (1,053 pages, made with qpdf), Save a Copy and Save, unedited and
# after one highlight on page 1 and on the first page with a link (worker_bench --saves: the median of
# five each). Each round takes every worker named and both peers in turns, so all meet the machine as it is
# then; the peers' figures are the mean of ten runs, as time(1) counts in hundredths of a second. Prints the
# medians over the rounds of the worker's CPU and round trip and the peers' CPU and wall. Figures are
# printed, never checked.
# usage: [KIVO_BENCH_RUNS=3] bench/compare_saves.sh [document.pdf] [other/kivo-pdf-worker ...]
#        (default: the shared 117-page sample, and this build's worker alone)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for tool in mutool qpdf; do
    command -v "$tool" >/dev/null || { echo "compare_saves: $tool is not installed" >&2; exit 2; }
done
source "$root/bench/common.sh" compare_saves "${1:-}"
shift || true
bin="${KIVO_BENCH_BIN:-$root/build/bin}"
runs="${KIVO_BENCH_RUNS:-3}"
workers=("$bin/kivo-pdf-worker" "$@")

big="$out/nine-times.pdf"
qpdf --empty --pages "$doc" "$doc" "$doc" "$doc" "$doc" "$doc" "$doc" "$doc" "$doc" -- "$big"

declare -A lists
for _ in $(seq "$runs"); do
    read -r wall cpu < <(peer_ms mutool clean "$big" "$out/clean.pdf")
    lists[clean_wall]+="$wall"$'\n'
    lists[clean_cpu]+="$cpu"$'\n'
    read -r wall cpu < <(peer_ms qpdf "$big" "$out/qpdf.pdf")
    lists[qpdf_wall]+="$wall"$'\n'
    lists[qpdf_cpu]+="$cpu"$'\n'
    for w in "${!workers[@]}"; do
        while IFS='=' read -r key value; do
            lists[$w.$key]+="$value"$'\n'
        done < <("$root/build/bin/worker_bench" --saves --worker "${workers[$w]}" "$big" 2>/dev/null)
    done
done
m() { printf '%s' "${lists[$1]}" | median; }
printf 'compare_saves: %s nine times, medians of %s rounds (ms)\n' "$doc" "$runs"
printf '  %-44s %8s %8s %10s\n' "" CPU wall CPU/clean
ratio() { printf '%.1fx' "$(calc "$1 / $(m clean_cpu)")"; }
for w in "${!workers[@]}"; do
    printf '  worker %s\n' "${workers[$w]}"
    for key in saveCopy saveCopy_edited saveCopy_edited_links save save_edited save_edited_links; do
        printf '    %-42s %8s %8s %10s\n' "$key" "$(m "$w.${key}_cpu_ms")" "$(m "$w.${key}_wall_ms")" \
            "$(ratio "$(m "$w.${key}_cpu_ms")")"
    done
done
printf '  %-44s %8s %8s %10s\n' "mutool clean" "$(m clean_cpu)" "$(m clean_wall)" 1.0x
printf '  %-44s %8s %8s %10s\n' "qpdf" "$(m qpdf_cpu)" "$(m qpdf_wall)" "$(ratio "$(m qpdf_cpu)")"

# Shared set-up of the comparison scripts: sourced after `root` is set, with the script's name and
# the document argument. Leaves `doc` (checked), `out` (a temporary folder removed at exit), and
# the helpers `calc` (floating-point arithmetic), `seconds` (wall time of a command), `peer_ms` (a peer's
# wall and CPU time) and `median` (of the numbers on standard input, one a line, to a tenth; "-" without
# any).
name="$1"
doc="${2:-$root/../shared/corpus/geotopo.pdf}"
[[ -f "$doc" ]] || { echo "$name: $doc not found" >&2; exit 2; }
# With KIVO_BENCH_BIN naming a folder of programs, those are measured as they are: nothing is built.
[[ -n "${KIVO_BENCH_BIN:-}" ]] || "$root/scripts/build.sh" >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); calc "$e - $s"; }
median() {
    sort -n | awk '{ v[NR] = $1 }
        END { if (NR == 0) print "-"; else printf "%.1f", (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2 }'
}
# Wall and CPU milliseconds, user and system, of one command: the means of ten, as "wall cpu".
peer_ms() {
    /usr/bin/time -f '%e %U %S' -o "$out/time" bash -c 'for _ in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null; done' \
        peer_ms "$@" 2>/dev/null
    awk '{ printf "%.1f %.1f\n", $1 * 100, ($2 + $3) * 100 }' "$out/time"
}

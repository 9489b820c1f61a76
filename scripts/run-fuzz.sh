#!/bin/bash
# Runs the libFuzzer targets of a fuzz build (make fuzz) for a fixed time
# each and reports, per target, the inputs executed and whether the run was
# clean. A target starts from its seeds (written here by make_fuzz_seeds)
# and its kept regression inputs; what it adds to its corpus stays in
# FUZZ_DIR/fuzz-runs/<target>/corpus for the next run, and a finding is
# written beside it (crash-*, leak-*, timeout-*, oom-*) with the run's log.
# Each run is one process on one core, started at a lower priority (nice)
# so that builds and tests beside it keep the machine; its final statistics
# (executions, executions a second, corpus, peak memory) end the summary
# line. An input that runs longer than FUZZ_TIMEOUT seconds (30) of wall
# time is a finding: on a machine busy with other work a slow but bounded
# input can pass that, so give more there. Each target adds its own default
# flags (the text formats' longer inputs);
# leaks are checked, with the suppressions of the sanitizer builds (what
# OpenCASCADE and Mesa keep for the process).
#
# usage: run-fuzz.sh FUZZ_DIR SECONDS PARALLEL [target ...]
#        (no target: every fuzz_* program of the build)
set -u

if [ $# -lt 3 ]; then
    echo "usage: $0 FUZZ_DIR SECONDS PARALLEL [target ...]" >&2
    exit 2
fi
fuzz_dir=$(realpath "$1")
seconds=$2
parallel=$3
shift 3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
runs=$fuzz_dir/fuzz-runs

case "$seconds$parallel" in
*[!0-9]*) echo "SECONDS and PARALLEL are whole numbers" >&2; exit 2 ;;
esac

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for program in "$fuzz_dir"/fuzz/fuzz_*; do
        [ -x "$program" ] && targets+=("$(basename "$program" | sed 's/^fuzz_//')")
    done
fi
if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz_* programs in $fuzz_dir/fuzz: run make fuzz first" >&2
    exit 1
fi

# The targets' work folders, written and emptied at every input and synced
# by the libraries' safe saves, go to a memory file system where there is
# one (FUZZ_TMPDIR chooses another): on a disk each sync costs milliseconds.
if [ -z "${FUZZ_TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    FUZZ_TMPDIR=/dev/shm
fi
if [ -n "${FUZZ_TMPDIR:-}" ]; then
    export TMPDIR=$FUZZ_TMPDIR
fi

mkdir -p "$runs"
if ! "$fuzz_dir/fuzz/make_fuzz_seeds" "$runs/made" > "$runs/make_fuzz_seeds.log" 2>&1; then
    echo "the seed writer failed; see $runs/make_fuzz_seeds.log" >&2
    exit 1
fi

run_one() {
    local target=$1
    local program=$fuzz_dir/fuzz/fuzz_$target
    local dir=$runs/$target
    mkdir -p "$dir/corpus"
    rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*
    local inputs=("$dir/corpus" "$runs/made/seeds/$target")
    [ -d "$source_dir/fuzz/regressions/$target" ] && inputs+=("$source_dir/fuzz/regressions/$target")
    [ -d "$runs/made/regressions/$target" ] && inputs+=("$runs/made/regressions/$target")
    (cd "$dir" && nice -n "${FUZZ_NICE:-10}" "$program" -max_total_time="$seconds" -print_final_stats=1 -timeout="${FUZZ_TIMEOUT:-30}" -rss_limit_mb=2560 \
        -artifact_prefix="$dir/" "${inputs[@]}") > "$dir/run.log" 2>&1
    local status=$?
    local executed rate rss corpus
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/run.log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/run.log" | tail -n 1)
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$dir/run.log" | tail -n 1)
    # The last status line's corpus: inputs/size.
    corpus=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$dir/run.log" | tail -n 1 | sed 's/^corp: //')
    local findings
    findings=$(ls "$dir" | grep -E '^(crash|leak|timeout|oom)-' | tr '\n' ' ')
    local stats
    stats=$(printf '%12s executions, %6s exec/s, corpus %-10s peak %5s MB' "${executed:-?}" "${rate:-?}" \
        "${corpus:-?}" "${rss:-?}")
    if [ $status -eq 0 ] && [ -z "$findings" ]; then
        printf '%-18s clean    %s in %s s\n' "$target" "$stats" "$seconds"
    else
        printf '%-18s FINDING  %s, exit %d: %s(log %s)\n' "$target" "$stats" $status "$findings" "$dir/run.log"
    fi
}
export -f run_one
export LSAN_OPTIONS=suppressions=$source_dir/scripts/lsan-suppressions.txt:print_suppressions=0
export fuzz_dir seconds runs source_dir

printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$1"' _ {} | tee "$runs/summary.txt"
if grep -q FINDING "$runs/summary.txt"; then
    echo "some fuzz targets found faults"
    exit 1
fi
echo "every fuzz target ran clean"

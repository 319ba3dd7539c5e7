#!/usr/bin/env bash
# Runs the fuzz programs of a build configured with QB_FUZZ=ON, several at once: each first
# replays every input of its committed corpus (tests/fuzz/corpus/<corpus>/) one by one, then
# fuzzes for a few seconds from that corpus. Fails when any program crashes, leaks or hangs on
# an input, naming the program, the input that did it (saved under the run folder) and its log.
# An input that once found a fault is kept by copying it into the program's corpus folder, so
# that every later run replays it.
#
# Usage: tests/fuzz/run.sh BUILD_DIR [NAME...]   (no names: every program of the build)
# QB_FUZZ_SECONDS: fuzzing time of each program (default 5); 0 replays the corpus only.
# QB_JOBS: programs run at once (default: the number of processors).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: tests/fuzz/run.sh BUILD_DIR [NAME...]}" && pwd)
shift
seconds=${QB_FUZZ_SECONDS:-5}
jobs=${QB_JOBS:-$(nproc 2>/dev/null || echo 4)}
run=$build/fuzz-run
rm -rf "$run"
mkdir -p "$run"
# The programs' data folders live in memory where the machine has a memory file system: the
# stores sync what they write, which on a disk costs more than the rest of a run together.
scratch_root=$run
if [[ -d /dev/shm && -w /dev/shm ]]; then
    scratch_root=$(mktemp -d /dev/shm/quillbrook-fuzz-XXXXXX)
    trap 'rm -rf "$scratch_root"' EXIT
fi

if [[ $# -gt 0 ]]; then
    names=("$@")
else
    names=()
    for program in "$build"/tests/fuzz/fuzz_*; do
        [[ -f $program && -x $program ]] && names+=("${program##*/fuzz_}")
    done
fi
if [[ ${#names[@]} -eq 0 ]]; then
    echo "fuzz: no fuzz programs in $build/tests/fuzz" >&2
    exit 1
fi

# The corpus and dictionary of a program: programs that read the same document share them.
corpus_of() {
    case $1 in
        review_decisions) echo review_day ;;
        project_records) echo project_list ;;
        *) echo "$1" ;;
    esac
}
dict_of() {
    case $1 in
        power_events | recent_documents) echo "$here/xml.dict" ;;
        shortcut | icon_file) ;;
        *) echo "$here/json.dict" ;;
    esac
}

# The lines of a failed run's log that say what happened and where.
summary() {
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|    #[0-9]+ |Running: |artifact_prefix|Test unit written|.*differs from|.*is not UTF-8|.*no line of JSON|  [a-z_]+: )' "$1" |
        grep -v 'in fuzzer::' | head -60 || true
}

# One program: the replay, then the fuzzing. Its output goes to its log; the product's own
# printing goes there too.
fuzz_one() {
    local name=$1
    local program=$build/tests/fuzz/fuzz_$name
    local seeds=$here/corpus/$(corpus_of "$name")
    local dir=$run/$name
    local log=$dir/log
    mkdir -p "$dir/found" "$scratch_root/$name"
    export TMPDIR=$scratch_root/$name
    export ASAN_OPTIONS=abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS=suppressions=$here/../support/lsan.supp
    local common=(-timeout=30 -rss_limit_mb=2560 -malloc_limit_mb=2048 "-artifact_prefix=$dir/")
    local dict
    dict=$(dict_of "$name")
    [[ -n $dict ]] && common+=("-dict=$dict")
    local started=$SECONDS
    local inputs=("$seeds"/*)
    if ! "$program" "${common[@]}" "${inputs[@]}" >"$log" 2>&1; then
        echo "FAILED $name: an input of its corpus ($seeds) crashes it; see $log"
        summary "$log"
        return 1
    fi
    if [[ $seconds -gt 0 ]] &&
        ! "$program" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
            "$dir/found" "$seeds" >>"$log" 2>&1; then
        echo "FAILED $name: a new input crashes it (kept in $dir/, to be added to $seeds once" \
            "mended); see $log"
        summary "$log"
        return 1
    fi
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    echo "ok $name: ${#inputs[@]} corpus inputs, ${runs:-0} runs in $((SECONDS - started)) s"
}
export -f fuzz_one summary corpus_of dict_of
export build here run seconds scratch_root

status=0
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {} |
    tee "$run/summary" || status=$?
passed=$(grep -c '^ok ' "$run/summary" || true)
echo "fuzz: $passed passed, $((${#names[@]} - passed)) failed"
[[ $status -eq 0 && $passed -eq ${#names[@]} ]]

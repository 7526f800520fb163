#!/usr/bin/env bash
# The drum sampler's throughput table: runs bench_sampler_throughput once and prints one table of its cases, each
# ratio against its baselines of the same run, the underruns, the largest voice count within 70 % of a batch at
# 48 kHz, and whether the goals hold.
#   --short  (CI) fewer batches and cases, no optional baselines; under two minutes on a loaded 2-core machine.
#   --full   every case, with libfluidsynth (when the benchmark was built with it) and DrumGizmo (when installed).
# The program: $DRAVEL_SAMPLER_BENCH, else build/release/bench/bench_sampler_throughput. DRAVEL_SAMPLER_BENCH_FILTER
# narrows the cases (a benchmark filter); DRAVEL_SAMPLER_BENCH_REPETITIONS repeats each case and the table shows
# the medians. Timing goals are reported, never gated (the machine's load decides them); underruns with every
# sample in memory fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=short
case "${1:---short}" in
--short) mode=short ;;
--full) mode=full ;;
*)
    echo "usage: $0 [--short|--full]" >&2
    exit 2
    ;;
esac
bench="${DRAVEL_SAMPLER_BENCH:-build/release/bench/bench_sampler_throughput}"
if [ ! -x "$bench" ]; then
    echo "no benchmark program at $bench (build the target bench_sampler_throughput)" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$mode" = short ]; then
    export DRAVEL_SAMPLER_BENCH_SHORT=1
    filter='^(pattern/(wav|qvac_loaded|qvac_cold)/a/48000|pattern/wav/b/44100|default_limits/wav/(a|b)/48000|voices/wav/a/48000/(16|64)/|voices/wav/b/48000/16/|naive_mixer/48000/(64|144)/|juce_synthesiser/48000/(64|144)/)'
else
    filter='.'
fi
filter="${DRAVEL_SAMPLER_BENCH_FILTER:-$filter}"
"$bench" --benchmark_filter="$filter" --benchmark_repetitions="${DRAVEL_SAMPLER_BENCH_REPETITIONS:-1}" \
    --benchmark_report_aggregates_only=true --benchmark_out="$work/run.json" --benchmark_out_format=json \
    >"$work/console.txt" 2>&1 || {
    cat "$work/console.txt" >&2
    exit 1
}

# DrumGizmo renders the same pattern offline from a kit of the same samples, as a program of its own: its CPU time
# less that of loading the kit alone, per batch of 64 frames, voice and microphone. The pattern loops 20 times, so
# that rendering outweighs the load's variation.
drumgizmo_ns=skipped
if [ "$mode" = full ]; then
    if command -v drumgizmo >/dev/null; then
        DRAVEL_SAMPLER_BENCH_EXPORT="$work/dg" "$bench" --benchmark_filter='^$' >/dev/null
        frames=$(($(cat "$work/dg/frames.txt") * 20))
        cpu_of() {
            local TIMEFORMAT='%U %S'
            { time drumgizmo -i midifile -I "file=$work/dg/pattern.mid,midimap=$work/dg/midimap.xml,loop=true" -o dummy \
                -e "$1" "$work/dg/drumkit.xml" >"$work/dg/log.txt" 2>&1; } 2>&1 | awk '{ printf "%.6f\n", $1 + $2 }'
        }
        # Medians of three runs each: a run's CPU time varies with the machine's load.
        median_cpu() { for _ in 1 2 3; do cpu_of "$1"; done | sort -n | sed -n 2p; }
        full_cpu=$(median_cpu "$frames")
        load_cpu=$(median_cpu 64)
        drumgizmo_ns=$(awk -v f="$full_cpu" -v l="$load_cpu" -v n="$frames" 'BEGIN { printf "%.3f", (f - l) * 1e9 / (n / 64) }')
    fi
fi

python3 - "$work/run.json" "$mode" "$drumgizmo_ns" <<'EOF'
import json, re, sys

run = json.load(open(sys.argv[1]))
mode, drumgizmo_batch_ns = sys.argv[2], sys.argv[3]
cases = {}
repeated = any(b.get("run_type") == "aggregate" for b in run["benchmarks"])
for b in run["benchmarks"]:
    if repeated and b.get("aggregate_name") != "median":
        continue
    name = re.sub(r"/iterations:\d+|/manual_time|/repeats:\d+", "", b.get("run_name", b["name"]))
    if b.get("error_occurred"):
        cases[name] = None
        continue
    cases[name] = b

budget_us = 1e6 * 64 / 48000


def ratio(a, b, key):
    if a is None or b is None or not b.get(key):
        return None
    return a[key] / b[key]


def fmt(x, digits=2):
    return "-" if x is None else f"{x:.{digits}f}"


naive = {int(n.rsplit("/", 1)[1]): c for n, c in cases.items() if n.startswith("naive_mixer/") and c}
juce = {int(n.rsplit("/", 1)[1]): c for n, c in cases.items() if n.startswith("juce_synthesiser/") and c}
fluid = cases.get("fluidsynth/pattern/48000")


def streams(name, case):
    per_voice = 1 if "/a/" in name or not re.search(r"/(b|c)/", name) else 9
    if name.startswith("voices/"):
        return int(name.rsplit("/", 1)[1]) * per_voice
    return None


print(f"Sampler throughput ({mode} mode{', medians of repeated runs' if repeated else ''}); ns per voice per "
      "64-frame batch; ratios ours / baseline per stream")
header = ("case", "p50 ns/v", "p99 ns/v", "p50 ns/str", "p99 batch us", "mean/max v", "voices/core",
          "underruns", "preempted", "/naive", "/juce")
rows = []
for name, c in cases.items():
    if c is None:
        rows.append((name, "skipped", "", "", "", "", "", "", "", "", ""))
        continue
    n = streams(name, c)
    to_naive = ratio(c, naive.get(n), "p50_ns_stream") if n else None
    to_juce = ratio(c, juce.get(n), "p50_ns_stream") if n else None
    rows.append((name, fmt(c["p50_ns_voice"], 0), fmt(c["p99_ns_voice"], 0), fmt(c["p50_ns_stream"], 0),
                 fmt(c["p99_batch_us"], 1), f"{c['mean_voices']:.1f}/{int(c['max_voices'])}",
                 fmt(c["voices_per_core"], 0), str(int(c["underruns"])), str(int(c["preempted"])), fmt(to_naive),
                 fmt(to_juce)))
if "fluidsynth/pattern/48000" not in cases:
    rows.append(("fluidsynth/pattern/48000", "skipped", "", "", "", "", "", "", "", "", ""))
if drumgizmo_batch_ns == "skipped":
    rows.append(("drumgizmo/pattern/44100", "skipped", "", "", "", "", "", "", "", "", ""))
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
for r in [header] + rows:
    print("  ".join(str(v).ljust(w) if i == 0 else str(v).rjust(w) for i, (v, w) in enumerate(zip(r, widths))))

print()
for complexity in "abc":
    counts = sorted((int(n.rsplit("/", 1)[1]), c) for n, c in cases.items()
                    if n.startswith(f"voices/wav/{complexity}/48000/") and c)
    if counts:
        within = [n for n, c in counts if c["p99_batch_us"] <= 0.7 * budget_us]
        largest = max(within) if within else 0
        more = " (every count measured)" if within and largest == counts[-1][0] else ""
        print(f"largest voice count of ({complexity}) with its p99 batch within 70 % of {budget_us:.0f} us: "
              f"{largest}{more}")


def goal(text, value, limit):
    if value is None:
        print(f"goal {text}: not measured")
    else:
        print(f"goal {text}: {value:.2f} (limit {limit}) {'holds' if value <= limit else 'missed'}")


v64 = cases.get("voices/wav/a/48000/64")
goal("64 voices of (a) / naive mixer per stream", ratio(v64, naive.get(64), "p50_ns_stream"), 3)
goal("64 voices of (a) / juce_synthesiser per stream", ratio(v64, juce.get(64), "p50_ns_stream"), 2)
goal("16 voices of (b) / juce_synthesiser per stream (144 streams)",
     ratio(cases.get("voices/wav/b/48000/16"), juce.get(144), "p50_ns_stream"), 2)
for complexity in "abc":
    c = cases.get(f"default_limits/wav/{complexity}/48000")
    if c:
        goal(f"default limits, ({complexity}) at 48 kHz: p99 batch / one core", c["p99_batch_us"] / budget_us, 0.1)
if fluid:
    for name in ("pattern/wav/a/48000", "pattern/wav/b/48000"):
        r = ratio(cases.get(name), fluid, "p50_ns_voice")
        print(f"{name} / fluidsynth per voice: {fmt(r)}")
if drumgizmo_batch_ns != "skipped":
    ours = cases.get("pattern/wav/b/44100")
    if ours and ours["mean_voices"] > 0:
        per_mic = float(drumgizmo_batch_ns) / ours["mean_voices"] / 9
        print(f"drumgizmo: {per_mic:.0f} ns per voice and microphone per batch (the pattern's mean voice count); "
              f"pattern/wav/b/44100 / drumgizmo per stream: {ours['p50_ns_stream'] / per_mic:.2f}")
failed = [n for n, c in cases.items()
          if c and re.match(r"pattern/(wav|qvac_loaded)/", n) and c["underruns"] > 0]
for name in failed:
    print(f"underruns with every sample in memory: {name}")
sys.exit(1 if failed else 0)
EOF

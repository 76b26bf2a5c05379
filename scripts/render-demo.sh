#!/usr/bin/env bash
# Installs what is missing, builds the plug-in bundle and the command-line
# renderer, prints the embedded definition's summary, describes the effect
# through the headless host and renders sample frames into out/demo/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velkon_ash velkon_audio_test ofx-render print_definition

bundle=build/velkon_ash.ofx.bundle
render=build/host/ofx-render
out=out/demo
mkdir -p "$out"

# The embedded definition as the parser reads it, then the plug-in as a host sees it.
build/tools/print_definition
echo
"$render" list "$bundle"
echo
"$render" describe "$bundle"
echo

# Every mode of the shipped effect through its kernel pipeline, each frame
# written as PNG and EXR; then a global blend below 1, Matte unconnected (it
# reads white), and hosts posing as Resolve and Flame with CUDA on.
source_in=(--input Source=samples/gradient_disc.png)
both_in=("${source_in[@]}" --input Matte=samples/bars.png)
written=()
render_both() {
    local name=$1
    shift
    for ext in png exr; do
        "$render" render "$bundle" "$@" --output "$out/$name.$ext" >/dev/null
        written+=("$out/$name.$ext")
    done
}
render_both mode0_probe_input1_rgb "${both_in[@]}" --set mode=0
render_both mode1_probe_input2_rgb "${both_in[@]}" --set mode=1
render_both mode2_inject_constant "${both_in[@]}" --set mode=2
render_both mode2_inject_orange "${both_in[@]}" --set mode=2 --set inject_r=1 --set inject_g=0.45 \
    --set inject_b=0.05 --set inject_a=1
render_both mode3_probe_input1_alpha "${both_in[@]}" --set mode=3
render_both mode4_probe_input2_alpha "${both_in[@]}" --set mode=4
render_both mode5_probe_input2_luminance "${both_in[@]}" --set mode=5
render_both blend_0.5_luminance "${both_in[@]}" --set mode=5 --set Blend=0.5
render_both matte_unconnected_probe_input2_rgb "${source_in[@]}" --set mode=1
for host in DaVinciResolve com.autodesk.flame; do
    "$render" render "$bundle" "${both_in[@]}" --set mode=5 --set Blend=0.75 --host "$host" --cuda \
        --frames 1-2 --output "$out/${host}_####.exr" >/dev/null
    written+=("$out/${host}_0001.exr" "$out/${host}_0002.exr")
done

# The audio test bundle with a small analysis as its audio file: route 1 sets
# inject_r from the drums stem's RMS energy, route 2 adds the beat pulse to
# inject_g, and the audio monitor is drawn over the dimmed effect. The audio
# controls exist only while the audio tool is installed, so the tests'
# stand-in tool is installed under a scratch HOME for these frames.
audio_home=$(mktemp -d)
trap 'rm -rf "$audio_home"' EXIT
mkdir -p "$audio_home/.config/razuverare/tools"
cp tests/audio/data/fake_korvane_audio.sh "$audio_home/.config/razuverare/tools/korvane_audio"
chmod 700 "$audio_home/.config/razuverare/tools/korvane_audio"
HOME="$audio_home" "$render" render build/velkon_audio_test.ofx.bundle "${source_in[@]}" --set mode=2 \
    --set audio_file="$root/tests/audio/data/monitor_analysis.json" \
    --set audio_source_1=2 --set audio_stem_1=1 --set audio_operator_1=2 --set audio_amplitude_1=1 \
    --set audio_source_2=12 --set audio_target_2=1 --set audio_amplitude_2=0.5 \
    --set audio_pulses_per_measure=4 --set audio_show_monitor=1 --set audio_show_dimmed_effect=1 \
    --width 960 --height 540 --frames 0-24 --output "$out/audio_monitor_####.png" >/dev/null
written+=("$out/audio_monitor_0000.png ... $out/audio_monitor_0024.png")

echo "Frames rendered through the kernel pipeline into $out/:"
printf '  %s\n' "${written[@]}"

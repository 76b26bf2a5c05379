#!/usr/bin/env bash
# Installs what is missing, builds the plug-in bundle and the command-line
# renderer, prints the embedded definition's summary, describes the effect
# through the headless host and renders sample frames into out/demo/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velkon_ash ofx-render print_definition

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

echo "Frames rendered through the kernel pipeline into $out/:"
printf '  %s\n' "${written[@]}"

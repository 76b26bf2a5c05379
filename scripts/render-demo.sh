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

inputs=(--input Source=samples/gradient_disc.png --input Matte=samples/bars.png)
"$render" render "$bundle" "${inputs[@]}" --set mode=0 --output "$out/probe_input1_rgb.png"
"$render" render "$bundle" "${inputs[@]}" --set mode=2 --set inject_r=0.25 --output "$out/inject.exr"
"$render" render "$bundle" "${inputs[@]}" --host DaVinciResolve --cuda --frames 1-3 \
    --output "$out/resolve_####.png"

echo
echo "Frames written to $out/"

#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, and prints the embedded effect
# definition's summary through the parser.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velkon_core print_definition

build/tools/print_definition

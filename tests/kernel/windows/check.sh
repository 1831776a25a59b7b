#!/usr/bin/env bash
set -euo pipefail
run=$1
jq -c '.cameras[] | {mode, led, commands}' "$run/after.json"

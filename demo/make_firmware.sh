#!/usr/bin/env bash
# Writes a synthetic firmware file of our own making: the signature AA 55, the
# version pointer 0x0010 at bytes 4-5, the version 0x2026 (shown as 2.0.2.6)
# at byte 0x10, and a fill pattern up to 12 KiB. It only has to look like a
# firmware to the utility; no controller runs it.
set -euo pipefail
out=$1
{
  printf '\xaa\x55\x00\x00\x10\x00'
  head -c 10 /dev/zero
  printf '\x26\x20'
  head -c $((0x3000 - 18)) /dev/zero | tr '\0' '\132'
} > "$out"

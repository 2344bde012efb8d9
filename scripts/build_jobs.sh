#!/usr/bin/env bash
# Prints how many jobs a build may run at once: "JOBS COMPILES LINKS", the
# total for -j (at most one per core) and the bounds of each kind, from the
# cores and from the memory available now. A job's peak is measured on the checked build
# (AddressSanitizer + UBSan + coverage, links with lld): COMPILE_MB holds
# every compile but those of the few largest generated schema files (up to
# 2.6 GB, which the average compile leaves room for), LINK_MB the largest
# link (its resident size, most of it the mapped objects). Three quarters
# of the available memory are shared out: a quarter of it at most to links
# (at most four), the rest to compiles (at most one per core).
set -euo pipefail

COMPILE_MB=${COMPILE_MB:-1000}
LINK_MB=${LINK_MB:-1500}

cores=$(nproc)
available_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
budget=$((available_mb * 3 / 4))

links=$((budget / 4 / LINK_MB))
if [ "$links" -gt 4 ]; then links=4; fi
if [ "$links" -lt 1 ]; then links=1; fi
compiles=$(((budget - links * LINK_MB) / COMPILE_MB))
if [ "$compiles" -gt "$cores" ]; then compiles=$cores; fi
if [ "$compiles" -lt 1 ]; then compiles=1; fi
jobs=$((compiles + links))
if [ "$jobs" -gt "$cores" ]; then jobs=$cores; fi
echo "$jobs $compiles $links"

#!/usr/bin/env bash
# curatrix-publish of a 1,000-package tree side by side with "zip -q -r" over the same files,
# runs interleaved so that the shared machine's noise falls on both alike. Prints the median
# wall and CPU times (user + system) of each and the ratio of ours to zip.
#
# The tree is made from the benchmark source generator (bench/tools/make_source.cpp: 10
# collections of 100 packages, each a manifest and 4 files of 25 KiB, half text, half random
# bytes): every package archive is unpacked into its own folder and each collection gets a
# collection.xml, so both tools read the same files. "zip -q -r" writes one archive of the
# whole tree (no checks, no checksums, no catalogue); curatrix-publish checks every package,
# writes 1,000 archives, hashes them, writes the catalogue and flushes the source to disk.
#
# Usage: bench/publish_bench.sh [repetitions] [work folder]
#   Build first: cmake --preset release && cmake --build --preset release \
#                  --target curatrix-publish make_source
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
publish=$here/build/release/publish/curatrix-publish
make_source=$here/build/release/bench/make_source
reps=${1:-5}
work=${2:-$here/build/release/publish_bench}
mkdir -p "$work"

if [[ ! -f $work/tree/source.xml ]]; then
    rm -rf "$work/generated" "$work/tree"
    "$make_source" "$work/generated" --collections 10 --packages 100 >/dev/null
    python3 - "$work/generated" "$work/tree" <<'PY'
import os, sys, zipfile
import xml.etree.ElementTree as ET
generated, tree = sys.argv[1], sys.argv[2]
catalogue = ET.parse(os.path.join(generated, "gallery_categories.xml")).getroot()
order = []
for c, category in enumerate(catalogue.find("categories"), 1):
    folder = "C%d" % c
    order.append(folder)
    files = []
    for entry in category.find("files"):
        name = entry.text[:-len(".zip")]
        zipfile.ZipFile(os.path.join(generated, entry.text)).extractall(os.path.join(tree, folder, name))
        files.append('    <file id="%s">%s</file>' % (entry.get("id"), name))
    titles = "".join('<string language="%s">%s</string>' % (t.get("language"), t.text)
                     for t in category.find("title"))
    with open(os.path.join(tree, folder, "collection.xml"), "w") as out:
        out.write('<collection id="%s" version="%s">\n  <title>%s</title>\n  <files>\n%s\n  </files>\n</collection>\n'
                  % (category.get("id"), category.get("version"), titles, "\n".join(files)))
with open(os.path.join(tree, "source.xml"), "w") as out:
    out.write("<source>\n%s\n</source>\n" % "\n".join("  <collection>%s</collection>" % f for f in order))
PY
    rm -rf "$work/generated"
fi

run() {  # name command...: appends "name wall-us cpu-us" to the results
    local name=$1
    shift
    rm -rf "$work/out" "$work/out.zip"
    /usr/bin/time -o "$work/time" -f "%e %U %S" "$@" >/dev/null
    awk -v n=$name '{ printf "%s %d %d\n", n, $1 * 1e6, ($2 + $3) * 1e6 }' "$work/time" >>"$work/results"
}

# One untimed pass of each, to warm the page cache; the published source must check out.
"$publish" "$work/tree" "$work/out" >/dev/null
"$publish" --check "$work/out" >/dev/null
(cd "$work" && zip -q -r out.zip tree)
: >"$work/results"
for ((i = 0; i < reps; i++)); do
    run publish "$publish" "$work/tree" "$work/out"
    run zip bash -c "cd '$work' && zip -q -r out.zip tree"
done
rm -rf "$work/out" "$work/out.zip"

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.0f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
files=$(find "$work/tree" -type f | wc -l)
bytes=$(du -sb "$work/tree" | cut -f1)
echo "medians over $reps interleaved runs; tree of $files files, $bytes bytes"
for tool in publish zip; do
    wall=$(awk -v t=$tool '$1 == t { print $2 }' "$work/results" | median)
    cpu=$(awk -v t=$tool '$1 == t { print $3 }' "$work/results" | median)
    awk -v t=$tool -v w=$wall -v c=$cpu 'BEGIN { printf "%-8s wall %7.3f s   cpu %7.3f s\n", t, w / 1e6, c / 1e6 }'
    eval "${tool}_wall=$wall ${tool}_cpu=$cpu"
done
awk -v pw=$publish_wall -v zw=$zip_wall -v pc=$publish_cpu -v zc=$zip_cpu \
    'BEGIN { printf "ratio publish/zip: wall %.2f   cpu %.2f\n", pw / zw, pc / zc }'

#!/bin/sh
# Installs the suite into a temporary prefix and uses it from outside the
# source and build trees: the programs on an installed sample, the manual
# pages, the desktop entries, the component package with orvane-palette, and
# a program of one's own built from the prefix alone (through CMake and
# through pkg-config); then builds the Debian package, looks inside it and
# runs its programs unpacked. Arguments: the build tree.
set -eu
BUILD=$1
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }
# Programs not built by the suite (a consumer of the installed package, the
# Python interpreter) run the suite's libraries uninstrumented: in a
# sanitizer build its runtime is preloaded for them (ORVANE_SANITIZER_PRELOAD).
outside() {
    if [ -n "${ORVANE_SANITIZER_PRELOAD:-}" ]; then
        LD_PRELOAD=$ORVANE_SANITIZER_PRELOAD ASAN_OPTIONS=detect_leaks=0 "$@"
    else
        "$@"
    fi
}

cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
P=$WORK/prefix
cd /
[ "$("$P/bin/decodedialing" --cli --format number "$P/share/orvane-suite/samples/mixed_0815_a.raw")" = 0815 ] ||
    fail "installed decodedialing does not decode the installed sample"
"$P/bin/bulkdecode" --cli "$P"/share/orvane-suite/samples/*.raw >/dev/null 2>&1 ||
    fail "installed bulkdecode does not match the installed samples"
"$P/bin/dialgen" --version | grep -q '^dialgen (Orvane Suite)' || fail "installed dialgen"
# A packet capture, read through the capture module installed beside the
# programs (the launcher looks there before anywhere else).
ls "$P"/lib*/orvane-suite/orvane-capture.so "$P"/lib/*/orvane-suite/orvane-capture.so 2>/dev/null |
    grep -q . || fail "no capture module under lib/orvane-suite"
"$P/bin/dialgen" --digits 159# --events 15 --out "$WORK/call_159#_a.pcap" >/dev/null ||
    fail "installed dialgen does not write a capture"
[ "$("$P/bin/decodedialing" --cli --format number "$WORK/call_159#_a.pcap")" = '159#' ] ||
    fail "installed decodedialing does not read the capture"
"$P/bin/decodedialing" --help | grep -q 'Digit Detector' || fail "installed help text"

for page in decodedialing bulkdecode dialgen orvane-palette; do
    file=$P/share/man/man1/$page.1.gz
    [ -f "$file" ] || fail "no manual page $page.1.gz"
    warnings=$(gzip -dc "$file" | groff -man -ww -z 2>&1) || fail "groff refuses $page.1"
    [ -z "$warnings" ] || fail "$page.1: $warnings"
    MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q 'EXIT STATUS' || fail "$page.1 does not render"
done

for entry in orvane-decodedialing orvane-bulkdecode; do
    desktop-file-validate "$P/share/applications/$entry.desktop" || fail "$entry.desktop"
    [ -f "$P/share/icons/hicolor/scalable/apps/$entry.svg" ] || fail "no icon $entry.svg"
done

"$P/bin/orvane-palette" | grep -q '^SONAME       libOrvaneSuite.so.1$' || fail "installed orvane-palette"
"$P/bin/orvane-palette" | grep -q '^  4  TWaveDevice ' || fail "installed palette page"
[ -z "$(grep -rl '#include <Q' "$P/include/orvane")" ] || fail "a Qt header among the installed headers"

# The consumer sees the installed prefix only: a copy of its sources, no
# package registry, pkg-config on the prefix alone.
sample=$P/share/orvane-suite/samples/mixed_0815_a.raw
cp -r "$SOURCE/examples/package-consumer" "$WORK/consumer"
cmake -S "$WORK/consumer" -B "$WORK/consumer/build" -DCMAKE_PREFIX_PATH="$P" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null || fail "the consumer does not configure"
cmake --build "$WORK/consumer/build" >/dev/null || fail "the consumer does not build through CMake"
outside "$WORK/consumer/build/package-consumer" "$sample" | grep -q '^Dialled: 0815$' ||
    fail "the CMake-built consumer does not decode the sample"
pcdir=$(dirname "$(find "$P" -name orvanesuite.pc)")
make -s -C "$WORK/consumer" PKG_CONFIG_LIBDIR="$pcdir" >/dev/null ||
    fail "the consumer does not build through pkg-config"
outside "$WORK/consumer/package-consumer" "$sample" | grep -q '^Dialled: 0815$' ||
    fail "the pkg-config-built consumer does not decode the sample"
# The Python module, where it was built: importable from the prefix's
# package folder, and the batch program beside the others.
PYTHON_PACKAGES=$P/lib/python3/dist-packages
if [ -f "$BUILD/python/orvane/__init__.py" ]; then
    [ "$(outside env PYTHONPATH=$PYTHON_PACKAGES /usr/bin/python3 -c "import orvane
print(''.join(d.digit for d in orvane.decode('$P/share/orvane-suite/samples/mixed_0815_a.raw')))")" = 0815 ] ||
        fail "the installed orvane module does not decode the installed sample"
    outside "$P/bin/orvane-batch" --help | grep -q 'scheduler' || fail "installed orvane-batch"
    [ -f "$P/share/man/man1/orvane-batch.1.gz" ] || fail "no manual page orvane-batch.1.gz"
fi

cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK/deb" >/dev/null
deb=$(ls "$WORK"/deb/orvane-suite_*.deb)
dpkg-deb -I "$deb" | grep -q '^ Package: orvane-suite$' || fail "package name"
dpkg-deb -I "$deb" | grep -q '^ Depends: .*libsndfile1.*libsoxr0' || fail "computed dependencies"
dpkg-deb -I "$deb" | grep -q '^ Depends: .*fonts-dejavu-extra' || fail "the windows' fonts"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/decodedialing ./usr/bin/bulkdecode ./usr/bin/dialgen \
    ./usr/share/man/man1/decodedialing.1.gz ./usr/share/applications/orvane-decodedialing.desktop \
    ./usr/share/orvane-suite/samples/mixed_0815_a.raw; do
    echo "$contents" | grep -q " $path\$" || fail "the package lacks $path"
done
for library in libOrvaneRtl.so.1 libOrvaneSuite.so.1.0.1.1; do
    echo "$contents" | grep -q "/$library\$" || fail "the package lacks $library"
done
dpkg-deb -x "$deb" "$WORK/root"
[ "$("$WORK/root/usr/bin/decodedialing" --cli --format number "$sample")" = 0815 ] ||
    fail "the packaged decodedialing does not run"
"$WORK/root/usr/bin/orvane-palette" | grep -q '^Page "OrvanePackage"$' ||
    fail "the packaged orvane-palette does not load the packaged package"
if [ -f "$BUILD/python/orvane/__init__.py" ]; then
    for path in ./usr/lib/python3/dist-packages/orvane/__init__.py \
        ./usr/lib/python3/dist-packages/orvane/batch.py ./usr/bin/orvane-batch; do
        echo "$contents" | grep -q " $path\$" || fail "the package lacks $path"
    done
    echo "$contents" | grep -q ' ./usr/lib/python3/dist-packages/orvane/_orvane\..*\.so$' ||
        fail "the package lacks the orvane extension"
    dpkg-deb -I "$deb" | grep -q '^ Depends: .*python3-numpy' || fail "the module's dependencies"
fi
echo "check-install: installed tree and package as expected"

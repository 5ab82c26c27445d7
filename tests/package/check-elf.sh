#!/bin/sh
# The package's dynamic section and exports: its SONAME, that it needs the
# shared runtime, and that it exports the units' Register functions and the
# component classes' type information and virtual tables.
# Arguments: the package library.
set -eu
LIB=$1
fail() { echo "check-elf: $*" >&2; exit 1; }
dynamic=$(readelf -d "$LIB")
echo "$dynamic" | grep -q 'Library soname: \[libOrvaneSuite.so.1\]' || fail "SONAME"
echo "$dynamic" | grep -q 'Shared library: \[libOrvaneRtl.so.1\]' || fail "NEEDED libOrvaneRtl.so.1"
symbols=$(nm -DC --defined-only "$LIB")
for unit in Digitdetector Multimediatimer Sortedstringgrid Wavedevice; do
    echo "$symbols" | grep -q " T ${unit}::Register()\$" || fail "${unit}::Register not exported"
done
for class in TDigitDetector TMultimediaTimer TSortedStringGrid TWaveDevice; do
    echo "$symbols" | grep -q " typeinfo for ${class}\$" || fail "typeinfo for ${class}"
    echo "$symbols" | grep -q " vtable for ${class}\$" || fail "vtable for ${class}"
done
echo "$symbols" | grep -q " T OrvanePackageInfo\$" || fail "OrvanePackageInfo"
# Only the runtime library holds the runtime: no second Synchronize queue.
if echo "$symbols" | grep -q " T CheckSynchronize("; then fail "the package has its own runtime"; fi
echo "check-elf: SONAME, NEEDED and exports as expected"

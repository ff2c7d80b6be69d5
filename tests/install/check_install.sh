#!/usr/bin/env bash
# check_install.sh BUILD SCRATCH CONSUMER CMAKE CPACK CXX CXXFLAGS LDFLAGS
set -euo pipefail
build=$1 scratch=$2 consumer=$3 cmake=$4 cpack=$5 cxx=$6 cxxflags=$7 ldflags=$8

rm -rf "$scratch"
mkdir -p "$scratch"
echo "== install into a scratch prefix"
"$cmake" --install "$build" --prefix "$scratch/first" >"$scratch/install.log"
# Moved elsewhere, the tree still works: nothing in it names its prefix.
mv "$scratch/first" "$scratch/prefix"
prefix=$scratch/prefix

echo "== RUNPATHs are relative to each binary"
for f in "$prefix"/bin/epc-host "$prefix"/lib*/epc_tavik2/*.so "$prefix"/lib*/lib*.so; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case "$runpath" in
    '$ORIGIN'*) ;;
    *) echo "$f: RUNPATH '$runpath' is not relative to \$ORIGIN" >&2; exit 1 ;;
  esac
  if grep -q "$build" <<<"$runpath"; then echo "$f: RUNPATH names the build tree" >&2; exit 1; fi
done

echo "== a consumer project built with find_package(EpcTavik2)"
"$cmake" -S "$consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  >"$scratch/consumer-configure.log" || { cat "$scratch/consumer-configure.log"; exit 1; }
"$cmake" --build "$scratch/consumer" >"$scratch/consumer-build.log" || { cat "$scratch/consumer-build.log"; exit 1; }
"$scratch/consumer/consumer"

echo "== the installed epc-host on the default scenario, from another folder"
cd "$scratch"
env -u LD_LIBRARY_PATH "$prefix/bin/epc-host" run --time-scale 10 >"$scratch/run.txt" 2>&1 || {
  cat "$scratch/run.txt"; exit 1; }
grep -q "host        -> load $prefix/lib.*/epc_tavik2/Epc_Tavik2.ProtocolsR742MNP.so" "$scratch/run.txt" || {
  echo "the installed host did not load the installed plug-in" >&2; cat "$scratch/run.txt"; exit 1; }
tail -n 1 "$scratch/run.txt" | grep -q '^PASS: ' || { cat "$scratch/run.txt"; exit 1; }
"$prefix/bin/epc-host" list | grep -q '^default.scn ' || { echo "list shows no installed scenario" >&2; exit 1; }

echo "== the Debian package"
(cd "$build" && "$cpack" -G DEB -B "$scratch/deb" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/deb/*.deb)
dpkg-deb --contents "$deb" >"$scratch/deb-contents.txt"
for path in ./usr/bin/epc-host /epc_tavik2/Epc_Tavik2.ProtocolsR742MNP.so ./usr/share/epc_tavik2/example.settings \
            /cmake/EpcTavik2/EpcTavik2Config.cmake ./usr/include/epc_tavik2/IControllerState.h; do
  grep -q -- "$path" "$scratch/deb-contents.txt" || { echo "$deb lacks $path" >&2; exit 1; }
done
dpkg-deb --field "$deb" Depends | grep -q libc6 || { echo "$deb has no library dependencies" >&2; exit 1; }
echo "install, consume, run and package: fine"

#!/usr/bin/env bash
# check_install.sh BUILD SCRATCH CONSUMER CMAKE CPACK CXX CXXFLAGS LDFLAGS README [LINTIAN]
#
# The installed tree and the Debian packages as an integrator and a user get
# them. Everything happens under SCRATCH: the packages are installed with dpkg
# into a root folder of their own there, never into the machine's, and the
# test works alike as root and not.
set -euo pipefail
build=$1 scratch=$2 consumer=$3 cmake=$4 cpack=$5 cxx=$6 cxxflags=$7 ldflags=$8 readme=$9 lintian=${10:-}

fail() {
  echo "$*" >&2
  exit 1
}
# Runs a command with its output kept in a log, shown when it fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; fail "failed: $*"; }
}

# A consumer project built with find_package(EpcTavik2) against PREFIX, run.
consume() {
  local prefix=$1 out=$2
  logged "$out-configure.log" "$cmake" -S "$consumer" -B "$out" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
  logged "$out-build.log" "$cmake" --build "$out"
  "$out/consumer"
  if [ -e "$out/consumer_testing" ]; then "$out/consumer_testing"; fi
}

# The installed epc-host on the default scenario, from another folder: it
# loads the plug-in of its own tree.
run_host() {
  local prefix=$1
  (cd "$scratch" && env -u LD_LIBRARY_PATH "$prefix/bin/epc-host" run >"$scratch/run.txt" 2>&1) || {
    cat "$scratch/run.txt"
    fail "the installed host failed"
  }
  grep -q "host        -> load $prefix/lib/.*/epc-tavik2/Epc_Tavik2.ProtocolsR742MNP.so" "$scratch/run.txt" || {
    cat "$scratch/run.txt"
    fail "the installed host did not load the installed plug-in"
  }
  tail -n 1 "$scratch/run.txt" | grep -q '^PASS: ' || { cat "$scratch/run.txt"; fail "the default scenario failed"; }
  "$prefix/bin/epc-host" list | grep -q '^default.scn ' || fail "list shows no installed scenario"
}

rm -rf "$scratch"
mkdir -p "$scratch"

echo "== install into a scratch prefix, then move it: the tree is relocatable"
logged "$scratch/install.log" "$cmake" --install "$build" --prefix "$scratch/first"
mv "$scratch/first" "$scratch/prefix"
prefix=$scratch/prefix
while IFS= read -r f; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case "$runpath" in
    '$ORIGIN'*) ;;
    *) fail "$f: RUNPATH '$runpath' is not relative to \$ORIGIN" ;;
  esac
  if grep -q "$build" <<<"$runpath"; then fail "$f: RUNPATH names the build tree"; fi
done < <(find "$prefix/bin" "$prefix/lib" -type f \( -name epc-host -o -name '*.so' \))
consume "$prefix" "$scratch/consumer-prefix"
run_host "$prefix"

echo "== the Debian packages"
logged "$scratch/cpack.log" bash -c "cd '$build' && '$cpack' -G DEB -B '$scratch/deb'"
debs=("$scratch"/deb/*.deb)
names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb --field "$deb" Package)"); done
[ "$(printf '%s\n' "${names[@]}" | LC_ALL=C sort | paste -sd ' ')" = "epc-tavik2 epc-tavik2-dev epc-tavik2-testing-dev" ] ||
  fail "unexpected packages: ${names[*]}"
deb_of() { ls "$scratch"/deb/"$1"_*.deb; }

# Each package holds what it is for, and nothing of another's.
expect_paths() {
  local package=$1
  shift
  dpkg-deb --contents "$(deb_of "$package")" | awk '{print $6}' >"$scratch/$package.contents"
  for path in "$@"; do
    grep -qx -- "$path" "$scratch/$package.contents" || fail "$package lacks $path"
  done
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
private=./usr/lib/$multiarch/epc-tavik2
cmakedir=./usr/lib/$multiarch/cmake/EpcTavik2
expect_paths epc-tavik2 ./usr/bin/epc-host "$private/Epc_Tavik2.ProtocolsR742MNP.so" "$private/libpri2.so" \
  "$private/libao.so" "$private/libao_testing.so" ./usr/share/epc-tavik2/example.settings \
  ./usr/share/epc-tavik2/scenarios/default.scn ./usr/share/man/man1/epc-host.1.gz \
  ./usr/share/man/man5/epc-host-scenario.5.gz \
  ./usr/share/bash-completion/completions/epc-host ./usr/share/doc/epc-tavik2/copyright \
  ./usr/share/doc/epc-tavik2/changelog.Debian.gz
expect_paths epc-tavik2-dev ./usr/include/epc_tavik2/IControllerState.h \
  ./usr/include/epc_tavik2/platform/zarn/iface/pri2/Module.h ./usr/include/epc_tavik2/platform/dml/dus.h \
  "$cmakedir/EpcTavik2Config.cmake" "$cmakedir/EpcTavik2Targets.cmake" ./usr/share/doc/epc-tavik2-dev/copyright \
  ./usr/share/doc/epc-tavik2-dev/changelog.Debian.gz
expect_paths epc-tavik2-testing-dev ./usr/include/epc_tavik2/platform/dml/dus_testing.h \
  ./usr/include/epc_tavik2/platform/zarn/iface/ao/testing/DeterministicObjectFactory.h \
  "$cmakedir/EpcTavik2TestingTargets.cmake" ./usr/share/doc/epc-tavik2-testing-dev/copyright \
  ./usr/share/doc/epc-tavik2-testing-dev/changelog.Debian.gz
! grep -h '\.so$\|^./usr/bin/' "$scratch/epc-tavik2-dev.contents" "$scratch/epc-tavik2-testing-dev.contents" ||
  fail "a development package holds a library or a program"
! grep -h '^./usr/include/' "$scratch/epc-tavik2.contents" || fail "the runtime package holds headers"
# No library in a folder of the system's (its name could clash), no empty
# folder, no include folder within another.
! grep -h "^./usr/lib/[^/]*\.so\|^./usr/lib/$multiarch/[^/]*\.so" "$scratch"/*.contents ||
  fail "a library outside the package's private folder"
! grep -h '/include/.*/include/' "$scratch"/*.contents || fail "an include folder within another"
for contents in "$scratch"/*.contents; do
  while IFS= read -r dir; do
    grep -q -- "^$dir." "$contents" || fail "$(basename "$contents" .contents) has the empty folder $dir"
  done < <(grep '/$' "$contents")
done

# The runtime's dependencies are the packages of the machine that built it;
# its binaries are stripped.
depends=$(dpkg-deb --field "$(deb_of epc-tavik2)" Depends)
grep -q libc6 <<<"$depends" || fail "epc-tavik2 has no library dependencies"
# The machine's installed packages and those they provide.
dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' |
  awk -F'|' '$1 ~ /^ii/ { print $2; n = split($3, p, / *, */); for (i = 1; i <= n; i++) { sub(/ .*/, "", p[i]); print p[i] } }' \
    >"$scratch/installed.txt"
for dep in $(sed 's/([^)]*)//g; s/,/ /g' <<<"$depends"); do
  grep -qx -- "$dep" "$scratch/installed.txt" || fail "epc-tavik2 depends on $dep, which is not installed here"
done
[ "$(dpkg-deb --field "$(deb_of epc-tavik2-dev)" Depends)" = "epc-tavik2 (= $(dpkg-deb --field "$(deb_of epc-tavik2)" Version))" ] ||
  fail "epc-tavik2-dev does not depend on its own runtime"
# The libraries are private: no ldconfig call or trigger, no maintainer script
# at all.
for deb in "${debs[@]}"; do
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v '^\./$\|^\./control$\|^\./md5sums$' || true)
  [ -z "$scripts" ] || fail "$deb has maintainer files: $scripts"
done
dpkg-deb --extract "$(deb_of epc-tavik2)" "$scratch/extracted"
unstripped=$(find "$scratch/extracted" -type f -exec file {} + | grep 'ELF.*not stripped' || true)
[ -z "$unstripped" ] || fail "unstripped binaries: $unstripped"

# The man page names every option that epc-host's help gives.
zcat "$scratch/extracted/usr/share/man/man1/epc-host.1.gz" >"$scratch/epc-host.1"
for option in $("$scratch/extracted/usr/bin/epc-host" --help | grep -o -- '--[a-z][a-z-]*' | sort -u) \
  $("$scratch/extracted/usr/bin/epc-host" explore --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -qF -- "${option//-/\\-}" "$scratch/epc-host.1" || fail "the man page lacks $option"
done
bash -n "$scratch/extracted/usr/share/bash-completion/completions/epc-host"

if [ -n "$lintian" ]; then
  echo "== lintian: no error, and each warning is one the README names with its reason"
  "$lintian" --fail-on none --tag-display-limit 0 "${debs[@]}" >"$scratch/lintian.txt" 2>"$scratch/lintian.err" || {
    cat "$scratch/lintian.err"
    fail "lintian did not run"
  }
  ! grep '^E: ' "$scratch/lintian.txt" || fail "lintian found errors"
  packaging=$(sed -n '/^## Debian packages/,/^## /p' "$readme")
  for tag in $(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' "$scratch/lintian.txt" | sort -u); do
    grep -qF -- "\`$tag\`" <<<"$packaging" || fail "lintian warns of $tag, which the README does not explain"
  done
  sed -n 's/^W: //p' "$scratch/lintian.txt"
else
  echo "== lintian is not installed: the packages are not checked with it"
fi

echo "== dpkg -i into a scratch root, consume, run, remove"
root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
: >"$admin/status"
# Not as root, dpkg unpacks as the user; its maintainer scripts would run
# outside a chroot, and the packages have none. The system libraries the
# runtime depends on are the machine's (checked above), not in this root.
dpkg_root() {
  env PATH="/usr/sbin:/sbin:$PATH" dpkg --root="$root" --log=/dev/null --force-not-root \
    --force-script-chrootless "$@"
}
logged "$scratch/dpkg-install.log" dpkg_root --force-depends -i "${debs[@]}"
for package in "${names[@]}"; do
  dpkg-query --admindir="$admin" -W -f='${Status}\n' "$package" | grep -qx 'install ok installed' ||
    fail "$package is not installed in the scratch root"
done
consume "$root/usr" "$scratch/consumer-deb"
run_host "$root/usr"
logged "$scratch/dpkg-purge.log" dpkg_root --purge "${names[@]}"
left=$(find "$root" -mindepth 1 -not -path "$admin/*" -not -path "$admin" -not -path "$root/var/lib" \
  -not -path "$root/var")
[ -z "$left" ] || fail "left behind after the packages were removed: $left"
! ls "$admin/info" | grep -q '^epc-tavik2' || fail "dpkg still keeps files of the packages"
if dpkg-query --admindir="$admin" -W 'epc-tavik2*' >/dev/null 2>&1; then
  fail "dpkg still knows the packages: $(dpkg-query --admindir="$admin" -W 'epc-tavik2*')"
fi
echo "install, consume, run, package, install the packages and remove them: fine"

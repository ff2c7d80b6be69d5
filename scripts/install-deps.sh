#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
#   scripts/install-deps.sh            everything the presets and the tests use
#   scripts/install-deps.sh --release  only what the release build of epc-host needs
#   scripts/install-deps.sh --fuzz     everything, and clang with libFuzzer
set -euo pipefail

# The release build, as its configure step finds it with the tests off: the
# compiler and build tools, Boost.Regex (the module), Boost.Context (the
# simulator's fibers, on which blocking items run), OpenSSL's libcrypto
# (the simulated engine's check of the controller's login), pkg-config and
# libedit (the shell's line editing), nlohmann-json (reports), mimalloc (the
# host's allocator; without it the C library's).
release=(
  cmake ninja-build g++ pkg-config
  libboost-regex-dev libboost-context-dev
  libssl-dev
  libedit-dev
  nlohmann-json3-dev
  libmimalloc-dev
)
# The tests and the checks: GoogleTest and GoogleMock, Google Benchmark and
# the Boost headers (Asio, the benchmarks' baseline), xmllint (the JUnit
# report and the picture), dpkg-dev and file (the Debian package's library
# dependencies), clang-format (the style gate), ping, iptables and iproute2
# (the ICMP helper against the system's ping, in a network namespace of the
# test's own), lintian, debootstrap, help2man and bash-completion (the Debian
# package, its man page and its completion, checked in a fresh chroot),
# gcovr (coverage), the Python schema checkers (the JSON and JUnit reports
# and the explorer's summary), rsvg-convert (the picture) and GNU parallel
# (the explorer's shards side by side).
checks=(
  libgtest-dev libgmock-dev
  libbenchmark-dev libboost-dev
  libxml2-utils
  dpkg-dev file
  clang-format
  iputils-ping iptables iproute2
  lintian debootstrap help2man bash-completion
  gcovr
  python3-jsonschema python3-xmlschema python3-junitparser
  librsvg2-bin
  parallel
)

packages=("${release[@]}")
case "${1:-}" in
  --release) ;;
  --fuzz) packages+=("${checks[@]}" clang libclang-rt-14-dev) ;;
  *) packages+=("${checks[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  # Another installation running at the same time holds dpkg's lock; wait
  # for it instead of failing.
  lock=(-o DPkg::Lock::Timeout=600)
  "${sudo_cmd[@]}" apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${lock[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

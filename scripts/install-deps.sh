#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
#   scripts/install-deps.sh            everything the presets and the tests use
#   scripts/install-deps.sh --release  only what the release build of epc-host needs
#   scripts/install-deps.sh --fuzz     everything, and clang with libFuzzer
set -euo pipefail

# The release build: the compiler and build tools, Boost.Regex (the module),
# pkg-config and libedit (the shell's line editing), nlohmann-json (reports).
release=(
  cmake ninja-build g++ pkg-config
  libboost-regex-dev
  libedit-dev
  nlohmann-json3-dev
)
# The tests and the checks: GoogleTest and GoogleMock, OpenSSL (the login
# token's comparison with an independent RC2 and MD5), Google Benchmark and
# the Boost headers (Asio, the benchmarks' baseline), xmllint (the JUnit
# report and the picture), dpkg-dev and file (the Debian package's library
# dependencies), lintian (the Debian packages' check), clang-format (the
# style gate), the JUnit and JSON schema checkers of the reports.
checks=(
  libgtest-dev libgmock-dev
  libbenchmark-dev libboost-dev
  libssl-dev
  libxml2-utils
  dpkg-dev file lintian
  clang-format
  iputils-ping iptables
  python3-xmlschema python3-jsonschema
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
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

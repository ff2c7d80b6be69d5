#!/usr/bin/env bash
# The style gate: every C++ file of the tree formatted as .clang-format says.
# Lists the files that are not and exits 1; fix them with clang-format -i.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C++ files found" >&2
  exit 1
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "check-format: the files above are not formatted (clang-format -i FILE...)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"

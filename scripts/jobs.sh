# Sourced by the scripts: the job count of their builds and test runs. It is
# --jobs N (or --jobs=N) among the script's arguments, else EPC_JOBS, else the
# processor count. epc_take_jobs sets "jobs" and leaves the other arguments,
# in their order, in "args".
epc_take_jobs() {
  local script=$1
  shift
  jobs=${EPC_JOBS:-$(nproc)}
  args=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --jobs)
        [ $# -ge 2 ] || { echo "$script: --jobs needs a count" >&2; exit 2; }
        jobs=$2
        shift 2 ;;
      --jobs=*) jobs=${1#--jobs=}; shift ;;
      *) args+=("$1"); shift ;;
    esac
  done
  case "$jobs" in
    '' | *[!0-9]* | 0*)
      echo "$script: the job count must be a whole number from 1 on, not '$jobs'" >&2
      exit 2 ;;
  esac
}

# Sourced by the scripts that run a test inside the isolated namespace. `skip WHY` says why the test
# cannot run here, adds it to the list of skipped tests scripts/test prints (HB_SKIPPED_LOG), and
# ends the script with CTest's skip code.
skip() {
  echo "SKIP: $*"
  local why
  why=$(printf '%s' "$*" | tr '\n' ' ')
  [ -z "${HB_SKIPPED_LOG:-}" ] ||
    printf '%s: %s\n' "${HB_TEST_ENTRY:-$(basename "$0")}" "$why" >>"$HB_SKIPPED_LOG"
  exit 77
}

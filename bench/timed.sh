# Sourced by the command benchmarks: timed LOG COMMAND... runs COMMAND with
# its standard output in LOG.out and prints its wall seconds and peak MB,
# from /usr/bin/time -v (its report in LOG.time).
timed() {
  local log="$1"; shift
  /usr/bin/time -v "$@" > "$log.out" 2> "$log.time"
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
                for (i = 1; i <= n; i++) s = s * 60 + t[i]; printf "%.2f ", s }
              /Maximum resident set size/ { printf "%.0f\n", $2 / 1024 }' "$log.time"
}

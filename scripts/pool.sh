# Sourced: pool_each FUNCTION ITEM... runs "FUNCTION ITEM REPORT" for each
# item in the background, at most $pool_jobs at once (default: one per
# core), then prints each item's report file in the items' order and sets
# pool_failed to the number of items whose function failed.
pool_jobs=${pool_jobs:-$(nproc)}
pool_each() {
  local function=$1 reports item i=0
  shift
  reports=$(mktemp -d)
  for item in "$@"; do
    while [ "$(jobs -rp | wc -l)" -ge "$pool_jobs" ]; do
      wait -n || true
    done
    ("$function" "$item" "$reports/$i" || touch "$reports/$i.failed") &
    i=$((i + 1))
  done
  wait
  pool_failed=0
  for ((i = 0; i < $#; i++)); do
    cat "$reports/$i"
    if [ -e "$reports/$i.failed" ]; then
      pool_failed=$((pool_failed + 1))
    fi
  done
  rm -rf "$reports"
}

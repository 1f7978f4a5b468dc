# Sourced: runs commands in the background, at most $pool_jobs at once.
#   pool_jobs=4; pool_start cmd args...; ...; wait
pool_jobs=${pool_jobs:-$(nproc)}
pool_start() {
  while [ "$(jobs -rp | wc -l)" -ge "$pool_jobs" ]; do
    wait -n || true
  done
  "$@" &
}

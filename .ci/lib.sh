# What the stages of continuous integration share; sourced by each of them.

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Runs apt-get with its arguments; while another install holds the package
# manager's locks it waits for it (up to 10 minutes) instead of failing: the
# dpkg lock through apt's own timeout, the lists lock of "update", which that
# timeout does not cover, by trying again.
apt_get() {
  local try out
  for try in $(seq 60); do
    if out=$(DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1); then
      printf '%s\n' "$out"
      return 0
    fi
    printf '%s\n' "$out" >&2
    grep -q 'Could not get lock' <<<"$out" || return 1
    echo "apt-get: another install holds the lock; waiting" >&2
    sleep 10
  done
  return 1
}

# Installs those of the Debian packages named that are not installed yet.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
  fi
}

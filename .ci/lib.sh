# What the stages of continuous integration share; sourced by each of them.

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Installs those of the Debian packages named that are not installed yet.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# Sourced by scripts/web and by the browser tests: installs the WebAssembly compiler, a
# headless browser and the browser driver (about 2 GB, so kept out of scripts/deps.sh).
#   vexo_install_web_deps        the compiler and node (enough for the wasm unit tests)
#   vexo_install_browser_deps    also the browser and the driver (web/e2e/node_modules)
vexo_web_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vexo_web_packages="emscripten nodejs"
vexo_browser_packages="chromium fonts-liberation npm"

vexo_web_apt() {
  local missing="" p
  for p in "$@"; do
    # nodejs may come from elsewhere: any working node will do.
    if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
    if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  echo "installing:$missing"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

vexo_install_web_deps() {
  . "$vexo_web_root/scripts/deps.sh"
  vexo_install_deps
  vexo_web_apt $vexo_web_packages
  # emcc's own scripts look for their node modules here when node is not Debian's.
  export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
}

vexo_install_browser_deps() {
  vexo_install_web_deps
  vexo_web_apt $vexo_browser_packages
  local e2e="$vexo_web_root/web/e2e"
  if [ ! -d "$e2e/node_modules/puppeteer-core" ]; then
    (cd "$e2e" && PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-audit --no-fund --silent puppeteer-core@24)
  fi
}

# Sourced by scripts/web and by the browser tests: installs the WebAssembly compiler, a
# headless browser and the browser driver (about 2 GB, so kept out of scripts/deps.sh).
#   vexo_install_web_deps        the compiler and node (enough for the wasm unit tests)
#   vexo_install_browser_deps    also the browser and the driver (web/e2e/node_modules)
vexo_web_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vexo_web_packages="emscripten nodejs"
vexo_browser_packages="chromium fonts-liberation npm"

# The packages through scripts/deps.sh's installer, less node and npm when some node is already
# there (it may come from elsewhere: any working node will do).
vexo_web_apt() {
  local wanted="" p
  for p in "$@"; do
    if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
    if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
    wanted="$wanted $p"
  done
  vexo_install_deps $wanted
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

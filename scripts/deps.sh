# Sourced by the set-up scripts: installs the Debian packages the project needs, if any are missing.
vexo_packages="cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core libpng-dev libyuv-dev libsndfile1-dev libsoxr-dev xvfb xdotool x11-apps x11-utils imagemagick xdg-utils xfonts-base"

vexo_install_deps() {
  local missing="" p
  for p in $vexo_packages "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  echo "installing:$missing"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

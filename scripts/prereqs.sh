# Sourced by the set-up scripts: need_packages PKG... installs the Debian
# packages that are missing (as root, or through sudo without a password), or
# names them exactly and stops.
need_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0   # not Debian: build with what is there
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q ' installed$' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing the missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=sudo
    else
      echo "These packages are needed: ${missing[*]}" >&2
      echo "Install them with: sudo apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# What the program and the sample run need, what the Debian package needs
# (cpack calls file and dpkg-shlibdeps), and what the tests need on top (the
# package test runs the installed program in a bwrap sandbox; the web page is
# checked in headless Chromium through chromedriver).
PELLOX_RUN_PACKAGES=(g++ cmake make unzip nlohmann-json3-dev)
PELLOX_PACKAGE_PACKAGES=(g++ cmake make nlohmann-json3-dev file dpkg-dev)
PELLOX_TEST_PACKAGES=("${PELLOX_RUN_PACKAGES[@]}" libgtest-dev arj zip lhasa p7zip-full tmux attr file dpkg-dev bubblewrap jamnntpd crashmail strace
                      python3 chromium chromium-driver)

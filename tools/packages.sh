# Sourced by the tools: installs the Debian packages the build needs, once.
# python3 runs the model generator, which a test compares with the committed
# models, and the end-to-end table of tools/bench.
zalmir_packages=(g++ cmake ninja-build flex bison pkg-config libxml2-dev libboost-dev
  libgtest-dev libbenchmark-dev python3)
# Only for the libFuzzer targets (tools/fuzz and the fuzz step of tools/test):
# clang and its sanitizer and fuzzer runtimes.
zalmir_fuzz_packages=(clang libclang-rt-14-dev)

zalmir_install_missing() {
  local missing=() package
  for package in "${zalmir_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

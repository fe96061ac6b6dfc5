#!/bin/sh
# Prints the Depends field of a Debian package whose binaries were built for
# another architecture than the build machine's. dpkg-shlibdeps cannot serve
# there: this machine's dpkg database knows the target's C library only as a
# cross-compiler package (libc6-armhf-cross), not as the target's libc6.
#
# Each library a binary needs (DT_NEEDED) gives a package by the table below;
# its minimum version is the highest of the symbol versions the binary needs
# from that library (its version references):
# - GLIBC_x.y of the C library needs libc6 (>= x.y): Debian's libc6 symbols
#   files give every symbol of version GLIBC_x.y the minimum version x.y, on
#   every architecture;
# - any other version (GLIBCXX_, CXXABI_, GCC_, and GLIBC_2.0 of libgcc_s on
#   i386) is looked up in the line "VERSION@VERSION minimum" of the package's
#   symbols file on this machine: the cross package's, the target's, the
#   32-bit multilib package's for i386, or else this machine's own, since a
#   version node names the same release on every architecture.
# A library or a version that is not known stops with a message: a guessed
# dependency would be worse than none.
#
# Usage: deb-depends.sh READELF DEBIAN-ARCH BINARY...
set -eu
readelf=$1
arch=$2
shift 2
info=/var/lib/dpkg/info
host=$(dpkg --print-architecture)

package_of() {
  case $1 in
    libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | librt.so.1 | ld-linux*.so.*) echo libc6 ;;
    libstdc++.so.6) echo libstdc++6 ;;
    libgcc_s.so.1) echo libgcc-s1 ;;
    *) return 1 ;;
  esac
}

minimum_of() { # package version-node
  case $1:$2 in
    libc6:GLIBC_PRIVATE) return 0 ;;
    libc6:GLIBC_[0-9]*) echo "${2#GLIBC_}"; return 0 ;;
  esac
  multilib=""
  [ "$arch" != i386 ] || multilib="$info/lib32${1#lib}.symbols"
  for f in "$info/$1-$arch-cross.symbols" "$info/$1:$arch.symbols" $multilib "$info/$1:$host.symbols" \
           "$info/$1.symbols"; do
    [ -r "$f" ] || continue
    v=$(awk -v node="$2@$2" '$1 == node { print $2; exit }' "$f")
    if [ -n "$v" ]; then echo "$v"; return 0; fi
  done
  return 1
}

pairs=$(mktemp)
dynamic=$(mktemp)
trap 'rm -f "$pairs" "$dynamic"' EXIT
for bin in "$@"; do
  LC_ALL=C "$readelf" -d -V "$bin" > "$dynamic"
  # "needed SONAME" for every DT_NEEDED entry, "ref SONAME VERSION" for
  # every version reference.
  awk '
    /\(NEEDED\)/ { s = $0; sub(/.*\[/, "", s); sub(/\].*/, "", s); print "needed", s }
    /^Version /  { needs = /^Version needs/ }
    needs && / File: / { for (i = 1; i <= NF; i++) if ($i == "File:") file = $(i + 1) }
    needs && / Name: / { for (i = 1; i <= NF; i++) if ($i == "Name:") print "ref", file, $(i + 1) }
  ' "$dynamic" | while read -r kind soname node; do
    if ! pkg=$(package_of "$soname"); then
      echo "deb-depends.sh: $bin needs $soname, which has no package in the table" >&2
      exit 1
    fi
    if [ "$kind" = needed ]; then
      echo "$pkg"
    elif ! min=$(minimum_of "$pkg" "$node"); then
      echo "deb-depends.sh: no minimum version of $pkg is known for $node ($bin, $soname)" >&2
      exit 1
    elif [ -n "$min" ]; then
      echo "$pkg $min"
    fi
  done >> "$pairs"
done

# One entry per package, with the highest minimum version.
depends=""
for pkg in $(awk '{ print $1 }' "$pairs" | sort -u); do
  best=""
  for v in $(awk -v p="$pkg" '$1 == p && NF == 2 { print $2 }' "$pairs"); do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  entry=$pkg
  [ -z "$best" ] || entry="$pkg (>= $best)"
  depends=${depends:+$depends, }$entry
done
echo "$depends"

#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 chroot made with debootstrap, then runs both
# programs there. Needs root and the Debian mirror (network); the chroot is removed afterwards.
# Usage: tools/checkPackageInChroot.sh [PACKAGE.deb]   (default: build-package/plenvora_*.deb, from ./do package)
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:-$(ls build-package/plenvora_*.deb 2>/dev/null | head -1)}
[ -f "$deb" ] || { echo "no package: run ./do package first, or name the .deb"; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "debootstrap and chroot need root"; exit 2; }
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
command -v debootstrap >/dev/null || apt-get install -y -qq --no-install-recommends debootstrap

root=$(mktemp -d "${TMPDIR:-/var/tmp}/plenvora-chroot.XXXXXX")
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

echo "== debootstrap bookworm into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 || { tail -20 "$root.log"; exit 1; }
rm -f "$root.log"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
# A small video for the FFmpeg reader, whose libraries the programs load only when a video needs them.
video=0
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -frames:v 30 -c:v ffv1 -pix_fmt gray "$root/tmp/video.mkv"
  video=1
fi
mount -t proc proc "$root/proc"

echo "== apt install ./$(basename "$deb")"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive VIDEO=$video sh -ec '
  cd /tmp
  apt-get update -qq
  apt install -y -qq ./plenvora_*.deb >/tmp/apt.log 2>&1 || { tail -20 /tmp/apt.log; exit 1; }
  echo "== plenvora-cli --help"
  plenvora-cli --help >/tmp/help.txt
  head -n 3 /tmp/help.txt
  if [ "$VIDEO" = 1 ]; then
    echo "== plenvora-cli video.mkv"
    plenvora-cli --no-settings --quiet --output-dir /tmp/out /tmp/video.mkv
    ls /tmp/out
  fi
  echo "== QT_QPA_PLATFORM=offscreen plenvora --version"
  QT_QPA_PLATFORM=offscreen plenvora --version
'
echo "== the package installs and both programs run in a fresh Debian 12"

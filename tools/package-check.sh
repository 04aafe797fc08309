#!/usr/bin/env bash
# Builds the Debian packages (tools/package.sh) and checks what they hold:
# vindrel-batch alone needs no Qt Widgets and no translations; vindrel (the
# window) depends on it and recommends Qt's translations; both programs carry
# Debian's hardening (hardening-check); the AppStream metadata names every
# photo type; and the mailcap entries Debian's update-mime would make from the
# installed files do not name the program (it edits photos, it does not view
# them). Installs what it needs when run as root (tools/deps.sh).
#   tools/package-check.sh [BUILD_DIR]     default: build-release
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
tools/deps.sh build package package-check
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

start=$(date +%s.%N)
rm -f "$build"/vindrel*.deb
bash tools/package.sh "$build" >/dev/null
built=$(date +%s.%N)
batchDeb=$(ls "$build"/vindrel-batch_*.deb)
windowDeb=$(ls "$build"/vindrel_*.deb)
version=$(dpkg-deb -f "$batchDeb" Version)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The control fields.
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$batchDeb" Package)" = vindrel-batch ] || fail "the command's package is not named vindrel-batch"
[ "$(field "$windowDeb" Package)" = vindrel ] || fail "the window's package is not named vindrel"
case "$(field "$batchDeb" Depends) $(field "$batchDeb" Recommends)" in
  *libqt6widgets* | *qt6-translations*) fail "vindrel-batch pulls in Qt Widgets or translations: $(field "$batchDeb" Depends)" ;;
esac
case ", $(field "$batchDeb" Depends)," in
  *", fonts-dejavu-core,"* | *", fonts-dejavu-core "*) ;;
  *) fail "vindrel-batch does not depend on the text line's default font: $(field "$batchDeb" Depends)" ;;
esac
case ", $(field "$windowDeb" Depends)," in
  *", vindrel-batch (= $version),"*) ;;
  *) fail "vindrel does not depend on vindrel-batch (= $version): $(field "$windowDeb" Depends)" ;;
esac
case "$(field "$windowDeb" Depends)" in
  *qt6-translations*) fail "the translations are a dependency, not a recommendation" ;;
esac
case "$(field "$windowDeb" Recommends)" in
  *qt6-translations-l10n*) ;;
  *) fail "vindrel does not recommend qt6-translations-l10n" ;;
esac

# The files: each program in its own package, nothing of the window's in the command's.
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$'; }
contents "$batchDeb" >"$work/batch.list"
contents "$windowDeb" >"$work/window.list"
for file in /usr/bin/vindrel-batch /usr/share/man/man1/vindrel-batch.1.gz /usr/share/doc/vindrel-batch/copyright; do
  grep -qx "$file" "$work/batch.list" || fail "vindrel-batch lacks $file"
done
for file in /usr/bin/vindrel /usr/share/applications/vindrel.desktop /usr/share/doc/vindrel/copyright \
  /usr/share/metainfo/io.github.vindrel.Vindrel.metainfo.xml /usr/lib/mime/packages/vindrel; do
  grep -qx "$file" "$work/window.list" || fail "vindrel lacks $file"
done
! grep -E '^/usr/bin/vindrel$|/applications/|/icons/|/metainfo/|\.qm$' "$work/batch.list" ||
  fail "vindrel-batch holds files of the window"
[ -z "$(comm -12 <(sort "$work/batch.list") <(sort "$work/window.list"))" ] || fail "a file is in both packages"

# The programs as installed: what they link, their hardening, that they run.
root=$work/root
dpkg-deb -x "$batchDeb" "$root"
dpkg-deb -x "$windowDeb" "$root"
! readelf -d "$root/usr/bin/vindrel-batch" | grep -q 'libQt6Widgets' || fail "vindrel-batch links Qt Widgets"
# Every library the command links is one its package depends on (the metadata
# libraries, Exiv2 and libheif, among them).
for lib in $(readelf -d "$root/usr/bin/vindrel-batch" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
  # Read to the end (no early exit), so that no writer dies of a closed pipe under pipefail.
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && !found {found = $NF} END {print found}')
  owner=$({ dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null || true; } | sed -n '1s/:.*//p')
  [ -n "$owner" ] || fail "no installed package holds $lib, which vindrel-batch links"
  case ", $(field "$batchDeb" Depends)," in
    *", $owner "* | *", $owner,"*) ;;
    *) fail "vindrel-batch links $lib of $owner but does not depend on it: $(field "$batchDeb" Depends)" ;;
  esac
done
# Debian 12's dpkg-buildflags gives no control-flow protection (-fcf-protection):
# everything else hardening-check knows is required.
hardening-check --nocfprotection "$root/usr/bin/vindrel-batch" "$root/usr/bin/vindrel" >"$work/hardening" ||
  { cat "$work/hardening" >&2; fail "a program lacks Debian's hardening"; }
[ "$("$root/usr/bin/vindrel-batch" --version)" = "vindrel-batch ${version%-*}" ] || fail "the packaged vindrel-batch does not run"

# AppStream names every photo type the program reads, as the desktop entry does.
for type in image/jpeg image/png image/tiff image/bmp image/heic image/heif image/avif image/webp; do
  grep -q "<mediatype>$type</mediatype>" "$root/usr/share/metainfo/io.github.vindrel.Vindrel.metainfo.xml" ||
    fail "the AppStream metadata does not name $type"
  grep -q "^MimeType=.*$type;" "$root/usr/share/applications/vindrel.desktop" || fail "the desktop entry does not open $type"
done

# mailcap: Debian's own update-mime, pointed at the installed files alone,
# writes the entries an installation would add to /etc/mailcap. None may name
# the program. Without the package's own list, update-mime would take one per
# type from the desktop entry: checked first, so that the check sees them.
mailcapOf() { # root -> the mailcap update-mime writes for it
  sed -e "s|^my \$mimedir\s*=.*|my \$mimedir = '$1/usr/lib/mime/packages';|" \
    -e "s|^my \$appsdir\s*=.*|my \$appsdir = '$1/usr/share/applications';|" \
    -e "s|^my \$mailcap\s*=.*|my \$mailcap = '$1/mailcap';|" \
    -e "s|^my \$orderfile\s*=.*|my \$orderfile = '$1/mailcap.order';|" /usr/sbin/update-mime >"$work/update-mime"
  rm -f "$1/mailcap"
  perl "$work/update-mime" && cat "$1/mailcap"
}
mkdir -p "$work/bare/usr/lib/mime/packages" "$work/bare/usr/share/applications"
cp "$root/usr/share/applications/vindrel.desktop" "$work/bare/usr/share/applications/"
grep -q '^image/webp; vindrel ' <(mailcapOf "$work/bare") || fail "update-mime no longer reads desktop entries as this check expects"
if grep -i 'vindrel' <(mailcapOf "$root") >&2; then fail "installing vindrel adds the mailcap entries above"; fi

finished=$(date +%s.%N)
awk -v b="$(basename "$batchDeb")" -v w="$(basename "$windowDeb")" -v s="$start" -v m="$built" -v f="$finished" \
  'BEGIN { printf "package-check: %s and %s: split, hardened, no Qt Widgets in the command, no mailcap entry;" \
                  " built in %.0f s, checked in %.1f s\n", b, w, m - s, f - m }'

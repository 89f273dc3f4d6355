#!/usr/bin/env bash
# Follows the README's packager builds in a minimal Debian 12 root that holds
# only the packages the README lists, so that a missing package is found
# here and not by the first packager to try.
#   minimal_root_test.sh SOURCE_DIR BUILD_DIR [README]
# Each sh block of the README's "Installing" section that installs packages
# with apt and the programs with cmake --install is a recipe: the packages
# it names, and its other commands.
# For every recipe a root is made with mmdebstrap (or debootstrap) from this
# machine's apt sources and kept as a tarball under BUILD_DIR/minimal-root,
# named by its package list, so that later runs download nothing. In a copy
# of that root the source tree is built by the recipe's commands, installed
# into a DESTDIR, and the installed hueward-survey surveys a small folder.
# One recipe must build the dialog, and one must build the command line
# without Qt. Exits 77 (a skip for ctest) where no root can be made: no
# mmdebstrap or debootstrap, neither root nor a user namespace, or no
# network and no tarball kept from before.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(mkdir -p "$2" && cd "$2" && pwd)
readme=${3:-$source_dir/README.md}
suite=bookworm
fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
seconds() { date +%s; }

# --- The recipes, read from the README. -------------------------------------
# One line per command: continuation lines joined, trailing comments cut.
recipes=$(awk '
  /^## / { inside = ($0 == "## Installing") }
  !inside { next }
  /^```sh/ { block++; in_code = 1; line = ""; next }
  /^```/ { in_code = 0; next }
  !in_code { next }
  {
    text = $0
    sub(/[ \t]+#.*$/, "", text)
    if (text ~ /\\$/) { sub(/\\$/, "", text); line = line text " "; next }
    line = line text
    gsub(/[ \t]+/, " ", line); sub(/^ /, "", line); sub(/ $/, "", line)
    if (line != "") print block "\t" line
    line = ""
  }' "$readme")
recipe_blocks=()
while read -r block; do
  recipe_blocks+=("$block")
done < <(awk -F'\t' '$2 ~ /(^|[ ;&])apt(-get)? install / { apt[$1] = 1 }
                     $2 ~ /^cmake --install / { install[$1] = 1 }
                     END { for (block in apt) if (block in install) print block }' <<<"$recipes" | sort -n)
[ "${#recipe_blocks[@]}" -gt 0 ] ||
  fail "$readme: no sh block in its Installing section installs packages with apt and builds with cmake --install"

recipe_packages() {
  awk -F'\t' -v block="$1" '$1 == block && $2 ~ /apt(-get)? install / {
    n = split($2, word, " "); after = 0
    for (i = 1; i <= n; i++) {
      if (after && word[i] !~ /^-/) print word[i]
      if (word[i] == "install") after = 1
    }
  }' <<<"$recipes" | sort -u
}
recipe_commands() {
  awk -F'\t' -v block="$1" '$1 == block && $2 !~ /apt(-get)? install / { print $2 }' <<<"$recipes" |
    sed 's/^sudo //'
}

# Both builds are there: the dialog, and the command line with no Qt at all.
dialog_recipe=
command_line_recipe=
for block in "${recipe_blocks[@]}"; do
  packages=$(recipe_packages "$block")
  commands=$(recipe_commands "$block")
  [ -n "$packages" ] || fail "$readme: recipe $block names no packages"
  if grep -q -- '-DHUEWARD_BUILD_DIALOG=OFF' <<<"$commands"; then
    if grep -qi 'qt' <<<"$packages"; then
      fail "$readme: the command-line recipe $block installs Qt: $(grep -i qt <<<"$packages" | tr '\n' ' ')"
    fi
    command_line_recipe=$block
  else
    dialog_recipe=$block
  fi
done
[ -n "$dialog_recipe" ] || fail "$readme: no recipe builds the dialog"
[ -n "$command_line_recipe" ] || fail "$readme: no recipe builds the command line alone (-DHUEWARD_BUILD_DIALOG=OFF)"

# --- What this machine can do. ----------------------------------------------
if [ "$(id -u)" -eq 0 ]; then
  mode=root
  enter=(unshare --mount --pid --fork)
else
  mode=unshare
  enter=(unshare --map-root-user --mount --pid --fork)
  # What the build needs of a user namespace: mounts in it.
  "${enter[@]}" sh -c 'mount -t proc proc /proc' 2>/dev/null ||
    skip "not root, and no user namespace with mounts can be made"
  grep -q "^$(id -un):" /etc/subuid 2>/dev/null || skip "not root, and $(id -un) has no range in /etc/subuid"
  command -v newuidmap >/dev/null || skip "not root, and no newuidmap (uidmap) for mmdebstrap's user namespace"
fi
if command -v mmdebstrap >/dev/null; then
  maker=mmdebstrap
elif command -v debootstrap >/dev/null && [ "$mode" = root ]; then
  maker=debootstrap
else
  skip "neither mmdebstrap nor (as root) debootstrap is installed"
fi
command -v dpkg >/dev/null || skip "not a Debian machine: no dpkg"
arch=$(dpkg --print-architecture)

# This machine's sources for the suite, deb822 stanzas and one-line entries
# both; deb.debian.org where it has none.
host_sources() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v RS= -v ORS='\n\n' -v suite="$suite" '$0 ~ ("Suites:[^\n]*" suite) && $0 !~ /Enabled: *no/' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    grep -E "^deb .* $suite[ -]" "$file" || true
  done
}
sources=$(host_sources)
mirror_host=$(sed -n -E 's%^(URIs:|deb) .*https?://([^/ ]*).*$%\2%p' <<<"$sources" | head -n 1)
[ -n "$mirror_host" ] || mirror_host=deb.debian.org

# The roots kept, and this run's copies of them, a few gigabytes, in the
# build folder rather than a /tmp that may be memory.
cache=$build_dir/minimal-root
mkdir -p "$cache"
# A run that was killed leaves its copies behind; one older than ctest's
# half hour for this test, twice over, is no longer running.
find "$cache" -maxdepth 1 -name 'run.*' -mmin +60 -exec chmod -R u+w {} + -exec rm -rf {} + 2>/dev/null || true
work=$(mktemp -d "$cache/run.XXXXXX")
cleanup() {
  # A build's files inside the root may be read-only; make them removable.
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The root for a package list, as a tarball, made once; its path in $tarball.
root_tarball() {
  local packages=$1 key
  key=$(printf '%s %s %s\n' "$suite" "$arch" "$packages" | sha256sum | cut -c1-16)
  tarball=$cache/$suite-$arch-$key.tar
  if [ ! -f "$tarball" ]; then
    timeout 10 bash -c "exec 3<>/dev/tcp/$mirror_host/80" 2>/dev/null ||
      skip "no network: $mirror_host cannot be reached, and no root is kept in $cache"
    local started list log=$cache/$suite-$arch-$key.log
    started=$(seconds)
    list=$(tr '\n' ',' <<<"$packages" | sed 's/,$//')
    echo "making a $suite root with $list"
    if [ "$maker" = mmdebstrap ]; then
      # apt installs no recommended packages here, as --no-install-recommends.
      if [ -n "$sources" ]; then
        mmdebstrap --mode="$mode" --variant=apt --format=tar --include="$list" \
          "$suite" "$tarball.part" - <<<"$sources" >"$log" 2>&1 || { tail -n 40 "$log"; fail "mmdebstrap"; }
      else
        mmdebstrap --mode="$mode" --variant=apt --format=tar --include="$list" \
          "$suite" "$tarball.part" >"$log" 2>&1 || { tail -n 40 "$log"; fail "mmdebstrap"; }
      fi
    else
      local target=$work/debootstrap
      debootstrap --variant=minbase --include="$list" "$suite" "$target" "http://$mirror_host/debian" \
        >"$log" 2>&1 || { tail -n 40 "$log"; fail "debootstrap"; }
      # Without the packages it downloaded, as mmdebstrap leaves its root.
      tar -C "$target" --numeric-owner --exclude='./var/cache/apt/archives/*.deb' -cf "$tarball.part" . ||
        fail "packing the debootstrap root"
      rm -rf "$target"
    fi
    mv "$tarball.part" "$tarball"
    echo "root made in $(($(seconds) - started)) s, kept as $tarball ($(du -h "$tarball" | cut -f1))"
  fi
}

# The source tree as it is, without build folders: what git tracks and what
# it would not ignore, else everything but build* and .git.
source_archive=$work/source.tar
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1 &&
   [ "$(git -C "$source_dir" rev-parse --show-toplevel)" = "$source_dir" ]; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' path; do [ -e "$path" ] && printf '%s\0' "$path"; done |
    tar --null -T - -cf "$source_archive")
else
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf "$source_archive" .
fi

# Two pictures with one palette: the survey lists one group of both.
pictures=$work/pictures
mkdir "$pictures"
printf 'GIF89a\001\000\001\000\000\000\000\377\000\000\000\000\000' >"$pictures/red.gif"
cp "$pictures/red.gif" "$pictures/also red.gif"
want=$(printf '2, also red.gif, red.gif\r\n' | od -An -c | tr -s ' ')

# Builds one recipe in a fresh copy of its root and checks what it installed.
run_recipe() {
  local block=$1 what=$2 packages commands command root started
  packages=$(recipe_packages "$block")
  commands=$(recipe_commands "$block")
  echo "== $what: $(tr '\n' ' ' <<<"$packages")"
  root_tarball "$packages"
  root=$work/root-$block
  mkdir "$root"
  tar -C "$root" --exclude='./dev/*' -xf "$tarball" $([ "$mode" = root ] || echo --no-same-owner) ||
    fail "unpacking $tarball"
  mkdir -p "$root/src" "$root/pictures"
  tar -C "$root/src" -xf "$source_archive"
  cp "$pictures"/* "$root/pictures/"
  {
    echo 'set -eux'
    echo 'cd /src'
    # Each line stops the recipe when it fails, whichever part of an && fails.
    while IFS= read -r command; do
      printf '%s || { echo "failed: %s" >&2; exit 1; }\n' "$command" "${command//\"/\\\"}"
    done <<<"$commands"
    echo '/stage/usr/bin/hueward-survey --version'
    echo '/stage/usr/bin/hueward-survey /pictures >/report'
    if [ "$what" = dialog ]; then
      echo '/stage/usr/bin/hueward --version'
    fi
  } >"$root/recipe.sh"
  started=$(seconds)
  # A mount namespace of its own: /dev and /proc are let go when it ends.
  # The build runs on every core, as a packager's would.
  "${enter[@]}" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LC_ALL=C.UTF-8 DESTDIR=/stage CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" ROOT="$root" \
    bash -c 'mount --rbind /dev "$ROOT/dev" && mount -t proc proc "$ROOT/proc" &&
             exec chroot "$ROOT" /bin/bash /recipe.sh' >"$work/$what.log" 2>&1 ||
    { tail -n 60 "$work/$what.log"; fail "the $what recipe in a root of only its packages"; }
  echo "built, installed and run in $(($(seconds) - started)) s"
  grep -qx 'hueward-survey [0-9.]*' "$work/$what.log" ||
    fail "$what: hueward-survey --version printed no version"
  [ "$(od -An -c "$root/report" | tr -s ' ')" = "$want" ] ||
    fail "$what: the installed hueward-survey gave: $(od -An -c "$root/report" | tr -s ' ')"
  if [ "$what" = dialog ]; then
    grep -qx 'hueward [0-9.]*' "$work/$what.log" || fail "dialog: hueward --version printed no version"
  else
    [ ! -e "$root/stage/usr/bin/hueward" ] || fail "the command-line build installed the dialog"
  fi
  rm -rf "$root"
}

# Both recipes are followed, so that one run tells of both. Each runs in a
# subshell of its own, where a failure ends that recipe alone.
total_started=$(seconds)
failed=()
set +e
for recipe in "dialog $dialog_recipe" "command-line $command_line_recipe"; do
  (set -e; run_recipe "${recipe#* }" "${recipe%% *}")
  status=$?
  [ "$status" -ne 77 ] || exit 77
  [ "$status" -eq 0 ] || failed+=("${recipe%% *}")
done
set -e
[ "${#failed[@]}" -eq 0 ] || fail "in a root of only the packages it lists, the README's recipe fails: ${failed[*]}"
echo "both recipes followed in $(($(seconds) - total_started)) s"

#!/usr/bin/env bash
# Takes an administrator's own rules and hash lists into a bases folder: every rule file of
# rules/ is compiled with libyara (yarac, from Debian's yara package) and every hash list of
# hashes/ is checked line by line; a file that fails is named with its line and error and nothing
# is changed. Then the manifest ozvbase.mft is rewritten (through a temporary file renamed over
# it) listing every file of both folders with its size and SHA-256, under a new version so that
# verdicts kept under the earlier bases are not trusted again.
#
#   scripts/update-bases.sh BASES_FOLDER
set -euo pipefail

me=update-bases
fail() {
  echo "$me: $*" >&2
  exit 1
}

[ $# -eq 1 ] || { echo "usage: $0 BASES_FOLDER" >&2; exit 2; }
folder=${1%/}
[ -d "$folder" ] && [ ! -L "$folder" ] || fail "<$folder> is not a folder"
command -v yarac >/dev/null || fail "yarac is not installed (the Debian package yara)"
manifest="$folder/ozvbase.mft"

work=$(mktemp -d "${TMPDIR:-/tmp}/quibl-update-bases-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The files to list: every entry of rules/ and hashes/, which must be plain files with names the
# manifest can hold.
files=()
for sub in rules hashes; do
  [ -e "$folder/$sub" ] || continue
  [ -d "$folder/$sub" ] && [ ! -L "$folder/$sub" ] || fail "<$sub> is not a folder"
  while IFS= read -r -d '' path; do
    name=${path#"$folder/"}
    [ -f "$path" ] && [ ! -L "$path" ] || fail "$name: not a plain file"
    [[ $name =~ ^(rules|hashes)/[A-Za-z0-9._+-]+$ ]] ||
      fail "$name: a name of letters, digits and . _ + - only"
    files+=("$name")
  done < <(find "$folder/$sub" -mindepth 1 -maxdepth 1 -print0 | sort -z)
done
[ ${#files[@]} -gt 0 ] || fail "no file in <$folder/rules> or <$folder/hashes>"

# The rules: each file alone, so that an error names its file, then all of them together as the
# engine compiles them (one namespace per file stem), with the externals the engine defines.
externals=(-d object_type=3 -d object_path= -d in_archive=false)
sources=()
for name in "${files[@]}"; do
  [[ $name == rules/*.yar ]] || continue
  path="$folder/$name"
  if [ "$(tr -d '\000' <"$path" | wc -c)" -ne "$(wc -c <"$path")" ]; then
    fail "$name: a NUL byte"
  fi
  stem=$(basename "$name" .yar)
  if ! yarac "${externals[@]}" "$stem:$path" "$work/one.yarc" >"$work/out" 2>&1; then
    sed -n 's/^error: .*(\([0-9][0-9]*\)): \(.*\)$/line \1: \2/p; t; s/^error: //p' "$work/out" |
      head -n 5 | sed "s|^|$me: $name: |" >&2
    fail "$name does not compile; nothing was changed"
  fi
  sources+=("$stem:$path")
done
if [ ${#sources[@]} -gt 0 ] && ! yarac "${externals[@]}" "${sources[@]}" "$work/all.yarc" \
  >"$work/out" 2>&1; then
  sed "s|^|$me: |" "$work/out" >&2
  fail "the rules do not compile together; nothing was changed"
fi

# The hash lists, as the engine reads them: "<md5|sha256> <hex>[:<size>] <danger> <type> <name>",
# text after # ignored.
for name in "${files[@]}"; do
  [[ $name == hashes/*.hsh ]] || continue
  path="$folder/$name"
  if [ "$(tr -d '\000' <"$path" | wc -c)" -ne "$(wc -c <"$path")" ]; then
    fail "$name: a NUL byte"
  fi
  if ! LC_ALL=C awk -v name="$name" -v me="$me" '
    {
      line = $0
      sub(/#.*/, "", line)
      gsub(/\r/, "", line)
      if (line ~ /^[ \t]*$/) next
      n = split(line, w, /[ \t]+/)
      first = (w[1] == "") ? 2 : 1
      kind = w[first]; hex = w[first + 1]; danger = w[first + 2]; type = w[first + 3]
      sized = index(hex, ":"); size = substr(hex, sized + 1)
      if (sized) hex = substr(hex, 1, sized - 1)
      why = ""
      if (kind != "md5" && kind != "sha256") why = "unknown hash kind"
      else if (sized && (size !~ /^[0-9]+$/ || length(size) > 20 ||
                         (length(size) == 20 && size > "18446744073709551615"))) why = "bad size"
      else if (hex !~ /^[0-9A-Fa-f]+$/ || length(hex) != (kind == "md5" ? 32 : 64)) why = "bad digest"
      else if (danger !~ /^(high|medium|low|info|silent|good)$/) why = "bad danger"
      else if (type !~ /^[0-9]+$/ || length(type) > 10 || type + 0 > 4294967295) why = "bad type"
      else if (n < first + 4 || w[first + 4] == "") why = "no name"
      if (why != "") {
        printf "%s: %s: line %d: %s\n", me, name, NR, why > "/dev/stderr"
        bad = 1
        exit
      }
    }
    END { exit bad }' "$path"; then
    fail "$name is malformed; nothing was changed"
  fi
done

# A new version: the one before without an earlier local stamp, then this update's time.
version=base
if [ -f "$manifest" ]; then
  old=$(sed -n 's/^version[ \t][ \t]*//p' "$manifest" | head -n 1 | tr -d '\r')
  [ -n "$old" ] && version=${old%%+local.*}
fi
stamp=$(date -u +%Y%m%dT%H%M%SZ)
{
  echo "format 1"
  echo "version $version+local.$stamp"
  echo "time $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  for name in "${files[@]}"; do
    size=$(wc -c <"$folder/$name")
    sha=$(sha256sum <"$folder/$name" | cut -d' ' -f1)
    echo "file $name $size $sha"
  done
} >"$work/manifest"

tmp=$(mktemp "$folder/.ozvbase.mft.XXXXXX")
cat "$work/manifest" >"$tmp"
chmod 0644 "$tmp"
sync "$tmp"
mv -f "$tmp" "$manifest"
sync "$folder"
echo "$me: <$manifest> lists ${#files[@]} files, version $version+local.$stamp"

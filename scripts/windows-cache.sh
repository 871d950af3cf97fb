# shellcheck shell=bash
# Sourced by the scripts that build a library for 64-bit Windows from
# Debian's own source package (scripts/windows-qt, scripts/windows-openssl).
# Each builds once per machine into a cache outside the tree, one folder per
# source version, and reuses it afterwards.
#
#   windows_cache NAME VERSION   take the cache quillory-windows-NAME and its
#                                lock; if VERSION is built there, print its
#                                prefix and end the script; else set $root,
#                                $prefix and an empty work folder $work
#   windows_apt                  set $aptopts to the private apt
#                                configuration below, and update its lists
#   windows_source PACKAGE VERSION...
#                                fetch and unpack PACKAGE's source into
#                                $work, of the first VERSION the archive
#                                gives; set $src and $source_version
#   windows_cache_done           move $prefix.partial into place as $prefix,
#                                remove $work, print $prefix
#
# The cache is /var/cache/quillory-windows-NAME for root, else
# $XDG_CACHE_HOME/quillory-windows-NAME; QUILLORY_WINDOWS_NAME_CACHE (NAME
# in capitals) overrides.

windows_cache() {
  windows_name=$1
  local override=QUILLORY_WINDOWS_${1^^}_CACHE
  if [ -n "${!override:-}" ]; then
    root=${!override}
  elif [ "$(id -u)" -eq 0 ]; then
    root=/var/cache/quillory-windows-$1
  else
    root=${XDG_CACHE_HOME:-$HOME/.cache}/quillory-windows-$1
  fi
  mkdir -p "$root"
  prefix=$root/$2

  # One build at a time; whoever waited finds the finished one.
  exec 9>"$root/lock"
  flock 9
  if [ -d "$prefix" ]; then
    readlink -f "$prefix"
    exit 0
  fi

  # Everything is made in a work folder and the installed library moved
  # into place whole at the end, so a build that was cut off leaves no
  # prefix.
  work=$root/work-$2
  rm -rf "$work" "$prefix.partial"
  mkdir -p "$work"
}

log() { echo "windows-$windows_name: $*" >&2; }

# The sources come through an apt configuration of its own that reads the
# source side of the archives the machine already uses; the machine's own
# sources, lists and cache stay as they are.
windows_apt() {
  local apt=$root/apt
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
    sort -u | sed 's/^/deb-src /' >"$apt/sources.list"
  [ -s "$apt/sources.list" ] || { log "no Debian archive in the apt sources"; exit 1; }
  aptopts=(
    -o "Dir::Etc::SourceList=$apt/sources.list"
    -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::State::Lists=$apt/lists"
    -o "Dir::Cache=$apt/cache"
  )
  apt-get "${aptopts[@]}" -q update >&2
}

# The first of the VERSIONs the archive gives whole; none ends the script.
windows_source() {
  local package=$1 version
  shift
  for version; do
    log "fetching $package $version"
    rm -rf "${work:?}"/*
    if (cd "$work" && apt-get "${aptopts[@]}" -q source "$package=$version" >&2); then
      src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*")
      source_version=$version
      return 0
    fi
  done
  log "the archive gives none of: $*"
  exit 1
}

windows_cache_done() {
  mv "$prefix.partial" "$prefix"
  rm -rf "$work"
  echo "$prefix"
}

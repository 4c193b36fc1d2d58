# Sourced by the benchmarks that run on a generated source.
#
# generated_source MAKE_SOURCE FOLDER [make_source options...]
# Generates the source into FOLDER with bench/tools/make_source, again only when the options
# differ from the last time (they are remembered in FOLDER.shape).
generated_source() {
  local tool=$1 folder=$2
  shift 2
  local shape="$*"
  if [[ ! -f $folder.shape || $(cat "$folder.shape") != "$shape" ]]; then
    rm -rf "$folder"
    "$tool" "$folder" "$@"
    echo "$shape" > "$folder.shape"
  fi
}

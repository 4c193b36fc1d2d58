# Sourced by the benchmark scripts: a source made by bench/tools/make_source in
# <work>/www/src, made again only when its shape changed since the last run.
#
#   generate_source <make_source> <work> <collections> <packages> <files> <file KB>
# sets source_folder.

source_folder=""

generate_source() {
  local make_source=$1 work=$2 shape="$3 $4 $5 $6"
  source_folder=$work/www/src
  mkdir -p "$work"
  if [[ ! -f $work/shape || $(cat "$work/shape") != "$shape" ]]; then
    rm -rf "$work/www"
    "$make_source" "$source_folder" --collections "$3" --packages "$4" --files "$5" \
      --file-kb "$6" >/dev/null
    echo "$shape" > "$work/shape"
  fi
}

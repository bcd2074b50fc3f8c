# What a user would write instead of listget: the same job as a shell loop.
# Usage: bash shell_loop.sh LIST
list=$1
save=${list//.txt/}
echo "Download tool start:"
while IFS= read -r line || [[ -n $line ]]; do
  id=${line%%$'\t'*}
  url=${line##*$'\t'}
  echo "$id start ..."
  [[ -e $save ]] || mkdir -p "$save"
  wget --continue --tries=0 --output-document="$save/${url##*/}" -- "$url"
  echo
  echo "$id finished"
done <"$list"

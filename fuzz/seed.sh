# Sourced by the fuzz runners: how a target's corpus starts and how long its
# inputs may be, the same for the short runs of the suite and the long ones.

fuzz_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The targets, from targets.txt (comments and blank lines left out).
fuzz_targets() { grep -v '^\s*\(#\|$\)' "$fuzz_dir/targets.txt"; }

# seed_corpus TARGET CORPUS: copies fuzz/seeds/TARGET/ into CORPUS, and for
# the GIF decoder the bundled sample pictures too, behind the four bytes that
# choose its piece sizes. Files already there are kept.
seed_corpus() {
  local target=$1 corpus=$2 f dest
  if [ -d "$fuzz_dir/seeds/$target" ]; then
    for f in "$fuzz_dir/seeds/$target"/*; do
      [ -f "$f" ] && [ ! -e "$corpus/$(basename "$f")" ] && cp "$f" "$corpus/"
    done
  fi
  if [ "$target" = fuzz_gif_decoder ]; then
    for f in "$fuzz_dir"/../samples/*.gif "$fuzz_dir"/../samples/*.GIF; do
      [ -f "$f" ] || continue
      dest="$corpus/seed-$(basename "$f")"
      [ -f "$dest" ] || { printf 'seed'; cat "$f"; } > "$dest"
    done
  fi
  return 0
}

# Pictures need room; the line parsers take at most a 1024-byte block.
max_len() { if [ "$1" = fuzz_gif_decoder ]; then echo 16388; else echo 4096; fi; }

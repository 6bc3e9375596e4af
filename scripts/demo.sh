#!/usr/bin/env bash
# Builds Pixvane and shows it at work: one Pixvane sends the sample GIFs
# with Zmodem to another over a pseudo-terminal pair, both paced at 115200
# bit/s, while the receiver draws each picture as it arrives; then the
# receiver resumes a picture cut off half way (rz -rg). With a display the
# receiver's window shows it; without one, snapshots of the receiver's
# screen at a quarter, half, three quarters and the end of each file.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh --run
# The tests need packages the demo does not install; build them only when
# those are there (scripts/test.sh installs them).
tests=OFF
dpkg -s libgtest-dev libgif-dev >/dev/null 2>&1 && tests=ON
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXVANE_TESTS=$tests >/dev/null
cmake --build build -j"$(nproc)" --target pixvane >/dev/null

pixvane=$root/build/pixvane
out=$root/build/demo
rm -rf "$out"
mkdir -p "$out/received" "$out/resumed"
log=$out/transfer.log
rate=115200
samples=(samples/SUNSET.GIF samples/FRACTAL.GIF samples/TILES.GIF)

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  screen=(PIXVANE_SCREEN=window)
  wait_after=-w2
  shown="in the receiver's window"
else
  screen=(PIXVANE_SCREEN=none PIXVANE_SNAPSHOT_AT=25,50,75)
  wait_after=-w0
  shown="in snapshots of the receiver's screen"
fi

receiver_pid=
trap '[ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null; true' EXIT

# Starts the receiver on a new pseudo-terminal; sets `pts` to its far side.
start_receiver() {  # console-file snapshot-path command...
  local console=$1 shots=$2
  shift 2
  env "${screen[@]}" PIXVANE_SNAPSHOT="$shots" PIXVANE_COM1=pty,bps=$rate \
    "$pixvane" $wait_after -l"$log" "$@" >"$console" 2>&1 &
  receiver_pid=$!
  pts=
  for _ in $(seq 100); do
    pts=$(sed -n 's/^Serial line on pseudo-terminal \(\/dev\/[^ ]*\).*/\1/p' "$console")
    [ -n "$pts" ] && return 0
    kill -0 "$receiver_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "The receiver did not start:" >&2
  cat "$console" >&2
  exit 1
}

finish_receiver() {  # console-file
  local rc=0
  wait "$receiver_pid" || rc=$?
  receiver_pid=
  if [ $rc -ne 0 ]; then
    echo "The receiver failed (exit code $rc):" >&2
    cat "$1" >&2
    exit 1
  fi
}

send() {  # files...
  env PIXVANE_SCREEN=none PIXVANE_COM1="$pts,bps=$rate" "$pixvane" -w0 -cC -l"$log" sz "$@" \
    >>"$out/sender.txt" 2>&1 || { echo "The sender failed:" >&2; cat "$out/sender.txt" >&2; exit 1; }
}

echo "Pixvane demo: Zmodem between two Pixvanes over a pseudo-terminal pair at $rate bit/s,"
echo "the pictures growing $shown."
echo
echo "1. A batch of three pictures"
start=$(date +%s.%N)
start_receiver "$out/receiver.txt" "$out/rz-%d.png" -f"$out/received" rz
echo "   receiver: PIXVANE_COM1=pty,bps=$rate pixvane $wait_after -l$log -f$out/received rz"
echo "   sender:   PIXVANE_COM1=$pts,bps=$rate pixvane -w0 -cC -l$log sz ${samples[*]}"
send "${samples[@]}"
finish_receiver "$out/receiver.txt"
end=$(date +%s.%N)
for f in "${samples[@]}"; do
  name=$(basename "$f")
  printf '   %-12s %6d bytes -> %s (%d bytes)\n' "$name" "$(stat -c %s "$f")" \
    "$out/received/$name" "$(stat -c %s "$out/received/$name")"
done
printf "   time: %s s\n" "$(awk "BEGIN{printf \"%.1f\", $end - $start}")"

echo
echo "2. The line dropped half way through SUNSET.GIF: the receiver resumes it (rz -rg)"
size=$(stat -c %s samples/SUNSET.GIF)
head -c $((size / 2)) samples/SUNSET.GIF >"$out/resumed/SUNSET.GIF"
touch -r samples/SUNSET.GIF "$out/resumed/SUNSET.GIF"
start=$(date +%s.%N)
start_receiver "$out/receiver-resume.txt" "$out/resume-%d.png" -f"$out/resumed" rz -rg
echo "   receiver: PIXVANE_COM1=pty,bps=$rate pixvane $wait_after -l$log -f$out/resumed rz -rg"
echo "   sender:   PIXVANE_COM1=$pts,bps=$rate pixvane -w0 -cC -l$log sz samples/SUNSET.GIF"
send samples/SUNSET.GIF
finish_receiver "$out/receiver-resume.txt"
end=$(date +%s.%N)
printf '   SUNSET.GIF: %d of %d bytes on disk, the rest sent; now %d bytes, %s\n' $((size / 2)) "$size" \
  "$(stat -c %s "$out/resumed/SUNSET.GIF")" \
  "$(cmp -s samples/SUNSET.GIF "$out/resumed/SUNSET.GIF" && echo identical || echo DIFFERENT)"
printf '   time: %s s\n' "$(awk "BEGIN{printf \"%.1f\", $end - $start}")"

echo
echo "Received files: $out/received/, $out/resumed/"
echo "Transfer log:   $log"
echo "Console of each side: $out/receiver.txt, $out/receiver-resume.txt, $out/sender.txt"
# The snapshots of each file, at a quarter, half, three quarters (the ones
# it passed: a small file may arrive in one piece) and the end.
shots_of() {  # prefix number label
  local list=()
  for at in 25 50 75; do
    [ -f "$out/$1-$2-$at.png" ] && list+=("$1-$2-$at.png")
  done
  [ -f "$out/$1-$2.png" ] && list+=("$1-$2.png")
  echo "  $3: ${list[*]}"
}
if [ "${screen[0]}" = PIXVANE_SCREEN=none ]; then
  echo "Snapshots of the receiver's screen in $out/:"
  for i in "${!samples[@]}"; do shots_of rz $((i + 1)) "$(basename "${samples[i]}")"; done
  shots_of resume 1 "SUNSET.GIF resumed"
fi

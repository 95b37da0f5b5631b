# Sourced by run.sh: whole transactions over the serial link under Wine. Each case has a
# simulated terminal of its own on a pseudo-terminal behind its own COM port, so the
# wineserver, which reads the ports when it starts, is restarted once for all of them.
# Uses run.sh's helpers (step, fail, bounded, wine_, start_sim, start_wineserver) and its
# $build, $here, $bits, $host_PORT.

# Wine gives up every comm-event wait on a pty, which has no modem lines; the shim answers
# for them. It is built for both bitnesses and preloaded into the tills only: "$LIB" picks
# each process's own, the 32-bit loader's as well as the 64-bit tools' around it.
step "serial link: modem-line shim for pseudo-terminals"
shim_root="$build/pty-shim"
for shim_bits in 32 64; do
  shim_dir="$shim_root/lib/$(gcc -m$shim_bits -print-multiarch)"
  mkdir -p "$shim_dir"
  bounded 60 gcc -m$shim_bits -O2 -Wall -shared -fPIC -x c++ "$here/PtyModemLines.cpp" -o "$shim_dir/PtyModemLines.so" -ldl ||
    fail "building the $shim_bits-bit modem-line shim"
done
# shellcheck disable=SC2016 # $LIB is for the dynamic loader to expand
modem_shim="$shim_root/"'$LIB'"/PtyModemLines.so"

# case name | COM port | terminal simulator arguments | till arguments | purchase frames the
# terminal must take (on the noisy line: at most), none twice
serial_cases=(
  "purchase|1|--scenario approved|early|1"
  "nak|2|--scenario nak-recovery|late|1"
  "no_answer|3|--scenario no-answer|no-answer|0"
)
# The noisy line costs most of the time (its recoveries wait out the link's time-outs), so
# it runs on the 32-bit DLL only, the one most tills load; both DLLs share its sources.
if [ "$bits" = 32 ]; then serial_cases+=("noise|4|--scenario approved --noise 1000 --seed 7|noise 50|50"); fi

for entry in "${serial_cases[@]}"; do
  IFS='|' read -r name com sim_args _ _ <<<"$entry"
  # shellcheck disable=SC2086 # the simulator's arguments are words
  start_sim "serial_$name" PTY terminal --serial $sim_args
  pty_var="serial_${name}_PTY"
  wine_ reg add 'HKLM\Software\Wine\Ports' /v "COM$com" /d "${!pty_var}" /f >/dev/null
done
bounded 30 wineserver -k >/dev/null 2>&1; bounded 30 wineserver -w >/dev/null 2>&1; start_wineserver

serial_ini() {  # folder, COM port
  cat >"$1/koru.ini" <<INI
[KORU]
LogFilePath=$(winepath -w "$1")
LogFilePrefix=koru
TraceLevel=4
[MSGROUTER]
MsgRouterOn=0
[TERMINAL]
ComPort=$2
BaudRate=9600
[DEVICEATTRIBUTES]
Type=WINE
PrinterWidth=40
DisplayWidth=20
[HOST]
HostIpAddress=127.0.0.1
HostPort=$host_PORT
INI
}

# What the terminal's side and the trace of each case must show, besides the till's checks.
count_lines() { grep -c -- "$1" "$2" || true; }
check_serial_case() {  # case name, folder, purchase frames taken
  local name=$1 folder=$2 purchases=$3 out="$build/serial_$1.out" n
  n=$(count_lines '^<- Q' "$out")
  # A purchase on the noisy line may end in an error before its frame got through.
  if [ "$name" = noise ]; then
    [ "$n" -le "$purchases" ] || fail "serial $name: the terminal took $n purchase frames, more than $purchases"
  else
    [ "$n" = "$purchases" ] || fail "serial $name: the terminal took $n purchase frames, not $purchases"
  fi
  [ -z "$(grep '^<- Q' "$out" | sort | uniq -d)" ] || fail "serial $name: the terminal took a purchase frame twice"
  # A wait that Wine gives up comes back with no events; without the shim the comm thread
  # would do nothing else, hundreds of times a second.
  n=$(cat "$folder"/koru*.log | count_lines 'Null event' -)
  [ "$n" -lt 10 ] || fail "serial $name: $n comm-event waits came back empty (is the modem-line shim preloaded?)"
  case $name in
    purchase|nak)
      grep -q '^<- I11' "$out" || fail "serial $name: the host's answer did not reach the terminal"
      grep -q '^-> D 003' "$out" || fail "serial $name: the terminal sent no approved result"
      ;;&
    nak)
      n=$(count_lines '^-- frame refused with NAK' "$out")
      [ "$n" = 1 ] || fail "serial nak: $n frames refused with NAK, not 1"
      # The purchase's frame drew the NAK, and the one sent again was taken.
      grep -A1 '^-- frame refused with NAK' "$out" | grep -q '^<- Q' || fail "serial nak: the refused frame was not the purchase"
      n=$(cat "$folder"/koru*.log | count_lines 'Resend of message' -)
      [ "$n" = 1 ] || fail "serial nak: $n retransmissions in the trace, not 1"
      ;;
    no_answer)
      n=$(count_lines '^-- frame left unanswered' "$out")
      [ "$n" = 4 ] || fail "serial no-answer: $n frames left unanswered, not 4"
      ;;
    noise)
      n=$(sed -n 's/^-- line noise: \([0-9]*\) bytes corrupted$/\1/p' "$out")
      [ "${n:-0}" -gt 0 ] || fail "serial noise: the line corrupted no bytes"
      echo "line noise: $n bytes corrupted"
      ;;
  esac
}

for entry in "${serial_cases[@]}"; do
  IFS='|' read -r name com _ till_args purchases <<<"$entry"
  step "serial link: $name (till $till_args)"
  folder="$build/serial_$name"
  rm -rf "$folder"; mkdir -p "$folder"
  serial_ini "$folder" "$com"
  # shellcheck disable=SC2086 # the till's arguments are words
  (cd "$folder" && LD_PRELOAD="$modem_shim" wine_ "$build/KoruTill.exe" $till_args) |
    tr -d '\r' | grep -v '^event ' || fail "KoruTill $till_args over the serial link"
  # The simulator prints its last lines when it stops.
  stop_sim "serial_$name"
  check_serial_case "$name" "$folder" "$purchases"
done

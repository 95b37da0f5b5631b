#!/usr/bin/env bash
# Runs the Windows control's tests under Wine, headless, for one build folder: registers
# koru.dll and reads the registry back, runs the C++ till (early and late bound), the
# VBScript till and the container test against the native simulators on loopback, the
# serial link's transactions against simulated terminals on pseudo-terminals, then
# unregisters the module and checks that its keys are gone. The Wine prefix lives inside the
# build folder; every process is bounded in time, and the prefix's wineserver is ended.
# With a 32-bit build folder as a third argument, a 64-bit run also registers both modules side
# by side and unregisters them one after the other.
# With the installer as a fourth argument, it is installed and uninstalled silently there too.
# Usage: tests/windows/run.sh <windows build folder> <native build folder> [<32-bit build folder> [<installer>]]
set -euo pipefail
build=$(realpath "$1")
native=$(realpath "$2")
here=$(dirname "$(realpath "$0")")

if grep -q 'i686-w64-mingw32' "$build/CMakeCache.txt"; then bits=32; else bits=64; fi
export WINEPREFIX="$build/wineprefix"
export WINEARCH=$([ $bits = 32 ] && echo win32 || echo win64)
export WINEDEBUG=-all
# No display, and no offer to install Mono or Gecko into a fresh prefix.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="mscoree=;mshtml="

# Wine's own programs (regsvr32, reg, cscript) run in the bitness of the loader that starts
# them, and a 64-bit till's registration is seen only by 64-bit programs.
winebin=wine
if [ $bits = 64 ]; then winebin=$(command -v wine64 || echo /usr/lib/wine/wine64); fi
bounded() { timeout --kill-after=5 "$@"; }
wine_() { bounded 120 "$winebin" "$@"; }
step() { echo "--- windows $bits-bit: $*"; }
fail() { echo "FAILED (windows $bits-bit): $*" >&2; exit 1; }

pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do { wait "$pid"; } 2>/dev/null || true; done
  bounded 30 wineserver -k >/dev/null 2>&1 || true
  bounded 30 wineserver -w >/dev/null 2>&1 || true
}
trap finish EXIT

# A persistent wineserver of our own, whose dump when it is ended goes nowhere.
start_wineserver() { bounded 30 wineserver -p </dev/null >/dev/null 2>&1; }

started=$SECONDS
# wineserver needs the prefix's folder; wineboot makes the prefix in it on a first run.
mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "new Wine prefix"
  bounded 300 "$winebin" wineboot --init >/dev/null 2>&1 || fail "wineboot"
  bounded 120 wineserver -w >/dev/null 2>&1
fi
start_wineserver

dll=$(winepath -w "$build/koru.dll")
clsid='{41C46059-7B27-4E02-9B23-B10E0A23E5FB}'
libid='{D2538814-3AA9-4A22-AA98-5B3EDFF928B3}'
query() { wine_ reg query "$@" /reg:$bits 2>/dev/null | tr -d '\r'; }
expect_value() {  # key, value name (or "" for the default), expected text
  local key=$1 name=$2 want=$3 out
  if [ -z "$name" ]; then out=$(query "HKCR\\$key" /ve) || fail "missing key HKCR\\$key"
  else out=$(query "HKCR\\$key" /v "$name") || fail "missing value $name of HKCR\\$key"; fi
  grep -qF -- "$want" <<<"$out" || fail "HKCR\\$key $name: expected '$want', got: $out"
}
expect_key() { query "HKCR\\$1" >/dev/null || fail "missing key HKCR\\$1"; }

step "type library identifier"
od -An -tx1 -v "$build/src/KoruCtrl.tlb" | tr -d ' \n' | grep -q 148853d2a93a224aaa985b3edff928b3 ||
  fail "the type library does not carry the library identifier"

# ---- The module as shipped: PE headers, size, debug link and version resource ----
step "PE headers and version resource"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
python3 "$here/check_pe.py" "$build/koru.dll" $bits "$version" || fail "koru.dll as shipped"
[ -s "$build/koru.dll.debug" ] || fail "no koru.dll.debug beside the module"
# ---- end of the module as shipped ----

step "regsvr32"
wine_ regsvr32 /s "$dll" || fail "regsvr32 koru.dll"
expect_value 'KORU.KoruCtrl.1' '' 'KoruCtrl Class'
expect_value 'KORU.KoruCtrl.1\CLSID' '' "$clsid"
expect_key 'KORU.KoruCtrl.1\Insertable'
expect_value 'KORU.KoruCtrl' '' 'KoruCtrl Class'
expect_value 'KORU.KoruCtrl\CLSID' '' "$clsid"
expect_value 'KORU.KoruCtrl\CurVer' '' 'KORU.KoruCtrl.1'
expect_value "CLSID\\$clsid" '' 'KoruCtrl Class'
expect_value "CLSID\\$clsid\\ProgID" '' 'KORU.KoruCtrl.1'
expect_value "CLSID\\$clsid\\VersionIndependentProgID" '' 'KORU.KoruCtrl'
expect_value "CLSID\\$clsid\\InprocServer32" '' "$dll"
expect_value "CLSID\\$clsid\\InprocServer32" 'ThreadingModel' 'Apartment'
for marker in Programmable Control Insertable; do expect_key "CLSID\\$clsid\\$marker"; done
expect_value "CLSID\\$clsid\\ToolboxBitmap32" '' "$dll, 101"
expect_value "CLSID\\$clsid\\MiscStatus" '' '0'
expect_value "CLSID\\$clsid\\MiscStatus\\1" '' '132497'
expect_value "CLSID\\$clsid\\TypeLib" '' "$libid"
expect_value "CLSID\\$clsid\\Version" '' '1.0'
expect_value "TypeLib\\$libid\\1.0" '' 'KORU 1.0 Type Library'
expect_value "TypeLib\\$libid\\1.0\\0\\win$bits" '' "$dll"

# The simulators: the terminal behind the router link, and the acquirer host.
start_sim() {  # name, what its first line announces (PORT or PTY), arguments...; sets <name>_<what>
  local name=$1 what=$2; shift 2
  local fifo="$build/$name.fifo"
  rm -f "$fifo"; mkfifo "$fifo"
  timeout --kill-after=5 600 "$native/sim/koru-sim" "$@" >"$fifo" &
  pids+=($!)
  printf -v "${name}_pid" '%s' "$!"
  local fd line
  exec {fd}<"$fifo"
  read -r -t 10 line <&$fd || fail "$name simulator did not start"
  [[ $line == "$what "* ]] || fail "$name simulator: $line"
  printf -v "${name}_${what}" '%s' "${line#"$what" }"
  # Kept until the simulator ends, so it never blocks on a full pipe.
  rm -f "$build/$name.out"
  cat <&$fd >"$build/$name.out" &
  printf -v "${name}_reader" '%s' "$!"
  exec {fd}<&-
}
# Stops a simulator and waits until its last lines are in <name>.out.
stop_sim() {
  local pid_var="${1}_pid" reader_var="${1}_reader"
  kill "${!pid_var}" 2>/dev/null || true
  { wait "${!pid_var}"; } 2>/dev/null || true
  wait "${!reader_var}" 2>/dev/null || true
}
start_sim terminal PORT terminal --router --quiet
start_sim host PORT host --quiet

work="$build/till"
rm -rf "$work"; mkdir -p "$work"
cat >"$work/koru.ini" <<INI
[KORU]
LogFilePath=$(winepath -w "$work")
LogFilePrefix=koru
TraceLevel=4
[MSGROUTER]
MsgRouterOn=1
IpAddress=127.0.0.1
Port=$terminal_PORT
[DEVICEATTRIBUTES]
Type=WINE
PrinterWidth=40
DisplayWidth=20
[HOST]
HostIpAddress=127.0.0.1
HostPort=$host_PORT
INI
run_in_work() { (cd "$work" && wine_ "$@"); }

for binding in early late; do
  step "C++ till, $binding bound"
  run_in_work "$build/KoruTill.exe" $binding || fail "KoruTill $binding"
done

step "VBScript till"
cp "$here/KoruTill.vbs" "$work/"
script=$(run_in_work cscript //nologo KoruTill.vbs | tr -d '\r') || fail "KoruTill.vbs: $script"
echo "$script"
grep -qx "script till: passed" <<<"$script" || fail "KoruTill.vbs did not finish"

step "container"
run_in_work "$build/KoruContainer.exe" || fail "KoruContainer"

# ---- A koru.ini saved with a UTF-8 byte order mark ----
# The mark must not hide the first section ([KORU], with the trace log's folder and prefix),
# and no line is traced as one no setting reads. The prefix's letter outside ASCII reaches
# the file name as the same letter, so the value is given in the ANSI code page.
step "koru.ini with a UTF-8 byte order mark"
bom="$build/bom"
bom_prefix=bom$'\xC3\xB8'
rm -rf "$bom"; mkdir -p "$bom"
{ printf '\xEF\xBB\xBF'
  sed -e "s|^LogFilePath=.*|LogFilePath=$(winepath -w "$bom" | sed 's/\\/\\\\/g')|" -e "s/^LogFilePrefix=.*/LogFilePrefix=$bom_prefix/" \
      "$work/koru.ini"; } >"$bom/koru.ini"
(cd "$bom" && wine_ "$build/KoruTill.exe" early) >"$build/bom-till.out" 2>&1 ||
  { cat "$build/bom-till.out"; fail "KoruTill on a koru.ini with a byte order mark"; }
bom_log=$(ls "$bom/$bom_prefix"*.log 2>/dev/null | head -1 || true)
[ -n "$bom_log" ] || fail "the first section was not read: no trace log $bom_prefix*.log in: $(ls "$bom")"
grep -q "KORU startup, Version" "$bom_log" || fail "the trace log of the marked koru.ini lacks the start-up line"
if grep -q 'koru.ini line' "$bom_log"; then fail "a line of the marked koru.ini was traced: $(grep 'koru.ini line' "$bom_log")"; fi
# ---- end of the byte order mark ----

# ---- Two tills at once ----
# Two processes with the control, each with its own terminal and host, open and buy at the same
# time, three times over: no event of one may reach the other (the system shares a named
# event between every process of the login session, so the control names none).
step "two tills at once, each with its own terminal and host"
for t in a b; do
  start_sim two_${t}_terminal PORT terminal --router --quiet
  start_sim two_${t}_host PORT host --quiet
done
for t in a b; do
  dir="$build/two-$t"
  rm -rf "$dir"; mkdir -p "$dir"
  port_var="two_${t}_terminal_PORT"
  host_var="two_${t}_host_PORT"
  sed -e "s/^Port=.*/Port=${!port_var}/" -e "s/^HostPort=.*/HostPort=${!host_var}/" \
      -e "s|^LogFilePath=.*|LogFilePath=$(winepath -w "$dir" | sed 's/\\/\\\\/g')|" "$work/koru.ini" >"$dir/koru.ini"
done
for round in 1 2 3; do
  (cd "$build/two-a" && wine_ "$build/KoruTill.exe" early) >"$build/two-a.out" 2>&1 & till_a=$!
  (cd "$build/two-b" && wine_ "$build/KoruTill.exe" early) >"$build/two-b.out" 2>&1 & till_b=$!
  wait $till_a || { cat "$build/two-a.out"; fail "till a of two at once, round $round"; }
  wait $till_b || { cat "$build/two-b.out"; fail "till b of two at once, round $round"; }
done
# The same name in two processes: a set in one never wakes a waiter in the other.
events="$build/events"
rm -rf "$events"; mkdir -p "$events"
(cd "$events" && wine_ "$build/KoruEvents.exe" wait ThreadReadyEvent waiting) >"$events/waiter.out" 2>&1 & waiter=$!
for _ in $(seq 1 100); do [ -e "$events/waiting" ] && break; sleep 0.1; done
[ -e "$events/waiting" ] || fail "the event waiter did not start"
wine_ "$build/KoruEvents.exe" set ThreadReadyEvent || fail "the event setter"
wait $waiter || fail "the event waiter"
grep -qx alone <(tr -d '\r' <"$events/waiter.out") || { cat "$events/waiter.out"; fail "an event of one process woke another"; }
# ---- end of two tills ----

step "a close ends a connect under way"
sockets_out=$(wine_ "$build/KoruSockets.exe" 2>&1 | tr -d '\r') || { echo "$sockets_out"; fail "sockets"; }
grep -qx ok <<<"$sockets_out" || { echo "$sockets_out"; fail "sockets"; }

# ---- Process exit in the middle of a purchase ----
# A till that calls exit() while a purchase runs, at trace level 4: the process must end
# each time, whichever of the control's threads Windows stopped in the middle of a line.
# A terminal of its own, with a purchase that needs no host and soon given up when the till
# went away, so that the next run's Open does not wait for it.
step "20 exits in the middle of a purchase"
exits="$build/exits"
rm -rf "$exits"; mkdir -p "$exits"
cat >"$exits/purchase.scenario" <<'SCENARIO'
on a
send D 000
on Q
send A00 SETT INN KORT
send A00 VENNLIGST VENT
send A00 GODKJENT
send B0 0KUNDENS KVITTERING{FS}GODKJENT{FS}
send D 003************1234;{time};1;{session};{stan};1234;{amount};;
SCENARIO
start_sim exit_terminal PORT terminal --router --quiet --response-timeout 200 --scenario "$exits/purchase.scenario"
sed -e "s/^Port=.*/Port=$exit_terminal_PORT/" \
    -e "s|^LogFilePath=.*|LogFilePath=$(winepath -w "$exits" | sed 's/\\/\\\\/g')|" "$work/koru.ini" >"$exits/koru.ini"
for i in $(seq 0 19); do
  (cd "$exits" && bounded 15 "$winebin" "$build/KoruTill.exe" exit $(( i % 4 ))) >"$build/exit-till.out" 2>&1 || {
    cat "$build/exit-till.out"; fail "exit $i in the middle of a purchase did not end the process in time"; }
  grep -q "till exit: leaving" "$build/exit-till.out" || { cat "$build/exit-till.out"; fail "exit till $i"; }
done
# ---- end of process exit ----

step "journal: one session at a time"
journal="$build/journal"
rm -rf "$journal"; mkdir -p "$journal"
sed -e 's/^\[KORU\]$/[KORU]\nJournalFile=journal.log/' \
    -e "s|^LogFilePath=.*|LogFilePath=$(winepath -w "$journal" | sed 's/\\/\\\\/g')|" "$work/koru.ini" >"$journal/koru.ini"
(cd "$journal" && wine_ "$build/KoruTill.exe" journal) || fail "KoruTill journal"
grep -q 'is held by process 4711 since the test; this session writes nothing into it' \
  "$journal"/koru*.log || fail "the trace does not name the journal's holder"

# ---- Whole transactions over the serial link: tests/windows/serial.sh ----
. "$here/serial.sh"
# ---- end of the serial link ----

step "trace log"
log=$(ls "$work"/koru*.log 2>/dev/null | head -1 || true)
[ -n "$log" ] || fail "no trace log in the working folder"
grep -q "KORU startup, Version" "$log" || fail "the trace log lacks the start-up line"

step "regsvr32 /u"
wine_ regsvr32 /s /u "$dll" || fail "regsvr32 /u koru.dll"
for key in 'KORU.KoruCtrl.1' 'KORU.KoruCtrl' "CLSID\\$clsid" "TypeLib\\$libid"; do
  if query "HKCR\\$key" >/dev/null; then fail "HKCR\\$key is still there"; fi
done

# ---- Registration for the calling user only (no administrator rights) ----
# Wine's COM reads classes from the machine's keys only, so no till runs on this
# registration here; its keys are what is checked.
step "regsvr32 /n /i:user"
user_keys() { wine_ "$build/KoruKeys.exe" "$@" | tr -d '\r'; }
wine_ regsvr32 /s /n /i:user "$dll" || fail "regsvr32 /n /i:user koru.dll"
user_keys user | grep -qxF "CLSID\\$clsid\\InprocServer32 = $dll" ||
  fail "the class is not registered for the user: $(user_keys user)"
user_keys user | grep -qx 'KORU.KoruCtrl' || fail "the ProgID is not registered for the user"
wine_ regsvr32 /s /u /n /i:user "$dll" || fail "regsvr32 /u /n /i:user koru.dll"
left=$(user_keys user; user_keys)
[ -z "$left" ] || fail "left after the user's registration was removed: $left"
if wine_ regsvr32 /s /n /i:everyone "$dll"; then fail "regsvr32 /i:everyone was accepted"; fi
# ---- end of the registration for the user ----

# ---- Both bitnesses in one 64-bit prefix (the 32-bit build given as the third argument) ----
# Registered side by side, either module unregistered leaves the other one working, and
# the second one takes away everything that is left.
if [ $bits = 64 ] && [ -n "${3:-}" ]; then
  build32=$(realpath "$3")
  dll32=$(winepath -w "$build32/koru.dll")
  keys() {  # the control's keys in one bitness's view of the registry
    if [ "$1" = 32 ]; then bounded 60 wine "$build32/KoruKeys.exe"; else wine_ "$build/KoruKeys.exe"; fi | tr -d '\r'
  }
  regsvr() {  # bitness, regsvr32 switches...
    local b=$1; shift
    if [ "$b" = 32 ]; then bounded 60 wine regsvr32 /s "$@" "$dll32"; else wine_ regsvr32 /s "$@" "$dll"; fi
  }
  bitness_till() {
    local exe="$build/KoruTill.exe" loader=$winebin
    if [ "$1" = 32 ]; then exe="$build32/KoruTill.exe"; loader=wine; fi
    (cd "$work" && bounded 120 "$loader" "$exe" early) >"$build/bitness-till.out" 2>&1 ||
      { cat "$build/bitness-till.out"; return 1; }
  }
  for gone in 32 64; do
    stays=$(( 96 - gone ))
    step "both bitnesses registered, the $gone-bit module unregistered"
    regsvr 32 || fail "regsvr32 of the 32-bit module"
    regsvr 64 || fail "regsvr32 of the 64-bit module"
    regsvr $gone /u || fail "regsvr32 /u of the $gone-bit module"
    if keys $gone | grep -q '^CLSID'; then fail "the $gone-bit class is still registered"; fi
    keys $stays | grep -q 'InprocServer32 = ' || fail "the $stays-bit class lost its registration"
    bitness_till $stays || fail "the $stays-bit till after the $gone-bit module was unregistered"
    regsvr $stays /u || fail "regsvr32 /u of the $stays-bit module"
    for b in 32 64; do
      left=$(keys $b)
      [ -z "$left" ] || fail "left in the $b-bit view after both were unregistered: $left"
    done
  done
fi
# ---- end of both bitnesses ----

# ---- The installer (given as the fourth argument), silent, in the 64-bit prefix ----
# Installs both DLLs, where each bitness belongs, registered; a till of each bitness runs a
# purchase on them; the silent uninstall leaves no file, folder or key behind.
if [ $bits = 64 ] && [ -n "${3:-}" ] && [ -n "${4:-}" ]; then
  installer=$(realpath "$4")
  drive_c="$WINEPREFIX/drive_c"
  dir32="$drive_c/Program Files (x86)/Koru" dir64="$drive_c/Program Files/Koru"
  step "silent install"
  wine_ "$installer" /S || fail "koru-setup.exe /S"
  for file in "$dir32/koru.dll" "$dir32/koru.ini" "$dir32/uninstall.exe" "$dir64/koru.dll"; do
    [ -f "$file" ] || fail "not installed: $file"
  done
  cmp -s "$dir64/koru.dll" "$build/koru.dll" || fail "the 64-bit folder does not hold the 64-bit DLL"
  cmp -s "$dir32/koru.dll" "$build32/koru.dll" || fail "the 32-bit folder does not hold the 32-bit DLL"
  keys 64 | grep -qxF 'CLSID\'"$clsid"'\InprocServer32 = C:\Program Files\Koru\koru.dll' ||
    fail "the 64-bit class is not the installed DLL: $(keys 64)"
  keys 32 | grep -qxF 'CLSID\'"$clsid"'\InprocServer32 = C:\Program Files (x86)\Koru\koru.dll' ||
    fail "the 32-bit class is not the installed DLL: $(keys 32)"
  query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Koru' /v QuietUninstallString >/dev/null ||
    query 'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Koru' /v QuietUninstallString >/dev/null ||
    fail "no entry in Programs and Features"
  step "tills of both bitnesses on the installed DLLs"
  bitness_till 64 || fail "the 64-bit till on the installed DLL"
  bitness_till 32 || fail "the 32-bit till on the installed DLL"
  step "silent uninstall"
  # The uninstaller runs from a copy in the temporary folder, so that it can delete itself;
  # the program started here returns before that copy has finished.
  wine_ "$dir32/uninstall.exe" /S || fail "uninstall.exe /S"
  for _ in $(seq 100); do [ -e "$dir32" ] || [ -e "$dir64" ] || break; sleep 0.2; done
  [ ! -e "$dir32" ] && [ ! -e "$dir64" ] || fail "left after the uninstall: $(ls "$dir32" "$dir64" 2>&1)"
  for b in 32 64; do
    left=$(keys $b)
    [ -z "$left" ] || fail "left in the $b-bit view after the uninstall: $left"
  done
  for view in '' 'Wow6432Node\'; do
    if query "HKLM\Software\${view}Microsoft\Windows\CurrentVersion\Uninstall\Koru" >/dev/null; then
      fail "the entry in Programs and Features is still there"
    fi
  done
fi
# ---- end of the installer ----

step "passed in $(( SECONDS - started )) s"

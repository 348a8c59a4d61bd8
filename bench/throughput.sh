#!/usr/bin/env bash
# Throughput of our engine (through qxsftp-cli) against OpenSSH's sftp client and curl's
# sftp://, all over a private OpenSSH sshd on 127.0.0.1 started here.
#
#   bash bench/throughput.sh BUILD_DIR [SIZE_MIB [LATENCY_MIB [DELAY_MS]]]
#
# SIZE_MIB (or QX_BENCH_SIZE_MIB): the big file, default 1024 (1 GiB of random data).
# LATENCY_MIB (or QX_BENCH_LATENCY_MIB): the file sent over the long link, default 40.
# DELAY_MS (or QX_BENCH_DELAY_MS): what the relay of the long link adds in each
# direction, default 25 (a 50 ms round trip).
# QX_BENCH_ROUNDS: rounds of every measurement, default 3; the median is printed. The
# tools take turns inside each round, so a machine that drifts (other builds running)
# does not favour one of them.
# QX_BENCH_FILES: files in the listing directory, default 50000.
# QX_BENCH_PARTS: which measurements, default "transfer latency listing tree".
# QX_BENCH_USER: the account the private sshd serves, default qxbench; runs for one
# account wait for each other.
# Needs root (sshd checks passwords against /etc/shadow; a user "qxbench" is created).
set -euo pipefail

BUILD=${1:?usage: bash bench/throughput.sh BUILD_DIR [SIZE_MIB [LATENCY_MIB [DELAY_MS]]]}
SIZE_MIB=${2:-${QX_BENCH_SIZE_MIB:-1024}}
LAT_MIB=${3:-${QX_BENCH_LATENCY_MIB:-40}}
DELAY_MS=${4:-${QX_BENCH_DELAY_MS:-25}}
ROUNDS=${QX_BENCH_ROUNDS:-3}
LIST_FILES=${QX_BENCH_FILES:-50000}
PARTS=" ${QX_BENCH_PARTS:-transfer latency listing tree} "
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TREE_DIRS=20
TREE_PER_DIR=100
CLI=$(cd "$BUILD" && pwd)/cli/qxsftp-cli
BENCH_USER=${QX_BENCH_USER:-qxbench}

die() { echo "throughput: $*" >&2; exit 1; }
[[ $SIZE_MIB =~ ^[1-9][0-9]*$ ]] || die "SIZE_MIB must be a positive number"
[[ $LAT_MIB =~ ^[1-9][0-9]*$ ]] || die "LATENCY_MIB must be a positive number"
[[ $DELAY_MS =~ ^[0-9]+$ ]] || die "DELAY_MS must be a number of milliseconds"
[[ $ROUNDS =~ ^[1-9][0-9]?$ ]] || die "QX_BENCH_ROUNDS must be 1-99"
[[ $LIST_FILES =~ ^[1-9][0-9]*$ ]] || die "QX_BENCH_FILES must be a positive number"
[ "$(id -u)" = 0 ] || die "run as root (the private sshd checks passwords)"
[ -x "$CLI" ] || die "no client at $CLI (build first)"
for part in $PARTS; do
  case $part in transfer | latency | listing | tree) ;; *) die "unknown part '$part' in QX_BENCH_PARTS" ;; esac
done
want() { [[ $PARTS == *" $1 "* ]]; }
for tool in /usr/sbin/sshd sftp curl /usr/bin/time ssh-keygen python3 cmp; do
  command -v "$tool" >/dev/null || die "missing $tool"
done

# Runs for one account take turns: each sets the account's password and locks it at its
# end, which made a second run's logins fail half-way.
[[ $BENCH_USER =~ ^[a-z][a-z0-9_-]*$ ]] || die "QX_BENCH_USER must be a plain user name"
exec 9>"/run/lock/qxbench-$BENCH_USER.lock"
if ! flock -n 9; then
  echo "throughput: another run uses the account $BENCH_USER; waiting for it (QX_BENCH_USER picks another)" >&2
  flock 9
fi

FIX=$(mktemp -d /tmp/qxbench.XXXXXX)
chmod 0755 "$FIX" # sshd reads authorized_keys as the bench user
SSHD_PID=""
RELAY_PID=""
RDIR=""
cleanup() {
  if [ -n "$RELAY_PID" ]; then kill "$RELAY_PID" 2>/dev/null || true; wait "$RELAY_PID" 2>/dev/null || true; fi
  if [ -n "$SSHD_PID" ]; then
    # Sessions outlive the listener: end the listener's children first.
    for child in $(ps -o pid= --ppid "$SSHD_PID" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
    kill "$SSHD_PID" 2>/dev/null || true
    wait "$SSHD_PID" 2>/dev/null || true
  fi
  [ -n "$RDIR" ] && rm -rf "$RDIR"
  rm -rf "$FIX"
  # The account outlives the run (its home holds nothing of ours): no password opens it.
  id "$BENCH_USER" >/dev/null 2>&1 && usermod -L "$BENCH_USER"
  return 0
}
trap cleanup EXIT

# ---- server ---------------------------------------------------------------------------
PW=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
id "$BENCH_USER" >/dev/null 2>&1 || useradd -m -s /bin/bash "$BENCH_USER"
echo "$BENCH_USER:$PW" | chpasswd
BENCH_HOME=$(getent passwd "$BENCH_USER" | cut -d: -f6)
mkdir -p -m 0755 /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$FIX/hostkey_ed25519"
ssh-keygen -q -t ed25519 -N '' -f "$FIX/client_key"
cp "$FIX/client_key.pub" "$FIX/authorized_keys"
chmod 0644 "$FIX/authorized_keys"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$FIX/sshd_config" <<CFG
Port $PORT
ListenAddress 127.0.0.1
HostKey $FIX/hostkey_ed25519
PidFile $FIX/sshd.pid
Subsystem sftp internal-sftp
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $FIX/authorized_keys
StrictModes no
PermitRootLogin no
AllowUsers $BENCH_USER
MaxStartups 100
CFG
/usr/sbin/sshd -D -f "$FIX/sshd_config" -E "$FIX/sshd.log" &
SSHD_PID=$!
ready=""
for _ in $(seq 1 500); do # about 5 s
  # (the braces keep the 2>/dev/null from sticking to the shell, as a bare exec would)
  if [ -s "$FIX/sshd.pid" ] && { exec 3<>"/dev/tcp/127.0.0.1/$PORT"; } 2>/dev/null; then
    read -r -t 2 banner <&3 || true
    exec 3<&- 3>&-
    case "${banner:-}" in SSH-2.0-*) ready=1; break ;; esac
  fi
  sleep 0.01
done
[ -n "$ready" ] || { cat "$FIX/sshd.log" >&2; die "sshd did not start"; }

# The long link: a relay that holds every byte DELAY_MS in each direction.
RELAY_PORT=""
if want latency; then
  python3 "$HERE/delay_relay.py" "$PORT" "$DELAY_MS" "$FIX/relay.port" &
  RELAY_PID=$!
  for _ in $(seq 1 500); do [ -s "$FIX/relay.port" ] && break; sleep 0.01; done
  [ -s "$FIX/relay.port" ] || die "the delay relay did not start"
  RELAY_PORT=$(cat "$FIX/relay.port")
fi

RDIR="$BENCH_HOME/bench_$$"
rm -rf "$RDIR"
install -d -o "$BENCH_USER" -g "$BENCH_USER" "$RDIR"

# ---- clients --------------------------------------------------------------------------
# Each client is a small script, so /usr/bin/time measures the client itself.
mkdir -p "$FIX/qxhome"
cat >"$FIX/ours" <<SH
#!/usr/bin/env bash
# qxsftp-cli [-b BATCH] HOST [COMMAND...]; the password from the environment, never on a command line.
# QX_BENCH_PORT: another port (the relay's).
export HOME="$FIX/qxhome" QXSFTP_HOME="$FIX/qxhome/qx"
IFS= read -r QXSFTP_PASSWORD <"$FIX/password" || true # a builtin: no process of its own
export QXSFTP_PASSWORD
exec "$CLI" -q --accept-new-hostkey -P "\${QX_BENCH_PORT:-$PORT}" -l "$BENCH_USER" "\$@"
SH
printf '%s' "$PW" >"$FIX/password"
chmod 0600 "$FIX/password"
cat >"$FIX/theirs" <<SH
#!/usr/bin/env bash
# OpenSSH sftp [OPTIONS...] BATCHFILE, key login; QX_BENCH_PORT: another port (the relay's)
exec sftp -q "\${@:1:\$#-1}" -b "\${@: -1}" -i "$FIX/client_key" -o StrictHostKeyChecking=no \\
  -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -P "\${QX_BENCH_PORT:-$PORT}" "$BENCH_USER@127.0.0.1"
SH
chmod 0755 "$FIX/ours" "$FIX/theirs"
SFTP_AES=(-c aes128-ctr -o MACs=hmac-sha2-256)
printf 'machine 127.0.0.1 login %s password %s\n' "$BENCH_USER" "$PW" >"$FIX/netrc"
chmod 0600 "$FIX/netrc"
CURL=(curl -sS -k --netrc-file "$FIX/netrc")
URL="sftp://127.0.0.1:$PORT"

# measure KEY [-s OUT] COMMAND...: runs the command under /usr/bin/time and keeps its
# seconds and peak resident memory (KiB) under KEY. Its standard output goes to OUT.
declare -A SAMPLES PEAK CPU
measure() {
  local key=$1 out=/dev/null
  shift
  if [ "$1" = -s ]; then out=$2; shift 2; fi
  /usr/bin/time -f '%e %M %U %S' -o "$FIX/time.out" "$@" >"$out" || die "failed: $*"
  local seconds kib user sys
  read -r seconds kib user sys <"$FIX/time.out"
  SAMPLES[$key]="${SAMPLES[$key]:-} $seconds"
  CPU[$key]="${CPU[$key]:-} $(awk -v u="$user" -v s="$sys" -v e="$seconds" 'BEGIN {printf "%.0f", (e > 0 ? 100 * (u + s) / e : 0)}')"
  if [ -z "${PEAK[$key]:-}" ] || [ "$kib" -gt "${PEAK[$key]}" ]; then PEAK[$key]=$kib; fi
}
median() { tr ' ' '\n' <<<"${SAMPLES[$1]}" | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# ---- data -----------------------------------------------------------------------------
echo "preparing:$(want transfer && echo " ${SIZE_MIB} MiB random file,")$(want latency && echo " ${LAT_MIB} MiB file for the ${DELAY_MS} ms link,")$(want listing && echo " $LIST_FILES-file directory,")$(want tree && echo " $((TREE_DIRS * TREE_PER_DIR))-file tree")"
if want transfer; then
  head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$FIX/big.bin"
  echo "put $FIX/big.bin $RDIR/big_sftp.bin" >"$FIX/sftp_put.batch"
  echo "get $RDIR/big_sftp.bin $FIX/big_sftp.down" >"$FIX/sftp_get.batch"
fi
if want latency; then
  # Not a multiple of any chunk, so the last piece is a short one.
  head -c "$((LAT_MIB * 1024 * 1024 + 4321))" /dev/urandom >"$FIX/lat.bin"
  echo "put $FIX/lat.bin $RDIR/lat_sftp.bin" >"$FIX/sftp_lat_put.batch"
  echo "get $RDIR/lat_sftp.bin $FIX/lat_sftp.down" >"$FIX/sftp_lat_get.batch"
fi
if want listing; then
  mkdir "$RDIR/many"
  (cd "$RDIR/many" && python3 -c "
import sys
for i in range(int(sys.argv[1])):
    open('file%06d' % i, 'w').close()
" "$LIST_FILES")
  chown -R "$BENCH_USER:$BENCH_USER" "$RDIR/many"
  echo "ls -1 $RDIR/many" >"$FIX/sftp_ls.batch"
fi
# A client whose put and get take -r copies the tree as OpenSSH's does; an older one
# gets it as a batch of single-file commands over its one connection.
TREE_RECURSIVE=""
"$CLI" --help 2>/dev/null | grep -q 'put \[-r\]' && TREE_RECURSIVE=1
if want tree; then
  for d in $(seq -w 1 "$TREE_DIRS"); do
    mkdir -p "$FIX/tree/d$d"
    for f in $(seq -w 1 "$TREE_PER_DIR"); do head -c 4096 /dev/urandom >"$FIX/tree/d$d/f$f"; done
  done
  if [ -n "$TREE_RECURSIVE" ]; then
    echo "put -r $FIX/tree $RDIR/tree_ours" >"$FIX/tree_put.batch"
    echo "get -r $RDIR/tree_ours $FIX/tree_ours" >"$FIX/tree_get.batch"
  else
    {
      echo "mkdir $RDIR/tree_ours"
      for d in "$FIX"/tree/*; do
        echo "mkdir $RDIR/tree_ours/${d##*/}"
        for f in "$d"/*; do echo "put $f $RDIR/tree_ours/${d##*/}/${f##*/}"; done
      done
    } >"$FIX/tree_put.batch"
    {
      for d in "$FIX"/tree/*; do
        for f in "$d"/*; do echo "get $RDIR/tree_ours/${d##*/}/${f##*/} $FIX/tree_ours/${d##*/}/${f##*/}"; done
      done
    } >"$FIX/tree_get.batch"
  fi
  echo "put -r $FIX/tree $RDIR/tree_sftp" >"$FIX/sftp_tree_put.batch"
  echo "get -r $RDIR/tree_sftp $FIX/tree_sftp" >"$FIX/sftp_tree_get.batch"
fi

# The first login remembers the host key, so no round pays for it.
"$FIX/ours" 127.0.0.1 exists / || die "qxsftp-cli cannot log in"
if want latency; then
  QX_BENCH_PORT=$RELAY_PORT "$FIX/ours" 127.0.0.1 exists / || die "qxsftp-cli cannot log in through the relay"
fi

check_same() { cmp -s "$2" "$1" || die "$1 differs from what was sent"; rm -f "$1"; }
check_remote() { cmp -s "$2" "$1" || die "$1 differs from what was sent"; }
count_lines() { [ "$(wc -l <"$1")" -ge "$LIST_FILES" ] || die "$2 listed only $(wc -l <"$1") names"; }
BIG=$FIX/big.bin
LAT=$FIX/lat.bin
SLOW=(env "QX_BENCH_PORT=$RELAY_PORT")

for round in $(seq 1 "$ROUNDS"); do
  echo "round $round of $ROUNDS"
  if want transfer; then
  # big file up and down
  measure up1_ours "$FIX/ours" --connections 1 127.0.0.1 put "$BIG" "$RDIR/big_ours.bin"
  check_remote "$RDIR/big_ours.bin" "$BIG"
  measure up_ours "$FIX/ours" 127.0.0.1 put "$BIG" "$RDIR/big_ours.bin"
  check_remote "$RDIR/big_ours.bin" "$BIG"
  measure up_sftp "$FIX/theirs" "$FIX/sftp_put.batch"
  check_remote "$RDIR/big_sftp.bin" "$BIG"
  measure up_sftp_aes "$FIX/theirs" "${SFTP_AES[@]}" "$FIX/sftp_put.batch"
  check_remote "$RDIR/big_sftp.bin" "$BIG"
  measure up_curl "${CURL[@]}" -T "$BIG" "$URL$RDIR/big_curl.bin"
  check_remote "$RDIR/big_curl.bin" "$BIG"
  rm -f "$RDIR/big_curl.bin"

  measure down_ours "$FIX/ours" 127.0.0.1 get "$RDIR/big_ours.bin" "$FIX/big_ours.down"
  check_same "$FIX/big_ours.down" "$BIG"
  measure down1_ours "$FIX/ours" --connections 1 127.0.0.1 get "$RDIR/big_ours.bin" "$FIX/big_ours.down"
  check_same "$FIX/big_ours.down" "$BIG"
  measure down_sftp "$FIX/theirs" "$FIX/sftp_get.batch"
  check_same "$FIX/big_sftp.down" "$BIG"
  measure down_sftp_aes "$FIX/theirs" "${SFTP_AES[@]}" "$FIX/sftp_get.batch"
  check_same "$FIX/big_sftp.down" "$BIG"
  measure down_curl "${CURL[@]}" -o "$FIX/big_curl.down" "$URL$RDIR/big_ours.bin"
  check_same "$FIX/big_curl.down" "$BIG"
  rm -f "$RDIR/big_ours.bin" "$RDIR/big_sftp.bin"
  fi

  if want latency; then
  # the long link, both clients with the cipher and MAC libssh2 1.10 negotiates
  measure lat_up_ours "${SLOW[@]}" "$FIX/ours" 127.0.0.1 put "$LAT" "$RDIR/lat_ours.bin"
  check_remote "$RDIR/lat_ours.bin" "$LAT"
  measure lat_up_sftp "${SLOW[@]}" "$FIX/theirs" "${SFTP_AES[@]}" "$FIX/sftp_lat_put.batch"
  check_remote "$RDIR/lat_sftp.bin" "$LAT"
  measure lat_down_ours "${SLOW[@]}" "$FIX/ours" 127.0.0.1 get "$RDIR/lat_ours.bin" "$FIX/lat_ours.down"
  check_same "$FIX/lat_ours.down" "$LAT"
  measure lat_down_sftp "${SLOW[@]}" "$FIX/theirs" "${SFTP_AES[@]}" "$FIX/sftp_lat_get.batch"
  check_same "$FIX/lat_sftp.down" "$LAT"
  rm -f "$RDIR/lat_ours.bin" "$RDIR/lat_sftp.bin"
  fi

  if want listing; then
  measure ls_ours -s "$FIX/ls.out" "$FIX/ours" 127.0.0.1 ls "$RDIR/many"
  count_lines "$FIX/ls.out" qxsftp-cli
  measure ls_sftp -s "$FIX/ls.out" "$FIX/theirs" "$FIX/sftp_ls.batch"
  count_lines "$FIX/ls.out" sftp
  measure ls_sftp_aes -s "$FIX/ls.out" "$FIX/theirs" "${SFTP_AES[@]}" "$FIX/sftp_ls.batch"
  count_lines "$FIX/ls.out" "sftp (aes128-ctr)"
  measure ls_curl -s "$FIX/ls.out" "${CURL[@]}" -l "$URL$RDIR/many/"
  count_lines "$FIX/ls.out" curl
  fi

  if want tree; then
  # small-file tree over one connection
  rm -rf "$FIX/tree_ours" "$FIX/tree_sftp"
  [ -n "$TREE_RECURSIVE" ] || for d in "$FIX"/tree/*; do mkdir -p "$FIX/tree_ours/${d##*/}"; done
  measure tree_up_ours "$FIX/ours" -b "$FIX/tree_put.batch" 127.0.0.1
  measure tree_up_sftp "$FIX/theirs" "$FIX/sftp_tree_put.batch"
  diff -r "$FIX/tree" "$RDIR/tree_ours" >/dev/null || die "tree uploaded by qxsftp-cli differs"
  diff -r "$FIX/tree" "$RDIR/tree_sftp" >/dev/null || die "tree uploaded by sftp differs"
  measure tree_down_ours "$FIX/ours" -b "$FIX/tree_get.batch" 127.0.0.1
  measure tree_down_sftp "$FIX/theirs" "$FIX/sftp_tree_get.batch"
  diff -r "$FIX/tree" "$FIX/tree_ours" >/dev/null || die "tree downloaded by qxsftp-cli differs"
  diff -r "$FIX/tree" "$FIX/tree_sftp" >/dev/null || die "tree downloaded by sftp differs"
  rm -rf "$RDIR/tree_ours" "$RDIR/tree_sftp"
  fi
done

# ---- report ---------------------------------------------------------------------------
mb() { awk -v m="$1" 'BEGIN {print m * 1048576 / 1000000}'; }
rate() { awk -v mb="$2" -v s="$(median "$1")" 'BEGIN {printf "%.1f", mb / s}'; }
secs() { awk -v s="$(median "$1")" 'BEGIN {printf "%.2f", s}'; }
mib() { awk -v k="${PEAK[$1]}" 'BEGIN {printf "%.1f", k / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# target NAME OURS_KEY THEIRS_KEY LIMIT: ours' median time over theirs, against the limit
target() {
  local r
  r=$(awk -v a="$(median "$2")" -v b="$(median "$3")" 'BEGIN {printf "%.2f", a / b}')
  printf '  %-38s %5s  (target <= %s: %s)\n' "$1" "$r" "$4" \
    "$(awk -v r="$r" -v l="$4" 'BEGIN {print (r <= l) ? "met" : "missed"}')"
}

echo
echo "machine: $(nproc) vCPU, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(. /etc/os-release && echo "$PRETTY_NAME"), kernel $(uname -r)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at the end of the run"
echo "peers: $(ssh -V 2>&1 | cut -d, -f1), curl $(curl --version | head -1 | cut -d' ' -f2) with $(curl --version | head -1 | grep -o 'libssh2/[0-9.]*'); ours with libssh2/$(dpkg-query -W -f='${Version}' libssh2-1 2>/dev/null | cut -d- -f1)"
echo "server: OpenSSH sshd internal-sftp on 127.0.0.1; median of $ROUNDS rounds"
echo
if want transfer; then
echo "Throughput, ${SIZE_MIB} MiB file (MB/s, higher is better; ratio = ours / theirs)"
for dir in up down; do
  o=$(rate "${dir}_ours" "$(mb "$SIZE_MIB")")
  printf '  %-5s ours %7s | sftp %7s (%s) | sftp aes128-ctr %7s (%s) | curl %7s (%s)\n' "$dir" "$o" \
    "$(rate "${dir}_sftp" "$(mb "$SIZE_MIB")")" "$(ratio "$o" "$(rate "${dir}_sftp" "$(mb "$SIZE_MIB")")")" \
    "$(rate "${dir}_sftp_aes" "$(mb "$SIZE_MIB")")" "$(ratio "$o" "$(rate "${dir}_sftp_aes" "$(mb "$SIZE_MIB")")")" \
    "$(rate "${dir}_curl" "$(mb "$SIZE_MIB")")" "$(ratio "$o" "$(rate "${dir}_curl" "$(mb "$SIZE_MIB")")")"
done
for dir in up down; do
  o=$(rate "${dir}1_ours" "$(mb "$SIZE_MIB")")
  printf '  %-5s ours %7s | sftp %7s (%s)   [ours over one connection, --connections 1]\n' "${dir}1" "$o" \
    "$(rate "${dir}_sftp" "$(mb "$SIZE_MIB")")" "$(ratio "$o" "$(rate "${dir}_sftp" "$(mb "$SIZE_MIB")")")"
done
echo
# A client that ciphers on two cores shows more than 100 % of one.
cpu() { tr ' ' '\n' <<<"${CPU[$1]}" | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "CPU of our client process during the transfer (% of one core, median; parts against one connection)"
printf '  up    %s %% | up1   %s %%\n  down  %s %% | down1 %s %%\n' "$(cpu up_ours)" "$(cpu up1_ours)" "$(cpu down_ours)" \
  "$(cpu down1_ours)"
echo
echo "Peak resident memory during the transfer (MiB; target for ours < 32)"
for dir in up down; do
  printf '  %-5s ours %6s | sftp %6s | sftp aes128-ctr %6s | curl %6s\n' "$dir" "$(mib "${dir}_ours")" \
    "$(mib "${dir}_sftp")" "$(mib "${dir}_sftp_aes")" "$(mib "${dir}_curl")"
done
echo
fi
if want latency; then
echo "Long link: ${LAT_MIB} MiB + 4321 bytes through a relay adding ${DELAY_MS} ms each way (s, lower is better; both aes128-ctr)"
for dir in up down; do
  o=$(secs "lat_${dir}_ours")
  printf '  %-5s ours %6s | sftp %6s (%s)   [ours %s MB/s, sftp %s MB/s]\n' "$dir" "$o" "$(secs "lat_${dir}_sftp")" \
    "$(ratio "$o" "$(secs "lat_${dir}_sftp")")" "$(rate "lat_${dir}_ours" "$(mb "$LAT_MIB")")" \
    "$(rate "lat_${dir}_sftp" "$(mb "$LAT_MIB")")"
done
echo
fi
if want listing; then
echo "Listing of $LIST_FILES files (s, lower is better; ratio = ours / theirs)"
o=$(secs ls_ours)
printf '  ls    ours %6s | sftp %6s (%s) | sftp aes128-ctr %6s (%s) | curl %6s (%s)\n' "$o" \
  "$(secs ls_sftp)" "$(ratio "$o" "$(secs ls_sftp)")" "$(secs ls_sftp_aes)" "$(ratio "$o" "$(secs ls_sftp_aes)")" \
  "$(secs ls_curl)" "$(ratio "$o" "$(secs ls_curl)")"
echo
fi
if want tree; then
echo "Tree of $((TREE_DIRS * TREE_PER_DIR)) files of 4 KiB in $TREE_DIRS folders, one connection (s; sftp put -r / get -r, ours $([ -n "$TREE_RECURSIVE" ] && echo "put -r / get -r" || echo "file by file from a batch"))"
for dir in up down; do
  o=$(secs "tree_${dir}_ours")
  printf '  %-5s ours %6s | sftp %6s (%s)\n' "$dir" "$o" "$(secs "tree_${dir}_sftp")" \
    "$(ratio "$o" "$(secs "tree_${dir}_sftp")")"
done
echo
fi
echo "Ratios against the targets (ours' time / theirs, same run)"
if want latency; then
  target "long-link upload / sftp aes128-ctr" lat_up_ours lat_up_sftp 1.00
  target "long-link download / sftp aes128-ctr" lat_down_ours lat_down_sftp 1.00
fi
if want tree; then
  target "tree upload / sftp" tree_up_ours tree_up_sftp 0.70
  target "tree download / sftp" tree_down_ours tree_down_sftp 0.70
fi
if want transfer; then
  target "${SIZE_MIB} MiB download / sftp" down_ours down_sftp 0.90
  target "${SIZE_MIB} MiB upload / sftp" up_ours up_sftp 0.80
fi
if want listing; then
  target "listing / curl" ls_ours ls_curl 1.00
fi
echo "(every figure includes connecting and logging in, for every tool)"

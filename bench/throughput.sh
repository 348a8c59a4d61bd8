#!/usr/bin/env bash
# Throughput of our engine (through qxsftp-cli) against OpenSSH's sftp client and curl's
# sftp://, all over a private OpenSSH sshd on 127.0.0.1 started here.
#
#   bash bench/throughput.sh BUILD_DIR [SIZE_MIB]
#
# SIZE_MIB (or QX_BENCH_SIZE_MIB): the big file, default 1024 (1 GiB of random data).
# QX_BENCH_ROUNDS: rounds of every measurement, default 3; the median is printed. The
# tools take turns inside each round, so a machine that drifts (other builds running)
# does not favour one of them.
# QX_BENCH_FILES: files in the listing directory, default 50000.
# QX_BENCH_PARTS: which measurements, default "transfer listing tree".
# Needs root (sshd checks passwords against /etc/shadow; a user "qxbench" is created).
set -euo pipefail

BUILD=${1:?usage: bash bench/throughput.sh BUILD_DIR [SIZE_MIB]}
SIZE_MIB=${2:-${QX_BENCH_SIZE_MIB:-1024}}
ROUNDS=${QX_BENCH_ROUNDS:-3}
LIST_FILES=${QX_BENCH_FILES:-50000}
PARTS=" ${QX_BENCH_PARTS:-transfer listing tree} "
TREE_DIRS=20
TREE_PER_DIR=100
CLI=$(cd "$BUILD" && pwd)/cli/qxsftp-cli
BENCH_USER=qxbench

die() { echo "throughput: $*" >&2; exit 1; }
[[ $SIZE_MIB =~ ^[1-9][0-9]*$ ]] || die "SIZE_MIB must be a positive number"
[[ $ROUNDS =~ ^[1-9][0-9]?$ ]] || die "QX_BENCH_ROUNDS must be 1-99"
[[ $LIST_FILES =~ ^[1-9][0-9]*$ ]] || die "QX_BENCH_FILES must be a positive number"
[ "$(id -u)" = 0 ] || die "run as root (the private sshd checks passwords)"
[ -x "$CLI" ] || die "no client at $CLI (build first)"
for part in $PARTS; do
  case $part in transfer | listing | tree) ;; *) die "unknown part '$part' in QX_BENCH_PARTS" ;; esac
done
want() { [[ $PARTS == *" $1 "* ]]; }
for tool in /usr/sbin/sshd sftp curl /usr/bin/time ssh-keygen python3 cmp; do
  command -v "$tool" >/dev/null || die "missing $tool"
done

FIX=$(mktemp -d /tmp/qxbench.XXXXXX)
chmod 0755 "$FIX" # sshd reads authorized_keys as the bench user
SSHD_PID=""
RDIR=""
cleanup() {
  if [ -n "$SSHD_PID" ]; then
    # Sessions outlive the listener: end the listener's children first.
    for child in $(ps -o pid= --ppid "$SSHD_PID" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
    kill "$SSHD_PID" 2>/dev/null || true
    wait "$SSHD_PID" 2>/dev/null || true
  fi
  [ -n "$RDIR" ] && rm -rf "$RDIR"
  rm -rf "$FIX"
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

RDIR="$BENCH_HOME/bench_$$"
rm -rf "$RDIR"
install -d -o "$BENCH_USER" -g "$BENCH_USER" "$RDIR"

# ---- clients --------------------------------------------------------------------------
# Each client is a small script, so /usr/bin/time measures the client itself.
mkdir -p "$FIX/qxhome"
cat >"$FIX/ours" <<SH
#!/usr/bin/env bash
# qxsftp-cli [-b BATCH] HOST [COMMAND...]; the password from the environment, never on a command line
export HOME="$FIX/qxhome" QXSFTP_HOME="$FIX/qxhome/qx"
QXSFTP_PASSWORD="\$(cat "$FIX/password")" exec "$CLI" -q --accept-new-hostkey -P "$PORT" -l "$BENCH_USER" "\$@"
SH
printf '%s' "$PW" >"$FIX/password"
chmod 0600 "$FIX/password"
cat >"$FIX/theirs" <<SH
#!/usr/bin/env bash
# OpenSSH sftp [OPTIONS...] BATCHFILE, key login
exec sftp -q "\${@:1:\$#-1}" -b "\${@: -1}" -i "$FIX/client_key" -o StrictHostKeyChecking=no \\
  -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -P "$PORT" "$BENCH_USER@127.0.0.1"
SH
chmod 0755 "$FIX/ours" "$FIX/theirs"
SFTP_AES=(-c aes128-ctr -o MACs=hmac-sha2-256)
printf 'machine 127.0.0.1 login %s password %s\n' "$BENCH_USER" "$PW" >"$FIX/netrc"
chmod 0600 "$FIX/netrc"
CURL=(curl -sS -k --netrc-file "$FIX/netrc")
URL="sftp://127.0.0.1:$PORT"

# measure KEY [-s OUT] COMMAND...: runs the command under /usr/bin/time and keeps its
# seconds and peak resident memory (KiB) under KEY. Its standard output goes to OUT.
declare -A SAMPLES PEAK
measure() {
  local key=$1 out=/dev/null
  shift
  if [ "$1" = -s ]; then out=$2; shift 2; fi
  /usr/bin/time -f '%e %M' -o "$FIX/time.out" "$@" >"$out" || die "failed: $*"
  local seconds kib
  read -r seconds kib <"$FIX/time.out"
  SAMPLES[$key]="${SAMPLES[$key]:-} $seconds"
  if [ -z "${PEAK[$key]:-}" ] || [ "$kib" -gt "${PEAK[$key]}" ]; then PEAK[$key]=$kib; fi
}
median() { tr ' ' '\n' <<<"${SAMPLES[$1]}" | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# ---- data -----------------------------------------------------------------------------
echo "preparing: ${SIZE_MIB} MiB random file, $LIST_FILES-file directory, $((TREE_DIRS * TREE_PER_DIR))-file tree"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$FIX/big.bin"
mkdir "$RDIR/many"
(cd "$RDIR/many" && python3 -c "
import sys
for i in range(int(sys.argv[1])):
    open('file%06d' % i, 'w').close()
" "$LIST_FILES")
chown -R "$BENCH_USER:$BENCH_USER" "$RDIR/many"
for d in $(seq -w 1 "$TREE_DIRS"); do
  mkdir -p "$FIX/tree/d$d"
  for f in $(seq -w 1 "$TREE_PER_DIR"); do head -c 4096 /dev/urandom >"$FIX/tree/d$d/f$f"; done
done
# Our client takes one file per command: the tree as a batch, through one connection.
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
echo "put -r $FIX/tree $RDIR/tree_sftp" >"$FIX/sftp_tree_put.batch"
echo "get -r $RDIR/tree_sftp $FIX/tree_sftp" >"$FIX/sftp_tree_get.batch"
echo "put $FIX/big.bin $RDIR/big_sftp.bin" >"$FIX/sftp_put.batch"
echo "get $RDIR/big_sftp.bin $FIX/big_sftp.down" >"$FIX/sftp_get.batch"
echo "ls -1 $RDIR/many" >"$FIX/sftp_ls.batch"

# The first login remembers the host key, so no round pays for it.
"$FIX/ours" 127.0.0.1 exists / || die "qxsftp-cli cannot log in"

check_same() { cmp -s "$FIX/big.bin" "$1" || die "$1 differs from what was sent"; rm -f "$1"; }
check_remote() { cmp -s "$FIX/big.bin" "$1" || die "$1 differs from what was sent"; }
count_lines() { [ "$(wc -l <"$1")" -ge "$LIST_FILES" ] || die "$2 listed only $(wc -l <"$1") names"; }

for round in $(seq 1 "$ROUNDS"); do
  echo "round $round of $ROUNDS"
  if want transfer; then
  # big file up and down
  measure up_ours "$FIX/ours" 127.0.0.1 put "$FIX/big.bin" "$RDIR/big_ours.bin"
  check_remote "$RDIR/big_ours.bin"
  measure up_sftp "$FIX/theirs" "$FIX/sftp_put.batch"
  check_remote "$RDIR/big_sftp.bin"
  measure up_sftp_aes "$FIX/theirs" "${SFTP_AES[@]}" "$FIX/sftp_put.batch"
  check_remote "$RDIR/big_sftp.bin"
  measure up_curl "${CURL[@]}" -T "$FIX/big.bin" "$URL$RDIR/big_curl.bin"
  check_remote "$RDIR/big_curl.bin"
  rm -f "$RDIR/big_curl.bin"

  measure down_ours "$FIX/ours" 127.0.0.1 get "$RDIR/big_ours.bin" "$FIX/big_ours.down"
  check_same "$FIX/big_ours.down"
  measure down_sftp "$FIX/theirs" "$FIX/sftp_get.batch"
  check_same "$FIX/big_sftp.down"
  measure down_sftp_aes "$FIX/theirs" "${SFTP_AES[@]}" "$FIX/sftp_get.batch"
  check_same "$FIX/big_sftp.down"
  measure down_curl "${CURL[@]}" -o "$FIX/big_curl.down" "$URL$RDIR/big_ours.bin"
  check_same "$FIX/big_curl.down"
  rm -f "$RDIR/big_ours.bin" "$RDIR/big_sftp.bin"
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
  # small-file tree, file by file over one connection
  rm -rf "$FIX/tree_ours" "$FIX/tree_sftp"
  for d in "$FIX"/tree/*; do mkdir -p "$FIX/tree_ours/${d##*/}"; done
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
MB=$(awk -v m="$SIZE_MIB" 'BEGIN {print m * 1048576 / 1000000}')
rate() { awk -v mb="$MB" -v s="$(median "$1")" 'BEGIN {printf "%.1f", mb / s}'; }
secs() { awk -v s="$(median "$1")" 'BEGIN {printf "%.2f", s}'; }
mib() { awk -v k="${PEAK[$1]}" 'BEGIN {printf "%.1f", k / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

echo
echo "machine: $(nproc) vCPU, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(. /etc/os-release && echo "$PRETTY_NAME"), kernel $(uname -r)"
echo "peers: $(ssh -V 2>&1 | cut -d, -f1), curl $(curl --version | head -1 | cut -d' ' -f2) with $(curl --version | head -1 | grep -o 'libssh2/[0-9.]*'); ours with libssh2/$(dpkg-query -W -f='${Version}' libssh2-1 2>/dev/null | cut -d- -f1)"
echo "server: OpenSSH sshd internal-sftp on 127.0.0.1; median of $ROUNDS rounds; file ${SIZE_MIB} MiB"
echo
if want transfer; then
echo "Throughput (MB/s, higher is better; ratio = ours / theirs, target >= 1.00 against sftp)"
for dir in up down; do
  o=$(rate "${dir}_ours")
  printf '  %-5s ours %7s | sftp %7s (%s) | sftp aes128-ctr %7s (%s) | curl %7s (%s)\n' "$dir" "$o" \
    "$(rate "${dir}_sftp")" "$(ratio "$o" "$(rate "${dir}_sftp")")" \
    "$(rate "${dir}_sftp_aes")" "$(ratio "$o" "$(rate "${dir}_sftp_aes")")" \
    "$(rate "${dir}_curl")" "$(ratio "$o" "$(rate "${dir}_curl")")"
done
echo
echo "Peak resident memory during the transfer (MiB; target for ours < 32)"
for dir in up down; do
  printf '  %-5s ours %6s | sftp %6s | sftp aes128-ctr %6s | curl %6s\n' "$dir" "$(mib "${dir}_ours")" \
    "$(mib "${dir}_sftp")" "$(mib "${dir}_sftp_aes")" "$(mib "${dir}_curl")"
done
echo
fi
if want listing; then
echo "Listing of $LIST_FILES files (s, lower is better; ratio = ours / theirs, target <= 1.00)"
o=$(secs ls_ours)
printf '  ls    ours %6s | sftp %6s (%s) | sftp aes128-ctr %6s (%s) | curl %6s (%s)\n' "$o" \
  "$(secs ls_sftp)" "$(ratio "$o" "$(secs ls_sftp)")" "$(secs ls_sftp_aes)" "$(ratio "$o" "$(secs ls_sftp_aes)")" \
  "$(secs ls_curl)" "$(ratio "$o" "$(secs ls_curl)")"
echo
fi
if want tree; then
echo "Tree of $((TREE_DIRS * TREE_PER_DIR)) files of 4 KiB in $TREE_DIRS folders, one connection (s; ours file by file, sftp put -r / get -r)"
for dir in up down; do
  o=$(secs "tree_${dir}_ours")
  printf '  %-5s ours %6s | sftp %6s (%s)\n' "$dir" "$o" "$(secs "tree_${dir}_sftp")" \
    "$(ratio "$o" "$(secs "tree_${dir}_sftp")")"
done
fi
echo "(every figure includes connecting and logging in, for every tool)"

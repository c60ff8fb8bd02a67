#!/usr/bin/env bash
# Runs a command inside a private network namespace with the loopback servers up:
# the Dev origin 127.0.0.1:3000, the other origin 127.0.0.1:3001, a TLS listener at
# 127.0.0.1:3443 (test certificate), sshd at 127.0.0.2:22 with the user "git" on
# git-shell and, with VOREL_SERVERS_CLOUD_PORT=8088, the Dev cloud API at
# localhost:8088 (the service fake, as on the Dev origin; tests that run a cloud fake
# of their own there leave it unset). The namespace keeps the fixed ports apart from
# every other run on the machine. Servers are started and ended by process id.
#
#   with-servers.sh <command> [args...]
#
# The command sees VOREL_TEST_SERVER_STATE (the dev server's state folder: git/,
# token, journal.jsonl, tls/ca.pem) and, when sshd runs, VOREL_TEST_SSH_STATE
# (authorized_keys, known_hosts, repos/). Exit status 77 means "cannot run here".
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ -z "${VOREL_IN_NETNS:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
    echo "with-servers: needs root, unshare and ip for a private network namespace; skipped" >&2
    exit 77
  fi
  VOREL_IN_NETNS=1 exec unshare --net -- "$0" "$@"
fi

ip link set lo up
state="$(mktemp -d /tmp/vorel-servers-XXXXXX)"
chmod 755 "$state"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$state"
}
trap cleanup EXIT

mkdir -p "$state/git/public" "$state/tls"
echo "tok-$RANDOM$RANDOM" > "$state/token"
: > "$state/journal.jsonl"

# A test CA and a certificate for 127.0.0.1 signed by it.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vorel test CA" \
  -keyout "$state/tls/ca-key.pem" -out "$state/tls/ca.pem" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$state/tls/key.pem" -out "$state/tls/req.pem" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\n' > "$state/tls/ext.cnf"
openssl x509 -req -in "$state/tls/req.pem" -CA "$state/tls/ca.pem" -CAkey "$state/tls/ca-key.pem" \
  -CAcreateserial -days 2 -extfile "$state/tls/ext.cnf" -out "$state/tls/cert.pem" >/dev/null 2>&1

cloud_args=()
if [ -n "${VOREL_SERVERS_CLOUD_PORT:-}" ]; then cloud_args=(--cloud-port "$VOREL_SERVERS_CLOUD_PORT"); fi
node "$here/dev-server.mjs" --state "$state" --tls-port 3443 "${cloud_args[@]}" > "$state/server.out" 2> "$state/server.err" &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q ready "$state/server.out" 2>/dev/null && break
  sleep 0.1
done
grep -q ready "$state/server.out" || { cat "$state/server.err" >&2; echo "dev server did not start" >&2; exit 1; }
export VOREL_TEST_SERVER_STATE="$state" VOREL_CA_BUNDLE="$state/tls/ca.pem"

# sshd on 127.0.0.2:22 for the user "git" (git-shell), when the server is installed.
if [ -x /usr/sbin/sshd ]; then
  ssh_state="$state/ssh"
  mkdir -p "$ssh_state/repos" /run/sshd
  if ! id git >/dev/null 2>&1; then
    useradd --system --create-home --home-dir /var/lib/vorel-test-git --shell /usr/bin/git-shell git
  fi
  # sshd refuses key logins to a locked account ("!" password); "*" is no password.
  usermod -p '*' git
  git_home="$(getent passwd git | cut -d: -f6)"
  # The test creates repositories as root; git-shell may serve them.
  HOME="$git_home" git config --global --replace-all safe.directory '*' || true
  ssh-keygen -q -t ed25519 -N '' -f "$ssh_state/host_ed25519"
  : > "$ssh_state/authorized_keys"
  chmod 644 "$ssh_state/authorized_keys"
  cat > "$ssh_state/sshd_config" <<CONF
Port 22
ListenAddress 127.0.0.2
HostKey $ssh_state/host_ed25519
PidFile none
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $ssh_state/authorized_keys
StrictModes no
AllowUsers git
LogLevel ERROR
CONF
  echo "127.0.0.2 $(cut -d' ' -f1-2 "$ssh_state/host_ed25519.pub")" > "$ssh_state/known_hosts"
  /usr/sbin/sshd -D -e -f "$ssh_state/sshd_config" 2> "$ssh_state/sshd.err" &
  pids+=($!)
  for _ in $(seq 1 50); do
    (exec 3<>/dev/tcp/127.0.0.2/22) 2>/dev/null && break
    sleep 0.1
  done
  export VOREL_TEST_SSH_STATE="$ssh_state"
fi

status=0
"$@" || status=$?
exit "$status"

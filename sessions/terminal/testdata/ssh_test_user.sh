#!/bin/sh
# Makes sure the session locale exists (mosh-server refuses to run without it) and creates (once) the
# dedicated user that the terminal tests log in as and run their ssh clients as, so
# that ssh's own files (known_hosts) are that user's and nobody else's. Its password is random, made at
# creation and kept in a file only root can read. Prints: name, home folder, password file.
# Safe to run from several tests at once.
set -eu
user=velmora-ssh-test
home=/var/lib/$user
secret=/var/lib/$user.password
mkdir -p /run/lock
exec 9>/run/lock/$user.lock
flock -w 30 9
if ! locale -a 2>/dev/null | grep -qix 'en_US.utf-\?8'; then
  localedef -i en_US -c -f UTF-8 en_US.UTF-8 2>/dev/null || true
fi
if ! id "$user" >/dev/null 2>&1; then
  useradd --system --create-home --home-dir "$home" --shell /bin/sh "$user"
fi
if [ ! -s "$secret" ]; then
  (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$secret.new" && mv "$secret.new" "$secret")
fi
printf '%s:%s\n' "$user" "$(cat "$secret")" | chpasswd
mkdir -p "$home"
chown "$user": "$home"
chmod 700 "$home"
printf '%s\n%s\n%s\n' "$user" "$home" "$secret"

#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, run and benchmark.
# Does nothing slow when they are all present already.
set -euo pipefail

PACKAGES=(
    cmake g++ make pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libboost-system-dev libboost-thread-dev
    libjsoncpp-dev libcurl4-openssl-dev libssl-dev uuid-dev
    default-libmysqlclient-dev mariadb-server mariadb-client
    curl procps tzdata ncompress
    wrk nginx
    clang clang-format clang-tidy libclang-rt-14-dev
)

# One query for all of them: one per package took seconds on a busy machine,
# ahead of every test run. It fails when a package is unknown; those are
# missing like the others.
installed="$(dpkg-query -W -f='${Package}\t${Status}\n' "${PACKAGES[@]}" 2>/dev/null \
    | awk -F'\t' '$2 == "install ok installed" { print $1 }')" || true
missing=()
for p in "${PACKAGES[@]}"; do
    if [[ $'\n'"$installed"$'\n' != *$'\n'"$p"$'\n'* ]]; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The database and web servers are run privately by the project's scripts;
# their system services must not start on installation.
POLICY=/usr/sbin/policy-rc.d
if [ ! -e "$POLICY" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
    $SUDO chmod 755 "$POLICY"
    trap '$SUDO rm -f "$POLICY"' EXIT
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

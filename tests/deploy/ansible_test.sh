#!/usr/bin/env bash
# Runs the fleet deployment playbook against this machine (connection local) into a fresh
# gallery, with every folder of Curatrix and of Ansible inside a temporary folder:
# a run that installs reports a change, a run with nothing to do reports none, a source that
# does not exist reports a failure, and check mode reports a change without making it.
# Usage: ansible_test.sh CURATRIX_BINARY DEMO_SOURCE CONFIGURATION PLAYBOOK
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 CURATRIX_BINARY DEMO_SOURCE CONFIGURATION PLAYBOOK" >&2
  exit 2
fi
# The program runs in the managed machine's home folder: every path is made absolute.
binary=$(realpath "$1") source=$(realpath "$2")
configuration=$(realpath "$3") playbook=$(realpath "$4")

if ! command -v ansible-playbook >/dev/null; then
  echo "SKIPPED: ansible-playbook not found; scripts/install-deps.sh installs ansible-core"
  exit 77
fi

# The playbook runs the program unattended: no display, so no windows either.
unset DISPLAY WAYLAND_DISPLAY

work=$(mktemp -d "${TMPDIR:-/tmp}/curatrix-ansible.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{home,config,data,cache,ansible-local,ansible-remote,tmp,program}

# Ansible reads its configuration and keeps its temporary files, facts and collections
# below the home folder; none of the caller's settings may take part either.
while IFS= read -r name; do unset "$name"; done < <(compgen -e | grep '^ANSIBLE_' || true)
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache"
: >"$work/ansible.cfg"
export ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_HOME="$work/home/.ansible" \
  ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_REMOTE_TEMP="$work/ansible-remote" \
  ANSIBLE_CALLBACKS_ENABLED=tree ANSIBLE_CALLBACK_TREE_DIR="$work/tree" ANSIBLE_NOCOLOR=1 \
  ANSIBLE_RETRY_FILES_ENABLED=false ANSIBLE_LOCALHOST_WARNING=false \
  ANSIBLE_DEPRECATION_WARNINGS=false

cat >"$work/inventory.yml" <<INVENTORY
galleries:
  hosts:
    localhost:
      ansible_connection: local
      ansible_python_interpreter: "{{ ansible_playbook_python }}"
INVENTORY

gallery="$work/gallery"
failures=0

# Runs the playbook with the role's variables as JSON (COLLECTIONS is a JSON list) and checks
# the play recap of this host and the exit code of the program's last run, which the tree
# callback keeps with the last result.
#   run DESCRIPTION SOURCE COLLECTIONS EXPECTED_RECAP EXPECTED_PROGRAM_EXIT [PLAYBOOK OPTIONS]
run() {
  local description=$1 run_source=$2 collections=$3 expected=$4 expected_exit=$5
  shift 5
  cat >"$work/vars.json" <<VARS
{
  "curatrix_binary": "$binary",
  "curatrix_source": "$run_source",
  "curatrix_destination": "$gallery",
  "curatrix_configuration": "$configuration",
  "curatrix_collections": $collections,
  "curatrix_environment": {
    "CURATRIX_SETTINGS": "$work/settings.ini",
    "CURATRIX_FOLDERS_ROOT": "$work/root",
    "CURATRIX_TEMP_DIR": "$work/tmp",
    "CURATRIX_PROGRAM_DIR": "$work/program"
  }
}
VARS
  rm -rf "$work/tree"
  ansible-playbook -i "$work/inventory.yml" -e "@$work/vars.json" "$@" "$playbook" \
    >"$work/out.txt" 2>&1 || true
  local actual
  actual=$(python3 - "$work/out.txt" "$work/tree/localhost" <<'PY'
import json, re, sys
recap = re.search(
    r"^localhost\s*:\s*ok=(\d+)\s+changed=(\d+)\s+.*failed=(\d+)\s+skipped=(\d+)",
    open(sys.argv[1]).read(), re.MULTILINE)
try:
    with open(sys.argv[2]) as f:
        exit_code = json.load(f).get("rc")
except (OSError, ValueError):
    exit_code = None
if recap:
    print("ok={} changed={} failed={} skipped={} exit={}".format(*recap.groups(), exit_code))
else:
    print("no play recap")
PY
)
  if [ "$actual" = "$expected exit=$expected_exit" ]; then
    echo "ok: $description: $actual"
  else
    echo "FAILED: $description: expected $expected exit=$expected_exit, got $actual"
    echo "--- ansible-playbook output"; cat "$work/out.txt"
    failures=$((failures + 1))
  fi
}

check() {
  "$@" || { echo "FAILED: $*"; failures=$((failures + 1)); }
}

# "ok" counts the role's argument check, the state read (only with chosen collections) and the
# run; "skipped" counts whichever of the two the role left out.
ok3='ok=3 changed=1 failed=0 skipped=0'
run "check mode on an empty gallery" "$source" '["ARTS"]' "$ok3" 0 --check
check test ! -e "$gallery"
check test ! -e "$work/settings.ini"
run "one collection installs" "$source" '["ARTS"]' "$ok3" 0
check test -d "$gallery/arts"
check test ! -e "$gallery/math"
run "an installed collection is left alone" "$source" '["ARTS"]' "ok=2 changed=0 failed=0 skipped=1" 0
run "the others install" "$source" '[]' "ok=2 changed=1 failed=0 skipped=1" 0
check test -f "$gallery/math/counting.txt"
check test -f "$gallery/science/sun.svg"
run "nothing left to do" "$source" '[]' "ok=2 changed=0 failed=0 skipped=1" 0
run "a missing source" "$work/no-such-source" '[]' "ok=1 changed=0 failed=1 skipped=1" 1

exit $((failures > 0))

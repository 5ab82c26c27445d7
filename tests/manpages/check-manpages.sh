#!/bin/sh
# The manual pages are the command-line reference: every option a program's
# --help names must be in its manual page. Arguments: the build tree and the
# manual pages' folder; programs that were not built are passed over.
set -eu
BIN=$1/bin
MAN=$2
status=0
for program in decodedialing bulkdecode dialgen orvane-palette orvane-batch; do
    [ -x "$BIN/$program" ] || continue
    page=$MAN/$program.1
    if [ ! -f "$page" ]; then
        echo "$program: no manual page $page"
        status=1
        continue
    fi
    for option in $("$BIN/$program" --help 2>&1 | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
        # groff spells a hyphen \-.
        escaped=$(printf '%s' "$option" | sed 's/-/\\-/g')
        if ! grep -qF -- "$escaped" "$page"; then
            echo "$program: --help names $option, $program.1 does not"
            status=1
        fi
    done
done
exit $status

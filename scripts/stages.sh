# Sourced by test.sh and the scripts it runs: `stage NAME` ends the stage
# that is running, printing how long it took, and begins stage NAME;
# `stage` alone ends the last one.  STAGE_PREFIX, when set, starts every
# name, so that a script's steps read as parts of the stage that ran it.
stage_name=
stage_start=$SECONDS
stage() {
    if [ -n "$stage_name" ]; then
        printf '== %s took %d s\n' "$stage_name" $((SECONDS - stage_start))
    fi
    stage_name=${1:+${STAGE_PREFIX:-}$1}
    stage_start=$SECONDS
    [ -z "$stage_name" ] || echo "== $stage_name"
}

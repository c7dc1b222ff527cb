# Sourced by the scripts that build the Debian packages: `copy_tree DIR`
# copies what git tracks or would track, as it is on disk (edits not yet
# committed included, ignored build folders left out), into DIR, so that a
# package build writes nothing into the sources.
copy_tree() {
    mkdir -p "$1"
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do
            [ -e "$file" ] && printf '%s\0' "$file"
        done |
        tar --null -T - -cf - | tar -xf - -C "$1"
}

# Sourced by the scripts that check another build of the project against the
# default one (build/): both render the demo (24-bit and float) with the
# default settings and every factory preset, and save the state; every file
# must be the same byte for byte.
#
#   render_side NAME OUT_DIR PATH_OF_OUT_DIR_FOR_COMMAND COMMAND...
#       renders with COMMAND (a qor-direv, perhaps run through a wrapper that
#       sees OUT_DIR under another path) into OUT_DIR/NAME-*.
#   compare_sides OUT_DIR NAME_A NAME_B
#       compares what both rendered; fails unless every file is identical.

# The factory presets, as the default build lists them (five are expected).
qor_preset_count() {
    local n
    n=$(build/qor-direv presets | grep -cE '^ *[0-9]+')
    [ "$n" -eq 5 ] || { echo "expected 5 factory presets, qor-direv lists $n" >&2; return 1; }
    echo "$n"
}

render_side() {
    local name="$1" out="$2" seen="$3"; shift 3
    local presets preset args
    presets=$(qor_preset_count)
    for preset in default $(seq 0 $((presets - 1))); do
        args=(--quiet)
        [ "$preset" = default ] || args+=(--preset "$preset")
        "$@" demo "$seen/$name-$preset.wav" "${args[@]}" --save-state "$seen/$name-$preset.state"
        "$@" demo "$seen/$name-$preset-float.wav" "${args[@]}" --float
        for f in "$name-$preset.wav" "$name-$preset.state" "$name-$preset-float.wav"; do
            [ -s "$out/$f" ] || { echo "$name did not write $f" >&2; return 1; }
        done
    done
}

compare_sides() {
    local out="$1" a="$2" b="$3"
    local presets preset file differ=0 count=0
    presets=$(qor_preset_count)
    for preset in default $(seq 0 $((presets - 1))); do
        for file in "$preset.wav" "$preset-float.wav" "$preset.state"; do
            count=$((count + 1))
            if cmp -s "$out/$a-$file" "$out/$b-$file"; then
                echo "$file: identical ($(stat -c %s "$out/$a-$file") bytes)"
            else
                echo "$file: DIFFERS"
                differ=1
            fi
        done
    done
    if [ "$differ" -ne 0 ]; then
        echo "$a and $b do not render the same" >&2
        return 1
    fi
    echo "all $count renders and states of $a and $b bit-identical"
}

#!/usr/bin/env bash
# Audio through a hosted plug-in equals what qor-direv renders for the same
# input and settings, within 1e-6, for a table of settings.
# usage: render-equivalence.sh QOR_DIREV HOSTCHECK FORMAT BUNDLE WORKDIR
set -euo pipefail
qor_direv=$1 hostcheck=$2 format=$3 bundle=$4 work=$5

rm -rf "$work" && mkdir -p "$work"
"$hostcheck" material "$work/in.wav" --rate 48000 --seconds 3

# name | settings given to both
cases=(
    "defaults|"
    "all-nine|--set xlo=321 --set xhi=4321 --set thrL=-30 --set ratL=4.5 --set thrM=-25 --set ratM=6 --set thrH=-20.5 --set ratH=8"
    "extremes|--set xlo=50 --set xhi=8000 --set thrL=-60 --set ratL=10 --set thrM=0 --set ratM=1 --set thrH=-60 --set ratH=10"
    "preset|--preset Punchy"
    "preset-then-value|--preset Tame\ Highs --set thrH=-35"
    "bypass|--set bypass=on"
)

failed=0
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    eval "settings=(${entry#*|})"
    "$qor_direv" render "$work/in.wav" "$work/$name-direct.wav" --force "${settings[@]}" > /dev/null
    "$hostcheck" render "$format" "$bundle" "$work/in.wav" "$work/$name-hosted.wav" "${settings[@]}"
    if result=$("$hostcheck" compare "$work/$name-direct.wav" "$work/$name-hosted.wav" --tolerance 1e-6); then
        echo "ok    $format $name: $result"
    else
        echo "FAIL  $format $name: $result"
        failed=1
    fi
done
exit $failed

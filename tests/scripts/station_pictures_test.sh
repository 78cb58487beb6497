#!/usr/bin/env bash
# The checks scripts/run-station makes of its pictures (tests/rig/station-helpers.sh,
# the same functions), on pictures made here with ImageMagick: one that shows one
# flat colour or nearly (a window that has not drawn, over the black root) is
# blank; a window's picture that shows what lay beneath it (one that has not
# drawn over a page) is blank too; a drawn one passes; the pictures of several
# windows pass only when every one has drawn, and the check tells what each
# showed; the pictures kept show them side by side.
#   station_pictures_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2 # read by the helpers (the programs' paths); nothing is written there
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/tests/rig/station-helpers.sh"

failures=0
expect() { # pass|blank, what, command...
  local want=$1 what=$2 got; shift 2
  if "$@"; then got=pass; else got=blank; fi
  [ "$got" = "$want" ] || { echo "FAILED: $what: $got, not $want"; failures=$((failures + 1)); }
}

cd "$work"
# A screen 400x300: the root's black with a page drawn over its right half, a
# gradient (many colours); 8 bits a channel, as the X server's.
convert -size 400x300 xc:black \( -size 200x300 gradient:teal-gold \) -geometry +200+0 -composite -depth 8 \
  screen-before.png
# What a window shows at 220,40 (120x90, over the page) and at 20,40 (over the
# black root) before it has drawn: what lay beneath.
convert screen-before.png -crop 120x90+220+40 +repage undrawn-over-page.png
convert screen-before.png -crop 120x90+20+40 +repage undrawn-over-root.png
# The same windows drawn: a radial gradient, and a picture with a few colours.
convert -size 120x90 radial-gradient:white-navy drawn.png
convert -size 120x90 xc:black -fill white -draw 'rectangle 10,10 60,50' few-colours.png
# The screen with the windows: both drawn, or the one over the page not yet.
convert screen-before.png drawn.png -geometry +220+40 -composite drawn.png -geometry +20+40 -composite both-drawn.png
convert screen-before.png drawn.png -geometry +20+40 -composite one-drawn.png

# picture_drawn: the monitors' pictures (blank: one flat colour or nearly).
expect blank "a flat picture" picture_drawn undrawn-over-root.png
expect blank "a picture of a few colours" picture_drawn few-colours.png
expect pass "a drawn picture" picture_drawn drawn.png
expect pass "a screen with a page" picture_drawn screen-before.png
expect blank "no picture" picture_drawn missing.png
# window_picture_drawn: the settings window's picture.
expect blank "a window not drawn over the page" window_picture_drawn screen-before.png undrawn-over-page.png 120x90+220+40
expect blank "a window not drawn over the root" window_picture_drawn screen-before.png undrawn-over-root.png 120x90+20+40
expect pass "a window drawn over the page" window_picture_drawn screen-before.png drawn.png 120x90+220+40
expect pass "a window drawn over the root" window_picture_drawn screen-before.png drawn.png 120x90+20+40
# windows_drawn: the wait indicator's pictures, one window per monitor, each
# read alone (as a part of a picture of the screen here, then as xwd reads it).
expect pass "both windows drawn" windows_drawn screen-before.png \
  "both-drawn.png[120x90+220+40]" 120x90+220+40 "both-drawn.png[120x90+20+40]" 120x90+20+40
expect blank "one window not drawn" windows_drawn screen-before.png \
  "one-drawn.png[120x90+220+40]" 120x90+220+40 "one-drawn.png[120x90+20+40]" 120x90+20+40
expect blank "no window drawn" windows_drawn screen-before.png \
  "screen-before.png[120x90+220+40]" 120x90+220+40 "screen-before.png[120x90+20+40]" 120x90+20+40

# The same on the windows as run-station reads them (xwd, one window a
# picture); what each window showed is told (a failing run says so).
convert one-drawn.png -crop 120x90+220+40 +repage right.xwd
convert one-drawn.png -crop 120x90+20+40 +repage left.xwd
expect blank "one window not drawn, from xwd" windows_drawn screen-before.png \
  right.xwd 120x90+220+40 left.xwd 120x90+20+40
expect pass "the report names the window not drawn" grep -qF "window 120x90+220+40: " <<<"$drawn_report"
expect pass "with its colours and pixels as before" \
  grep -qE "^window 120x90\+220\+40: [0-9]+ colours, 0 of 10800 pixels not as before; window 120x90\+20\+40: [0-9]+ colours, 10800 of 10800 pixels not as before\$" \
  <<<"$drawn_report"
# The pictures that are kept show the windows side by side, in the order given,
# and take their place.
convert left.xwd left.png
convert right.xwd right.png
expect pass "the windows side by side" pictures_side_by_side side-by-side.png left.xwd right.xwd
expect pass "as wide as both" [ "$(identify -format '%wx%h' side-by-side.png)" = 240x90 ]
expect pass "the first one on the left" [ "$(differing_pixels "side-by-side.png[120x90+0+0]" left.png)" = 0 ]
expect pass "the second one on the right" [ "$(differing_pixels "side-by-side.png[120x90+120+0]" right.png)" = 0 ]
expect pass "in their place" [ ! -e left.xwd -a ! -e right.xwd ]

[ "$failures" -eq 0 ] || exit 1
echo ok

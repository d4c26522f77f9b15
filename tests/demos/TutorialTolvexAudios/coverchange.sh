#!/usr/bin/env bash
# coverchange.sh PROGRAM MUSIC WORK: the audio demo in the current X display lists the music folder
# MUSIC, which holds a.mp3, b.mp3 and c.mp3 (copies of one tagged MP3 file with a cover) and d.flac (a
# tagged FLAC file with a cover). Before the demo starts, a.mp3 and c.mp3 lose their covers. Once
# every row shows its cover, a tag editor (mutagen) gives a.mp3 a plain green cover and a title, takes
# b.mp3's cover away and gives it a title, and puts the green cover in place of d.flac's. The demo
# must show the new titles and covers: a.mp3's and d.flac's green, b.mp3's the picture of a file
# without a cover, as c.mp3's. Each step waits for what the demo reports (--events, in WORK).
set -euo pipefail
prog=$1
music=$2
work=$3
here=$(dirname "$0")
events=$work/events
. "$here/../../../demos/common/waitreport.sh"
. "$here/audioreport.sh"

convert -size 48x48 xc:'#00ff00' "png:$work/green.png"
/usr/bin/python3 - "$music" <<'PY'
import sys
from mutagen.id3 import ID3
for name in ('a.mp3', 'c.mp3'):
    tags = ID3(sys.argv[1] + '/' + name)
    tags.delall('APIC')
    tags.save()
PY

start_demo "$prog" --list >"$work/output.txt" 2>&1
covered() {
  for name in a.mp3 b.mp3 c.mp3 d.flac; do
    case "$(latest cover "$name")" in "" | none) return 1 ;; esac
  done
}
wait_for "the rows did not come with their covers" covered
plain=$(latest cover c.mp3)
echo "listed: a $(latest cover a.mp3) b $(latest cover b.mp3) c $plain d $(latest cover d.flac)"

/usr/bin/python3 - "$music" "$work/green.png" <<'PY'
import sys
from mutagen.id3 import ID3, APIC, TIT2
a = ID3(sys.argv[1] + '/a.mp3')
a.add(APIC(encoding=3, mime='image/png', type=3, desc='', data=open(sys.argv[2], 'rb').read()))
a.add(TIT2(encoding=3, text='A two'))
a.save()
b = ID3(sys.argv[1] + '/b.mp3')
b.delall('APIC')
b.add(TIT2(encoding=3, text='B two'))
b.save()
from mutagen.flac import FLAC, Picture
d = FLAC(sys.argv[1] + '/d.flac')
d.clear_pictures()
p = Picture()
p.type = 3
p.mime = 'image/png'
p.data = open(sys.argv[2], 'rb').read()
d.add_picture(p)
d.save()
PY

titled() { [ "$(latest title a.mp3)" = "Lone Artist - A two" ] && [ "$(latest title b.mp3)" = "Lone Artist - B two" ]; }
wait_for "the new titles were not shown" titled
echo "titles: $(latest title a.mp3) | $(latest title b.mp3)"
shown() { [ "$(latest cover a.mp3)" = 00ff00 ] && [ "$(latest cover b.mp3)" = "$plain" ] && [ "$(latest cover d.flac)" = 00ff00 ]; }
wait_for "the changed covers were not shown" shown
echo "covers: a $(latest cover a.mp3) b $(latest cover b.mp3) c $(latest cover c.mp3) d $(latest cover d.flac)"

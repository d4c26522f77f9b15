#!/usr/bin/python3
# mutagen_title.py FILE TITLE: what fresh_save_ardune does, through mutagen: load the ID3v2 tag,
# set the title, save (in place; a tag that outgrows its room moves the audio behind it).
import sys
from mutagen.id3 import ID3, TIT2
t = ID3(sys.argv[1])
t.add(TIT2(encoding=3, text=sys.argv[2]))
t.save(sys.argv[1])

#!/usr/bin/python3
# mutagen_any_title.py FILE TITLE: what fresh_save_ardune does, through mutagen's format-neutral
# interface: open the file (any format mutagen knows), set the title, save.
import sys
import mutagen
f = mutagen.File(sys.argv[1], easy=True)
f['title'] = sys.argv[2]
f.save()

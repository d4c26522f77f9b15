#!/usr/bin/python3
"""Times mutagen's save of N custom fields, the yardstick of ManyFieldsSaveBench.

usage: mutagen_many_fields.py FORMAT FILE N
FORMAT is mp3 (ID3v2 TXXX frames), m4a (freeform "----" items of mean "com.apple.iTunes"), flac and
ogg (Vorbis comments) or ape (APEv2 items). The fields are named CUSTOM00000, CUSTOM00001, ... and
hold "value 0", "value 1", ...; they are added to the tags the file holds and saved. Prints the
seconds of the save alone (the file opened, the fields set and written), one number."""
import sys
import time

fmt, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = ['CUSTOM%05d' % i for i in range(n)]
values = ['value %d' % i for i in range(n)]

start = time.perf_counter()
if fmt == 'mp3':
    from mutagen.id3 import ID3, TXXX, ID3NoHeaderError
    try:
        tags = ID3(path)
    except ID3NoHeaderError:
        tags = ID3()
    for name, value in zip(names, values):
        tags.add(TXXX(encoding=1, desc=name, text=[value]))
    tags.save(path, v2_version=3)
elif fmt == 'm4a':
    from mutagen.mp4 import MP4
    f = MP4(path)
    if f.tags is None:
        f.add_tags()
    for name, value in zip(names, values):
        f.tags['----:com.apple.iTunes:' + name] = [value.encode('utf-8')]
    f.save()
elif fmt in ('flac', 'ogg', 'ape'):
    if fmt == 'flac':
        from mutagen.flac import FLAC as Kind
    elif fmt == 'ogg':
        from mutagen.oggvorbis import OggVorbis as Kind
    else:
        from mutagen.wavpack import WavPack as Kind
    f = Kind(path)
    if f.tags is None:
        f.add_tags()
    for name, value in zip(names, values):
        f.tags[name] = value
    f.save()
else:
    sys.exit('unknown format ' + fmt)
print('%.6f' % (time.perf_counter() - start))
